// pixmerel-cli order, run as the operator would.
#include <gtest/gtest.h>

#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "common/json_file.h"
#include "support/orders_fixtures.h"
#include "support/temp_dir.h"
#include "worker/sheets/sheet_layout.h"

namespace pixmerel {
namespace {

namespace fs = std::filesystem;
using testing::run_command;
using testing::TempDir;
using testing::write_text;

// Builds the common command prefix. Paths are single-quoted for the shell, and --data-dir points
// inside the test's TempDir, so runs within one test share their state while separate tests stay
// apart.
std::string cli(const TempDir& tmp) {
  return "'" + (testing::binary_dir() / "pixmerel-cli").string() + "' --data-dir '" + (tmp / "data").string() + "'";
}

// Quotes a path so that spaces reach the tool as part of one argument. A single quote inside the
// path is not escaped, so test paths must not contain one.
std::string q(const fs::path& p) { return "'" + p.string() + "'"; }

TEST(OrderCli, bad_arguments_print_usage) {
  TempDir tmp;
  struct Case {
    std::string args;
  } cases[] = {
      {""}, {"--sheets " + q(tmp / "a.jpg")}, {"--source x --out y"}, {"--sheets a --source b --out c --bogus"}};
  // Nothing at all, missing required options and an unknown flag must end alike: exit code 2 with
  // the usage text.
  for (const Case& c : cases) {
    const auto r = run_command(cli(tmp) + " order " + c.args);
    EXPECT_EQ(r.exit_code, 2) << c.args << "\n" << r.output;
    EXPECT_NE(r.output.find("usage: pixmerel-cli"), std::string::npos) << c.args;
  }
  // From here on the argument list is complete and one value at a time is wrong. Here the source
  // folder exists and the sheet does not, so the message must name the sheet.
  const auto missing = run_command(cli(tmp) + " order --sheets " + q(tmp / "none.jpg") + " --source " + q(tmp.path()) +
                                   " --out " + q(tmp / "out"));
  EXPECT_EQ(missing.exit_code, 2);
  EXPECT_NE(missing.output.find("sheet not found"), std::string::npos) << missing.output;
  // One byte is enough for the sheet to exist. It is no image, but the next two runs must stop on
  // the profile and on the source folder with code 2, not on the unreadable page with code 3.
  write_text(tmp / "sheet.jpg", "x");
  const auto no_profile = run_command(cli(tmp) + " order --sheets " + q(tmp / "sheet.jpg") + " --source " +
                                      q(tmp.path()) + " --out " + q(tmp / "out") + " --profile nosuch");
  EXPECT_EQ(no_profile.exit_code, 2) << no_profile.output;
  EXPECT_NE(no_profile.output.find("profile not found: nosuch"), std::string::npos) << no_profile.output;
  const auto no_source = run_command(cli(tmp) + " order --sheets " + q(tmp / "sheet.jpg") + " --source " +
                                     q(tmp / "absent") + " --out " + q(tmp / "out"));
  EXPECT_EQ(no_source.exit_code, 2) << no_source.output;
  // Rejected arguments must leave no output folder behind, not even an empty one.
  EXPECT_FALSE(fs::exists(tmp / "out"));
}

TEST(OrderCli, unrecognised_sheet_refuses_unless_accepted) {
  TempDir tmp;
  // The .jpg name gets the file taken as a sheet while its text content makes decoding fail, which
  // gives a page that is listed but cannot be read.
  write_text(tmp / "sheets" / "scan_1.jpg", "not an image");
  write_text(tmp / "src" / "G" / "C" / "IMG_1.jpg", "photo");
  const std::string base =
      cli(tmp) + " order --sheets " + q(tmp / "sheets") + " --source " + q(tmp / "src") + " --out " + q(tmp / "out");
  // The refused run has to come before the accepted one, because the accepted run creates the out
  // folder whose absence is checked here. Code 3 separates a refusal over page content from the
  // bad arguments of code 2.
  const auto refused = run_command(base);
  EXPECT_EQ(refused.exit_code, 3) << refused.output;
  EXPECT_NE(refused.output.find("page 1: scan_1.jpg: image could not be read"), std::string::npos) << refused.output;
  EXPECT_NE(refused.output.find("refused"), std::string::npos);
  EXPECT_FALSE(fs::exists(tmp / "out"));

  // The same input passes once doubt is accepted. The unreadable page contributes no order, so the
  // total is 0, yet the report is still written.
  const auto accepted = run_command(base + " --accept-doubtful --report-only");
  EXPECT_EQ(accepted.exit_code, 0) << accepted.output;
  EXPECT_NE(accepted.output.find("total: 0"), std::string::npos) << accepted.output;
  EXPECT_TRUE(fs::is_regular_file(tmp / "out" / "report.pdf"));
}

// Sheets printed by our own sheet command come back through the whole batch path:
// the QR names the frames, and whatever is read is copied byte for byte from the
// source folder, with the report and the order records beside it.
TEST(OrderCli, printed_sheet_round_trip) {
  TempDir tmp;
  const fs::path child = tmp / "src" / "Звёздочки" / "Иванов";
  fs::create_directories(child);
  // The first colour channel runs from 30 to 180, so the six photos differ in content and a copy
  // made from the wrong frame would fail the byte comparison below.
  for (int i = 1; i <= 6; ++i)
    cv::imwrite((child / ("IMG_" + std::to_string(100 + i) + ".jpg")).string(),
                cv::Mat(300, 200, CV_8UC3, cv::Scalar(30 * i, 120, 200)));
  // Sheets are printed from the group folder, while the order run below gets its parent src as the
  // source and has to find the photos two levels down.
  const auto sheets = run_command(cli(tmp) + " sheets " + q(tmp / "src" / "Звёздочки") + " " + q(tmp / "sheets"));
  ASSERT_EQ(sheets.exit_code, 0) << sheets.output;

  const auto r = run_command(cli(tmp) + " order --sheets " + q(tmp / "sheets") + " --source " + q(tmp / "src") +
                             " --out " + q(tmp / "out") + " --accept-doubtful");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("recognised, frames from qr"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("missing_frames: -"), std::string::npos) << r.output;
  EXPECT_TRUE(fs::is_regular_file(tmp / "out" / "report.pdf"));
  // Nobody shaded a box on the freshly printed sheet: nothing is ordered, so there
  // are no order lines and no order records beside the report.
  EXPECT_NE(r.output.find("lines: 0"), std::string::npos) << r.output;
  // The record file goes with ordered lines; shaded_sheet_is_sorted expects the same file to be
  // present once two boxes are shaded.
  EXPECT_FALSE(fs::exists(tmp / "out" / "calculated_order.json"));
  for (const auto& e : fs::recursive_directory_iterator(tmp / "out")) {
    if (!e.is_regular_file() || e.path().extension() != ".jpg") continue;
    // A copy keeps the file name of its photo, so the name alone leads back to the original in the
    // child's folder.
    const fs::path source = child / e.path().filename();
    ASSERT_TRUE(fs::exists(source)) << e.path();
    EXPECT_EQ(testing::read_text(e.path()), testing::read_text(source)) << e.path();
  }

  // A second run places nothing new.
  const auto again = run_command(cli(tmp) + " order --sheets " + q(tmp / "sheets") + " --source " + q(tmp / "src") +
                                 " --out " + q(tmp / "out") + " --accept-doubtful");
  // Data folder, sheets and output folder are the same as in the first run, so this checks
  // repeating an order over its own results.
  EXPECT_EQ(again.exit_code, 0) << again.output;
  EXPECT_NE(again.output.find("copied: 0"), std::string::npos) << again.output;
}

struct Shade {
  int row, col, box;
};

// Photos IMG_101..106 under tmp/src/Звёздочки/Иванов, their printed sheet with
// the given boxes shaded (the default profile: 6 frames, 7 product rows, row 4 the
// digital copy); returns the sheet's path, empty when it could not be made.
fs::path shaded_sheet(const TempDir& tmp, const std::vector<Shade>& shades) {
  const fs::path child = tmp / "src" / "Звёздочки" / "Иванов";
  fs::create_directories(child);
  for (int i = 1; i <= 6; ++i)
    cv::imwrite((child / ("IMG_" + std::to_string(100 + i) + ".jpg")).string(),
                cv::Mat(300, 200, CV_8UC3, cv::Scalar(30 * i, 120, 200)));
  const auto sheets = run_command(cli(tmp) + " sheets " + q(tmp / "src" / "Звёздочки") + " " + q(tmp / "sheets"));
  if (sheets.exit_code != 0) return {};
  fs::path sheet;
  for (const auto& e : fs::directory_iterator(tmp / "sheets")) sheet = e.path();
  cv::Mat page = cv::imread(sheet.string());
  if (page.empty()) return {};
  const sheets::OrderTableLayout t = sheets::order_table_layout(0, 6, 7, sheets::OrderTextPresence{});
  for (const Shade& s : shades) {
    const auto b = sheets::copy_box_geometry(t.column_left(s.col), t.row_top(s.row), t.column_width, t.row_height)
                       .boxes[static_cast<std::size_t>(s.box)];
    cv::rectangle(page, cv::Rect(b.x + 2, b.y + 2, b.w - 3, b.h - 3), cv::Scalar(30, 30, 40), cv::FILLED);
  }
  if (!cv::imwrite(sheet.string(), page)) return {};
  return sheet;
}

std::vector<std::string> output_photos(const fs::path& out) {
  std::vector<std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(out))
    if (e.is_regular_file() && e.path().extension() == ".jpg")
      files.push_back(path_to_utf8(fs::relative(e.path(), out)));
  std::sort(files.begin(), files.end());
  return files;
}

// A parent shades "3" for frame 101 in the first product row and "1" for frame
// 102 in the digital row of a printed sheet; the batch run orders exactly that.
TEST(OrderCli, shaded_sheet_is_sorted) {
  TempDir tmp;
  const fs::path sheet = shaded_sheet(tmp, {{0, 0, 2}, {4, 1, 0}});
  ASSERT_FALSE(sheet.empty());

  const auto r = run_command(cli(tmp) + " order --sheets " + q(sheet) + " --source " + q(tmp / "src") + " --out " +
                             q(tmp / "out"));
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("lines: 2"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("copied: 2"), std::string::npos) << r.output;
  const std::vector<std::string> files = output_photos(tmp / "out");
  ASSERT_EQ(files.size(), 2u) << r.output;
  EXPECT_NE(files[0].find("/3 штуки/IMG_101.jpg"), std::string::npos) << files[0];
  EXPECT_NE(files[1].find("/Звёздочки/Иванов/IMG_102.jpg"), std::string::npos) << files[1];
  EXPECT_TRUE(fs::is_regular_file(tmp / "out" / "calculated_order.json"));
  EXPECT_EQ(r.output.find("repeated sheets"), std::string::npos) << r.output;
}

// One family's sheet scanned twice, "2" shaded for frame 101: both readings are
// billed, so the lab is told to print 4, and the operator hears of the repeat.
TEST(OrderCli, regression_sheet_read_twice_places_what_is_billed_and_warns) {
  TempDir tmp;
  const fs::path sheet = shaded_sheet(tmp, {{0, 0, 1}});
  ASSERT_FALSE(sheet.empty());
  const auto r = run_command(cli(tmp) + " order --sheets " + q(sheet) + " " + q(sheet) + " --source " + q(tmp / "src") +
                             " --out " + q(tmp / "out"));
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("lines: 2"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("warning: repeated sheets: pages 1 2 share frames 101, 102, 103, 104, 105, 106"),
            std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("skipped: 0"), std::string::npos) << r.output;
  const std::vector<std::string> files = output_photos(tmp / "out");
  ASSERT_EQ(files.size(), 1u) << r.output;
  EXPECT_NE(files[0].find("/4 штуки/IMG_101.jpg"), std::string::npos) << files[0];
}

// A run killed in the middle of a copy leaves its temporary file; a rerun at once
// (the folder lock shows the killed run is gone) removes it, however young.
TEST(OrderCli, regression_rerun_removes_a_killed_runs_temporary_files) {
  TempDir tmp;
  const fs::path sheet = shaded_sheet(tmp, {{0, 0, 0}});
  ASSERT_FALSE(sheet.empty());
  const std::string base =
      cli(tmp) + " order --sheets " + q(sheet) + " --source " + q(tmp / "src") + " --out " + q(tmp / "out");
  ASSERT_EQ(run_command(base).exit_code, 0);
  const std::vector<std::string> files = output_photos(tmp / "out");
  ASSERT_EQ(files.size(), 1u);
  const fs::path torn = tmp / "out" / path_from_utf8(files[0] + ".tmp123456_0");
  const fs::path foreign = tmp / "out" / "notes.tmp";
  write_text(torn, "pho");
  write_text(foreign, "the lab's own file");
  const auto again = run_command(base);
  ASSERT_EQ(again.exit_code, 0) << again.output;
  EXPECT_FALSE(fs::exists(torn));
  EXPECT_TRUE(fs::exists(foreign));
  EXPECT_EQ(output_photos(tmp / "out"), files);
}

// The output folder inside the photo folder: a second run must not take the first
// run's copies for source photos.
TEST(OrderCli, regression_output_inside_the_source_is_not_indexed) {
  TempDir tmp;
  const fs::path sheet = shaded_sheet(tmp, {{0, 0, 0}, {4, 1, 0}});
  ASSERT_FALSE(sheet.empty());
  const std::string base =
      cli(tmp) + " order --sheets " + q(sheet) + " --source " + q(tmp / "src") + " --out " + q(tmp / "src" / "AAA");
  const auto first = run_command(base);
  ASSERT_EQ(first.exit_code, 0) << first.output;
  const std::vector<std::string> files = output_photos(tmp / "src" / "AAA");
  ASSERT_EQ(files.size(), 2u) << first.output;
  const auto second = run_command(base);
  ASSERT_EQ(second.exit_code, 0) << second.output;
  EXPECT_NE(second.output.find("source: 6 photos"), std::string::npos) << second.output;
  EXPECT_NE(second.output.find("conflicts: 0"), std::string::npos) << second.output;
  EXPECT_EQ(output_photos(tmp / "src" / "AAA"), files) << second.output;
}

// Twelve photos print as one uncut page of two orders: the batch run reads both,
// each with its own frames, and refuses a page whose start frame nothing confirms.
TEST(OrderCli, uncut_page_gives_both_orders_and_a_guessed_start_frame_refuses) {
  TempDir tmp;
  const fs::path child = tmp / "src" / "Звёздочки" / "Иванов";
  fs::create_directories(child);
  for (int i = 1; i <= 12; ++i)
    cv::imwrite((child / ("IMG_" + std::to_string(100 + i) + ".jpg")).string(),
                cv::Mat(300, 200, CV_8UC3, cv::Scalar(20 * i, 120, 200)));
  const auto sheets = run_command(cli(tmp) + " sheets " + q(tmp / "src" / "Звёздочки") + " " + q(tmp / "sheets"));
  ASSERT_EQ(sheets.exit_code, 0) << sheets.output;
  std::vector<fs::path> pages;
  for (const auto& e : fs::directory_iterator(tmp / "sheets")) pages.push_back(e.path());
  ASSERT_EQ(pages.size(), 1u);
  cv::Mat page = cv::imread(pages[0].string());
  // The shading below uses coordinates relative to the full A4 width. An image that failed to load
  // has 0 columns and stops here too.
  ASSERT_EQ(page.cols, sheets::A4_WIDTH);

  // Each half of the page has its own table of six columns, and start_x chooses the half. Columns
  // restart at 0, so column 1 of the right half is frame 101 + 6 + 1 = 108.
  auto shade = [&](int start_x, int row, int col, int box) {
    const sheets::OrderTableLayout t = sheets::order_table_layout(start_x, 6, 7, sheets::OrderTextPresence{});
    const auto b = sheets::copy_box_geometry(t.column_left(col), t.row_top(row), t.column_width, t.row_height)
                       .boxes[static_cast<std::size_t>(box)];
    cv::rectangle(page, cv::Rect(b.x + 2, b.y + 2, b.w - 3, b.h - 3), cv::Scalar(30, 30, 40), cv::FILLED);
  };
  shade(0, 0, 0, 2);                   // frame 101: 3 copies
  shade(sheets::HALF_WIDTH, 0, 1, 0);  // frame 108: 1 copy
  // Saved outside the sheets folder under a new name, which the page messages below repeat. PNG is
  // lossless, so the painted areas reach the reader exactly as drawn.
  const fs::path sheet = tmp / "uncut.png";
  ASSERT_TRUE(cv::imwrite(sheet.string(), page));
  // Ends with "--out " on purpose: every use must append the output folder first, and further
  // options may follow it.
  const std::string args = " order --sheets " + q(sheet) + " --source " + q(tmp / "src") + " --report-only --out ";
  const auto both = run_command(cli(tmp) + args + q(tmp / "out"));
  ASSERT_EQ(both.exit_code, 0) << both.output;
  // One image gives two numbered pages, left before right. That is why the blank image added later
  // becomes page 3.
  EXPECT_NE(both.output.find("page 1: uncut.png (left): recognised, frames from qr"), std::string::npos) << both.output;
  EXPECT_NE(both.output.find("page 2: uncut.png (right): recognised, frames from qr"), std::string::npos)
      << both.output;
  EXPECT_NE(both.output.find("lines: 2"), std::string::npos) << both.output;
  EXPECT_NE(both.output.find("doubtful_start_frames: 0"), std::string::npos) << both.output;

  // The right order's code and printed numbers made unreadable: its frames would
  // be the settings' guess.
  const sheets::OrderTableLayout right =
      sheets::order_table_layout(sheets::HALF_WIDTH, 6, 7, sheets::OrderTextPresence{});
  // Whites out 640 by 210 pixels at the top of the right half, where its code is printed. The left
  // half stays untouched.
  cv::rectangle(page, cv::Rect(sheets::HALF_WIDTH + 600, 30, 640, 210), cv::Scalar::all(255), cv::FILLED);
  // Covers the header across all six columns, since the printed frame numbers could still confirm
  // the start frame without the code. The inset of 4 pixels at each side, 6 above and 4 below
  // keeps the table's lines.
  cv::rectangle(
      page, cv::Rect(right.column_left(0) + 4, right.table_y + 6, 6 * right.column_width - 8, right.header_height - 10),
      cv::Scalar::all(224), cv::FILLED);
  ASSERT_TRUE(cv::imwrite(sheet.string(), page));
  // And a blank page among the sheets says why it was not read.
  ASSERT_TRUE(cv::imwrite((tmp / "blank.png").string(), cv::Mat(3508, 1240, CV_8UC3, cv::Scalar::all(255))));
  // A second --sheets adds to the first instead of replacing it. The fresh out2 folder makes the
  // later absence check speak for this run alone.
  const auto refused = run_command(cli(tmp) + args + q(tmp / "out2") + " --sheets " + q(tmp / "blank.png"));
  EXPECT_EQ(refused.exit_code, 3) << refused.output;
  // The table itself is still recognised; it is the origin of the frame numbers, now a fallback,
  // that makes the page doubtful.
  EXPECT_NE(refused.output.find("page 2: uncut.png (right): recognised, frames from fallback, start frame doubtful"),
            std::string::npos)
      << refused.output;
  EXPECT_NE(refused.output.find("page 3: blank.png: not recognised: no_anchor_squares"), std::string::npos)
      << refused.output;
  EXPECT_NE(refused.output.find("the start frame of some pages is doubtful"), std::string::npos) << refused.output;
  EXPECT_FALSE(fs::exists(tmp / "out2"));
  // Without the blank page the doubtful start frame is the remaining obstacle, and
  // --accept-doubtful lifts it as it does for unreadable sheets.
  const auto accepted = run_command(cli(tmp) + args + q(tmp / "out3") + " --accept-doubtful");
  EXPECT_EQ(accepted.exit_code, 0) << accepted.output;
}

}  // namespace
}  // namespace pixmerel
