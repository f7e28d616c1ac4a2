// pixmerel-cli order --sheets with files of several pages: a document feeder's
// PDF or TIFF gives a sheet per page, priced as the page images are.
#include <gtest/gtest.h>

#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "common/json_file.h"
#include "support/multi_page_files.h"
#include "support/orders_fixtures.h"
#include "support/temp_dir.h"
#include "worker/sheets/sheet_layout.h"

namespace pixmerel {
namespace {

namespace fs = std::filesystem;
using testing::run_command;
using testing::TempDir;

// Setting the Qt platform in the command itself lets the program start on a machine without a
// display. Paths go into single quotes so that the shell keeps spaces as they are.
std::string cli(const TempDir& tmp) {
  return "QT_QPA_PLATFORM=offscreen '" + path_to_utf8(testing::binary_dir() / "pixmerel-cli") + "' --data-dir '" +
         path_to_utf8(tmp / "data") + "'";
}
std::string q(const fs::path& p) { return "'" + path_to_utf8(p) + "'"; }

// The key is searched together with the newline before it, so it matches at the start of a line
// and not inside one; a key on the very first line is not found. For "a\nlines: 2\n" the newline
// is at 1 and the next at 10, so eight characters from 2 give "lines: 2". Without a closing
// newline the count is huge and substr stops at the end of the text. No match gives an empty
// string.
std::string line_of(const std::string& out, const std::string& key) {
  const auto at = out.find("\n" + key);
  if (at == std::string::npos) return {};
  return out.substr(at + 1, out.find('\n', at + 1) - at - 1);
}

TEST(OrderCli, every_page_of_a_pdf_or_tiff_is_a_sheet) {
  TempDir tmp;
  const fs::path child = tmp / "src" / "Звёздочки" / "Иванов";
  fs::create_directories(child);
  // Six frames to an order and two orders to a page make 101-106 and 107-112 on the first page,
  // 113-118 and 119-124 on the second.
  for (int i = 1; i <= 24; ++i)
    cv::imwrite(path_to_utf8(child / ("IMG_" + std::to_string(100 + i) + ".jpg")),
                cv::Mat(300, 200, CV_8UC3, cv::Scalar(10 * i, 120, 200)));
  const auto printed = run_command(cli(tmp) + " sheets " + q(tmp / "src" / "Звёздочки") + " " + q(tmp / "sheets"));
  ASSERT_EQ(printed.exit_code, 0) << printed.output;
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(tmp / "sheets")) files.push_back(e.path());
  // A directory iterator gives files in no fixed order, and the shading below relies on pages[0]
  // being the page that starts at frame 101.
  std::sort(files.begin(), files.end());
  ASSERT_EQ(files.size(), 2u);

  // Page 1 orders 3 copies of frame 101; page 2 one of frame 120 (its right order starts at 119).
  std::vector<cv::Mat> pages;
  for (const fs::path& f : files) pages.push_back(cv::imread(path_to_utf8(f)));
  // The layout arguments must match what the sheets command printed (6 frames, 7 rows), or the
  // rectangle misses its box. The fill starts two pixels in, which keeps it inside the box
  // outline. Box numbers count from zero, so box 2 stands for three copies.
  auto shade = [&](cv::Mat& page, int start_x, int row, int col, int box) {
    const sheets::OrderTableLayout t = sheets::order_table_layout(start_x, 6, 7, sheets::OrderTextPresence{});
    const auto b = sheets::copy_box_geometry(t.column_left(col), t.row_top(row), t.column_width, t.row_height)
                       .boxes[static_cast<std::size_t>(box)];
    cv::rectangle(page, cv::Rect(b.x + 2, b.y + 2, b.w - 3, b.h - 3), cv::Scalar(30, 30, 40), cv::FILLED);
  };
  shade(pages[0], 0, 0, 0, 2);
  shade(pages[1], sheets::HALF_WIDTH, 0, 1, 0);
  fs::create_directories(tmp / "jpeg");
  for (std::size_t i = 0; i < pages.size(); ++i)
    ASSERT_TRUE(cv::imwrite(path_to_utf8(tmp / "jpeg" / ("scan_" + std::to_string(i + 1) + ".jpg")), pages[i]));
  fs::create_directories(tmp / "pdf");
  testing::write_bytes(tmp / "pdf" / "feeder.pdf", testing::pdf_of_image_pages({{pages[0]}, {pages[1]}}));
  testing::write_tiff_pages(tmp / "feeder.tif",
                            {{pages[0], testing::TiffPageKind::jpeg_rgb}, {pages[1], testing::TiffPageKind::jpeg_rgb}});

  // The same two pages in three containers. Each page holds a left and a right order, so the right
  // order of the second page is number 4 whichever container it came from.
  struct Form {
    std::string name;
    fs::path sheets;
    std::string second_page;  // how the right order of the second page is named
  } forms[] = {
      {"jpeg", tmp / "jpeg", "page 4: scan_2.jpg (right)"},
      {"pdf folder", tmp / "pdf", "page 4: feeder.pdf, page 2 (right)"},
      {"tiff file", tmp / "feeder.tif", "page 4: feeder.tif, page 2 (right)"},
  };
  // The first form sets the total and the later ones must repeat it, so the prices themselves need
  // not be written here.
  std::string expected_total;
  for (const Form& f : forms) {
    const auto r = run_command(cli(tmp) + " order --sheets " + q(f.sheets) + " --source " + q(tmp / "src") + " --out " +
                               q(tmp / ("out_" + f.name)) + " --report-only");
    ASSERT_EQ(r.exit_code, 0) << f.name << "\n" << r.output;
    EXPECT_NE(r.output.find(f.second_page + ": recognised"), std::string::npos) << f.name << "\n" << r.output;
    // A fifth order would mean that a page was read twice or an extra one was made up.
    EXPECT_EQ(r.output.find("page 5:"), std::string::npos) << f.name;
    EXPECT_EQ(line_of(r.output, "lines: "), "lines: 2") << f.name << "\n" << r.output;
    if (expected_total.empty()) expected_total = line_of(r.output, "total: ");
    EXPECT_EQ(line_of(r.output, "total: "), expected_total) << f.name;
  }
  // Equal totals prove little if nothing was priced, so zero is ruled out.
  EXPECT_NE(expected_total, "total: 0");

  // An encrypted PDF among the sheets is one unread sheet, named with its reason.
  fs::create_directories(tmp / "locked");
  testing::write_bytes(tmp / "locked" / "locked.pdf", testing::pdf_of_image_pages({{pages[0]}}, {.encrypted = true}));
  const auto locked = run_command(cli(tmp) + " order --sheets " + q(tmp / "locked") + " --source " + q(tmp / "src") +
                                  " --out " + q(tmp / "out_locked"));
  // The run has no --accept-doubtful, so a sheet that could not be read ends it with code 3.
  EXPECT_EQ(locked.exit_code, 3) << locked.output;
  EXPECT_NE(locked.output.find("page 1: locked.pdf: pdf_encrypted"), std::string::npos) << locked.output;
}

}  // namespace
}  // namespace pixmerel
