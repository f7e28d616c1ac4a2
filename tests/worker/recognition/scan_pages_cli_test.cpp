// pixmerel-cli scan over files of several pages: every page of a PDF or TIFF is
// read, with the same readings as the page images, and every file or page that
// is not read says why.
#include <gtest/gtest.h>

#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <sstream>

#include "common/json_file.h"
#include "support/multi_page_files.h"
#include "support/orders_fixtures.h"
#include "support/sheet_fixtures.h"
#include "support/temp_dir.h"

namespace pixmerel {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// The start of a shell command, to which the caller adds the subcommand and files. The offscreen
// platform lets Qt start without a display, and the data directory lies in the test's own temp
// directory, so runs share no state with other tests.
std::string cli(const TempDir& tmp) {
  return "QT_QPA_PLATFORM=offscreen '" + path_to_utf8(testing::binary_dir() / "pixmerel-cli") + "' --data-dir '" +
         path_to_utf8(tmp / "data") + "'";
}
// Quoted for the shell, so spaces in a path do not split it. A single quote within the path would
// end the argument early.
std::string q(const fs::path& p) { return "'" + path_to_utf8(p) + "'"; }

// Keeps the lines that begin with a brace and drops the rest, so messages mixed into the output do
// no harm. A line that begins with a brace but is not valid JSON makes parse throw and fails the
// test.
std::vector<Json> json_lines(const std::string& text) {
  std::vector<Json> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty() && line[0] == '{') out.push_back(Json::parse(line));
  return out;
}

// What a reading says about the order: the frames and every shaded count.
std::string reading_of(const Json& j) {
  // The reason is looked up just for unread pages: value() gives its default for a missing key,
  // but throws on a null where a string is wanted.
  std::string s = j.value("recognized", false) ? "read" : "unread:" + j.value("reason", std::string());
  s += " start " + std::to_string(j.value("start_frame", 0));
  // Cells without copies are left out, and the others keep the order in which they were printed,
  // so two readings match only if that order does too. The first filled half, listed by row, gives
  // "read start 101 r0c0=2 r3c5=1".
  for (const Json& m : j.value("marks", Json::array()))
    if (m.value("copies", 0) > 0)
      s += " r" + std::to_string(m.value("row", 0)) + "c" + std::to_string(m.value("col", 0)) + "=" +
           std::to_string(m.value("copies", 0));
  return s;
}

// Three filled order halves, each with its own marks and frames.
std::vector<cv::Mat> filled_halves() {
  // Each mark is row, column, copies: {3, 5, 1} is one copy in row 3, column 5, both counted from
  // 0.
  const std::vector<std::vector<testing::CellMark>> marks = {
      {{0, 0, 2}, {3, 5, 1}}, {{1, 2, 4}}, {{0, 1, 1}, {2, 3, 3}, {6, 4, 2}}};
  std::vector<cv::Mat> out;
  for (std::size_t i = 0; i < marks.size(); ++i) {
    // Start frames are 101, 107 and 113, six apart, so the halves' frame ranges do not overlap and
    // a page read twice or out of order shows up in the comparison.
    cv::Mat half = testing::draw_order_half(
        {.start_frame = 101 + 6 * static_cast<int>(i), .order_code = "00" + std::to_string(i + 1)});
    testing::shade_marks(half, testing::half_table_layout(), marks[i]);
    out.push_back(half);
  }
  return out;
}

TEST(ScanCli, pdf_and_tiff_pages_read_as_the_page_images) {
  TempDir tmp;
  const std::vector<cv::Mat> halves = filled_halves();
  std::vector<testing::PdfImagePage> pdf_pages;
  std::vector<testing::TiffPage> tiff_pages;
  // One kind for each half, picked by the same index, so a fourth half would need a fourth entry
  // here. Between them they cover colour, grey and pure black and white pages.
  const testing::TiffPageKind kinds[] = {testing::TiffPageKind::jpeg_rgb, testing::TiffPageKind::lzw_grey8,
                                         testing::TiffPageKind::g4_bilevel};
  // Each path is added with a space before it, so the list can follow "scan" directly.
  std::string jpegs;
  for (std::size_t i = 0; i < halves.size(); ++i) {
    const fs::path jpg = tmp / ("half" + std::to_string(i + 1) + ".jpg");
    ASSERT_TRUE(cv::imwrite(path_to_utf8(jpg), halves[i], {cv::IMWRITE_JPEG_QUALITY, 90}));
    jpegs += " " + q(jpg);
    pdf_pages.push_back({halves[i], 300.0});
    tiff_pages.push_back({halves[i], kinds[i]});
  }
  testing::write_bytes(tmp / "feeder.pdf", testing::pdf_of_image_pages(pdf_pages));
  testing::write_tiff_pages(tmp / "feeder.tif", tiff_pages);

  // The readings of the single JPEGs are the reference for both containers below. Their lines are
  // matched to the halves by position, in the order of the arguments.
  const auto images = testing::run_command(cli(tmp) + " scan" + jpegs);
  ASSERT_EQ(images.exit_code, 0) << images.output;
  const std::vector<Json> expected = json_lines(images.output);
  ASSERT_EQ(expected.size(), halves.size());
  for (const char* name : {"feeder.pdf", "feeder.tif"}) {
    // With two jobs pages may finish in any order, yet the checks below expect the lines in page
    // order.
    const auto r = testing::run_command(cli(tmp) + " scan " + q(tmp / name) + " --jobs 2");
    ASSERT_EQ(r.exit_code, 0) << name << "\n" << r.output;
    const std::vector<Json> got = json_lines(r.output);
    ASSERT_EQ(got.size(), halves.size()) << name;
    for (std::size_t i = 0; i < got.size(); ++i) {
      // Pages count from 0 within their own file, which is why each single JPEG reports page 0
      // further down.
      EXPECT_EQ(got[i]["page"], static_cast<int>(i)) << name;
      EXPECT_EQ(got[i]["file"], path_to_utf8(tmp / name));
      EXPECT_EQ(reading_of(got[i]), reading_of(expected[i])) << name << " page " << i;
      EXPECT_EQ(expected[i]["page"], 0);
    }
  }
  // Guards the comparison itself: if the readings came out alike, mixed-up pages would pass
  // unnoticed.
  EXPECT_NE(reading_of(expected[0]), reading_of(expected[1]));

  // A phone's HEIC, stored sideways with its turn in the file, reads as the JPEG.
  if (!testing::heic_encoding_available()) GTEST_SKIP() << "libheif here has no HEVC encoder";
  // The skip above leaves the test at once, so it stands after the PDF and TIFF checks, which have
  // run by then.
  testing::write_heic(tmp / "photo.heic", halves[2], 6, 92);
  const auto heic = testing::run_command(cli(tmp) + " scan " + q(tmp / "photo.heic"));
  ASSERT_EQ(heic.exit_code, 0) << heic.output;
  const std::vector<Json> got = json_lines(heic.output);
  ASSERT_EQ(got.size(), 1u);
  // The photo was made from the third half, hence the third reference reading, which starts at
  // frame 113.
  EXPECT_EQ(reading_of(got[0]), reading_of(expected[2]));
  EXPECT_EQ(got[0]["rotation"], 0);  // upright as loaded, not turned by the scan
}

