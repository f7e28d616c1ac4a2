// Pages as photographers really feed them: turned, photographed sideways or from
// afar, 1-bit and grey files, blurred, at 100 dpi. A small fixed subset of every
// kind the accuracy benchmark measures.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "common/json_file.h"
#include "support/page_files.h"
#include "support/scan_simulation.h"
#include "support/sheet_filler.h"
#include "support/sheet_fixtures.h"
#include "support/temp_dir.h"
#include "worker/recognition/page_location.h"
#include "worker/recognition/page_orientation.h"
#include "worker/recognition/page_scan.h"
#include "worker/recognition/table_markers.h"

namespace pixmerel::recognition {
namespace {

using testing::CaptureKind;

Json shipped_template() {
  return read_json_object_file(testing::source_dir() / "resources/profiles/default/order_sheet_template.json");
}

TEST(PageOrientation, the_order_code_tells_every_quarter_turn) {
  const cv::Mat half = testing::draw_order_half({.start_frame = 12});
  for (const int fed : {0, 90, 180, 270}) {
    SCOPED_TRACE(fed);
    const PageTurnGuess g = guess_page_turns(testing::turned(half, fed));
    EXPECT_TRUE(g.from_code);
    EXPECT_EQ(g.turns.front(), (360 - fed) % 360);
  }
  // Nothing to go by: upright first, then upside down.
  const PageTurnGuess blank = guess_page_turns(cv::Mat(3508, 1240, CV_8UC3, cv::Scalar::all(255)));
  EXPECT_FALSE(blank.from_code);
  EXPECT_EQ(blank.turns, (std::vector<int>{0, 180, 90, 270}));
}

TEST(TableMarkers, a_sideways_table_is_never_taken_for_a_wide_one) {
  // A thin table standing upright in the image: the corner ordering would make
  // its long left side the "top", and the normalised table a mirror image.
  const MarkerConfig c;
  const std::vector<std::string> r =
      marker_geometry_reasons({{1333, 1538}, {1515, 2482}, {1621, 2464}, {1435, 1516}}, cv::Size(3000, 4000), c);
  ASSERT_FALSE(r.empty());
  EXPECT_EQ(r.back().rfind("marker_roi_sideways:", 0), 0u) << r.back();
  EXPECT_TRUE(
      marker_geometry_reasons({{300, 2000}, {2700, 2100}, {2700, 2900}, {300, 2800}}, cv::Size(3000, 4000), c).empty());
}

TEST(PageFiles, one_bit_and_grey_files_load_as_the_page_they_hold) {
  cv::Mat page = testing::draw_order_half({.start_frame = 5})(cv::Rect(0, 2500, 1240, 600)).clone();
  const cv::Mat bilevel = testing::to_bilevel(page);
  for (const auto f : {testing::PageFileFormat::png_mono, testing::PageFileFormat::bmp_mono,
                       testing::PageFileFormat::tiff_g4, testing::PageFileFormat::png_grey}) {
    SCOPED_TRACE(testing::page_file_format_name(f));
    const cv::Mat loaded = testing::through_page_file(bilevel, f);
    ASSERT_EQ(loaded.type(), CV_8UC3);
    ASSERT_EQ(loaded.size(), bilevel.size());
    cv::Mat grey;
    cv::cvtColor(loaded, grey, cv::COLOR_BGR2GRAY);
    EXPECT_EQ(cv::norm(grey, bilevel, cv::NORM_INF), 0.0);
  }
  // A 1-bit page is smoothed into grey for reading; any other page is left alone.
  EXPECT_GT(cv::norm(soften_bilevel(bilevel), bilevel, cv::NORM_INF), 0.0);
  cv::Mat grey_scan;
  cv::GaussianBlur(page, grey_scan, cv::Size(0, 0), 1.2);
  EXPECT_EQ(soften_bilevel(grey_scan).data, grey_scan.data);
}

// What may never happen, whatever the input: a cell read wrong without a flag, a
// wrong start frame without a doubt, a page read the wrong way up, an unread page
// without its reason.
void expect_honest(const testing::AccuracyCase& c, const PageResult& r) {
  if (!r.recognized) {
    EXPECT_FALSE(r.reason.empty()) << c.name;
    return;
  }
  // Read the wrong way up, every cell must be in doubt.
  if (r.rotation != c.rotation) {
    for (const auto& m : r.marks) EXPECT_TRUE(m->reason_if_uncertain.has_value()) << c.name;
  }
  if (r.start_frame != c.start_frame) {
    EXPECT_TRUE(r.start_frame_doubtful) << c.name;
  }
  for (const auto& m : r.marks) {
    if (m->copies != c.plan.at(m->row, m->col)) {
      EXPECT_TRUE(m->reason_if_uncertain.has_value()) << c.name << " cell " << m->row << "," << m->col;
    }
  }
}

TEST(PageScan, reads_the_pages_photographers_feed_it) {
  const Json base = shipped_template();
  struct Case {
    CaptureKind kind;
    int index;
    bool must_read;  // read, with every cell and the start frame right
  };
  const Case cases[] = {
      {CaptureKind::landscape, 0, true},  // a one-row table 560 px wide in a sideways 12-MP photo
      {CaptureKind::landscape, 3, true},
      {CaptureKind::far_photo, 1, true},
      {CaptureKind::far_photo, 4, true},  // a tables-only block small in the frame
      {CaptureKind::grey, 0, true},
      {CaptureKind::grey, 1, true},
      {CaptureKind::turn_90, 1, true},
      {CaptureKind::turn_180, 0, true},
      {CaptureKind::turn_270, 2, true},
      {CaptureKind::bilevel_300, 0, false},
      {CaptureKind::bilevel_300, 1, false},
      {CaptureKind::bilevel_200, 0, false},
      {CaptureKind::motion_blur, 0, false},
      {CaptureKind::motion_blur, 1, false},
      {CaptureKind::defocus, 0, false},
      {CaptureKind::defocus, 1, false},
      {CaptureKind::dpi_100, 0, false},
      {CaptureKind::dpi_100, 1, false},
      // Upside down with no code or number to tell: read, but every cell doubted.
      {CaptureKind::turn_180, 6, false},
      // An uncut photo whose anchors beside the cut frame a table of both halves
      // best: the left order is still its own table under its own code.
      {CaptureKind::uncut, 3, true},
      {CaptureKind::uncut, 1, true},
  };
  for (const auto& k : cases) {
    const testing::AccuracyCase c = testing::make_accuracy_case(k.kind, k.index, base);
    SCOPED_TRACE(c.name + " " + c.variant);
    const PageResult r = scan_page(c.image, 0, c.tmpl, c.tmpl["scan"], std::nullopt, std::nullopt, 1,
                                   static_cast<int>(c.col_frames.size()));
    expect_honest(c, r);
    if (!k.must_read) continue;
    ASSERT_TRUE(r.recognized) << r.reason;
    EXPECT_EQ(r.rotation, c.rotation);
    EXPECT_EQ(r.start_frame, c.start_frame);
    for (const auto& m : r.marks) EXPECT_EQ(m->copies, c.plan.at(m->row, m->col)) << m->row << "," << m->col;
  }
}

// Both orders of an uncut page, each from its own table under its own code, read
// in full: a scan tilted 3 degrees with one-row tables whose anchors lie close to
// the cut, a photo whose best four anchors mix both tables, one whose cutting line
// leans 11 degrees, and one whose whole page reads no table at all.
TEST(PageScanOrders, an_uncut_scan_or_photo_gives_both_orders_in_full) {
  const Json base = shipped_template();
  for (const int index : {0, 3, 13, 19}) {
    const testing::AccuracyCase c = testing::make_accuracy_case(CaptureKind::uncut, index, base);
    SCOPED_TRACE(c.name + " " + c.variant);
    ASSERT_TRUE(c.right.has_value());
    const std::vector<PageResult> r = scan_page_orders(c.image, 3, c.tmpl, c.tmpl["scan"], std::nullopt, std::nullopt,
                                                       1, static_cast<int>(c.col_frames.size()));
    ASSERT_EQ(r.size(), 2u);
    for (int h = 0; h < 2; ++h) {
      SCOPED_TRACE(h);
      const testing::FillPlan& plan = h == 0 ? c.plan : c.right->plan;
      ASSERT_TRUE(r[h].recognized) << r[h].reason;
      EXPECT_EQ(r[h].half, h);
      EXPECT_EQ(r[h].page_index, 3 + h);
      EXPECT_EQ(r[h].start_frame, h == 0 ? c.start_frame : c.right->start_frame);
      EXPECT_EQ(r[h].start_frame_source, "qr");
      EXPECT_FALSE(r[h].start_frame_doubtful);
      for (const auto& m : r[h].marks) EXPECT_EQ(m->copies, plan.at(m->row, m->col)) << m->row << "," << m->col;
    }
  }
}

TEST(PageScanCli, a_turned_page_reports_its_turn_and_the_operators_turn_wins) {
  const testing::TempDir dir;
  const testing::AccuracyCase c = testing::make_accuracy_case(CaptureKind::turn_180, 0, shipped_template());
  write_json_file_atomic(dir / "tpl.json", c.tmpl, 4);
  cv::imwrite((dir / "page.png").string(), c.image);
  auto run = [&](const std::string& extra) {
    const std::string cmd = "'" + (testing::binary_dir() / "pixmerel-cli").string() + "' --data-dir '" +
                            (dir / "data").string() + "' scan --template '" + (dir / "tpl.json").string() + "' '" +
                            (dir / "page.png").string() + "'" + extra + " > '" + (dir / "out.txt").string() +
                            "' 2>/dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream in(dir / "out.txt");
    std::string line;
    std::getline(in, line);
    return Json::parse(line);
  };
  const Json found = run("");
  ASSERT_TRUE(found["recognized"].get<bool>());
  EXPECT_EQ(found["rotation"], 180);
  EXPECT_EQ(found["start_frame"], c.start_frame);
  // Turned by the operator, the page is read as given: no turn of its own.
  const Json given = run(" --rotate 180");
  ASSERT_TRUE(given["recognized"].get<bool>());
  EXPECT_EQ(given["rotation"], 0);
  EXPECT_EQ(given["start_frame"], c.start_frame);
  ASSERT_EQ(found["marks"].size(), given["marks"].size());
  for (size_t i = 0; i < found["marks"].size(); ++i)
    EXPECT_EQ(found["marks"][i]["copies"], given["marks"][i]["copies"]);
}

}  // namespace
}  // namespace pixmerel::recognition