TEST(ScanCli, files_and_pages_that_are_not_read_say_why) {
  TempDir tmp;
  const cv::Mat half = filled_halves()[0];
  testing::write_bytes(tmp / "locked.pdf", testing::pdf_of_image_pages({{half}}, {.encrypted = true}));
  // The second of three pages has its compressed data overwritten.
  cv::Mat blank(600, 400, CV_8UC3, cv::Scalar(255, 255, 255));
  testing::write_tiff_pages(tmp / "broken.tif", {{half, testing::TiffPageKind::lzw_grey8},
                                                 {blank, testing::TiffPageKind::lzw_grey8},
                                                 {half, testing::TiffPageKind::lzw_grey8}});
  // The page index counts from 0, so 1 is the blank page in the middle. A readable page on either
  // side shows whether the damage stays confined to it.
  testing::corrupt_tiff_page(tmp / "broken.tif", 1);
  // Error output is merged in so that a failed check can show it; json_lines then passes over
  // whatever is not a JSON line.
  const auto r =
      testing::run_command(cli(tmp) + " scan " + q(tmp / "locked.pdf") + " " + q(tmp / "broken.tif") + " 2>&1");
  // The exit code is 1 even though two pages of the TIFF are read.
  EXPECT_EQ(r.exit_code, 1) << r.output;
  const std::vector<Json> got = json_lines(r.output);
  // One line for the locked PDF as a whole and three for the TIFF's pages, 1 + 3 = 4.
  ASSERT_EQ(got.size(), 4u) << r.output;
  // The refusal concerns the whole file, so there is no page number to give.
  EXPECT_EQ(got[0]["page"], nullptr);
  EXPECT_EQ(got[0]["reason"], "pdf_encrypted");
  EXPECT_EQ(got[1]["page"], 0);
  EXPECT_TRUE(got[1]["recognized"].get<bool>()) << got[1].dump();
  EXPECT_EQ(got[2]["page"], 1);
  EXPECT_EQ(got[2]["reason"], "page_unreadable");
  // The page after the damaged one is still read and keeps its own number, 2, rather than moving
  // up.
  EXPECT_EQ(got[3]["page"], 2);
  EXPECT_TRUE(got[3]["recognized"].get<bool>());
}

// A table region given by hand that cannot lie on the page is refused, never
// read as a page without marks.
TEST(ScanCli, impossible_regions_are_refused) {
  TempDir tmp;
  ASSERT_TRUE(cv::imwrite(path_to_utf8(tmp / "half.jpg"), filled_halves()[0]));
  struct Case {
    // A region is x, y, width, height and may start off the page: -900 with a width of 500 ends at
    // -400, still left of the image, so no part of it overlaps. Points are four x,y corners.
    std::string args;
    std::string reason;
  } cases[] = {
      {"--roi 5000,5000,400,300", "roi_outside_image"},
      {"--roi -900,100,500,500", "roi_outside_image"},
      {"--points 0,0,0,0,0,0,0,0", "points_invalid"},
      {"--points nan,1,2,3,4,5,6,7", "points_invalid"},
      {"--points 10,10,500,10,500,10,10,10", "points_invalid"},  // no area
      {"--points 9000,9000,9500,9000,9500,9500,9000,9500", "points_invalid"},
  };
  for (const Case& c : cases) {
    const auto r = testing::run_command(cli(tmp) + " scan " + q(tmp / "half.jpg") + " " + c.args);
    EXPECT_EQ(r.exit_code, 1) << c.args << "\n" << r.output;
    const std::vector<Json> got = json_lines(r.output);
    // A refused region still yields one line for the page, so the caller gets the reason along
    // with the exit code.
    ASSERT_EQ(got.size(), 1u) << c.args << "\n" << r.output;
    EXPECT_FALSE(got[0]["recognized"].get<bool>()) << c.args;
    EXPECT_EQ(got[0]["reason"], c.reason) << c.args;
  }
}

}  // namespace
}  // namespace pixmerel
