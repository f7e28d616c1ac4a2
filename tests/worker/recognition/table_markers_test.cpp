#include "worker/recognition/table_markers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <opencv2/imgproc.hpp>

#include "common/json_file.h"
#include "support/recognition_pages.h"
#include "support/scan_simulation.h"
#include "support/temp_dir.h"
#include "worker/recognition/order_qr.h"

namespace pixmerel::recognition {
namespace {

using testing::draw_test_half;
using testing::TestHalfOptions;

// The expected result on a page: the inner anchor corners moved 6 % inward, taken
// through the same mapping as the simulated scan.
PointList expected_corners(const testing::TestHalf& half, const testing::SimulatedImage* sim) {
  std::array<cv::Point2d, 4> inner = half.anchor_inner;
  if (sim) {
    for (auto& p : inner) p = testing::map_page_point(*sim, p);
  }
  const auto inset = testing::inset_towards_centre(inner, 0.06);
  return {inset.begin(), inset.end()};
}

void expect_near_corners(const std::vector<cv::Point>& got, const PointList& want, double tol,
                         const std::string& what) {
  ASSERT_EQ(got.size(), 4u) << what;
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(got[i].x, want[i].x, tol) << what << " corner " << i;
    EXPECT_NEAR(got[i].y, want[i].y, tol) << what << " corner " << i;
  }
}

// A blank A4 page at 150 dpi with filled black squares of `side` px whose top left
// corners are `at`.
cv::Mat page_with_squares(std::initializer_list<cv::Point> at, int side) {
  cv::Mat page(3508, 1240, CV_8UC3, cv::Scalar(255, 255, 255));
  for (const cv::Point& p : at) cv::rectangle(page, cv::Rect(p.x, p.y, side, side), cv::Scalar(0, 0, 0), cv::FILLED);
  return page;
}

TEST(TableMarkers, clean_half_gives_inner_corners_moved_inward) {
  const auto half = draw_test_half();
  const MarkerDetection d = detect_table_markers(half.image, MarkerConfig{});
  ASSERT_EQ(d.tag, "ok");
  ASSERT_TRUE(d.corners);
  expect_near_corners(*d.corners, expected_corners(half, nullptr), 1.5, "clean");
  // TL, TR, BR, BL order.
  EXPECT_LT((*d.corners)[0].x, (*d.corners)[1].x);
  EXPECT_LT((*d.corners)[1].y, (*d.corners)[2].y);
  EXPECT_GT((*d.corners)[2].x, (*d.corners)[3].x);
}

TEST(TableMarkers, simulated_scans_find_the_table_not_the_thumbnails) {
  const auto half = draw_test_half();
  struct Case {
    std::uint32_t seed;
    double dpi, rotation, perspective;
    int jpeg;
    double noise;
    Json scan;
  };
  // Below about 180 dpi the 19-px anchors shrink to 10 px, and their polygon
  // approximation at the default 4 % tolerance often keeps a fifth vertex; such
  // scans need a looser "marker_approx_eps" in the template.
  const Case cases[] = {
      {2, 300, 1.5, 0.004, 80, 3.0, Json::object()},
      {3, 200, -2.0, 0.006, 75, 3.0, Json::object()},
      {4, 180, 2.5, 0.008, 70, 4.0, Json::object()},
      {6, 150, 2.0, 0.006, 75, 3.0, Json{{"marker_approx_eps", 0.06}}},
  };
  for (const Case& c : cases) {
    testing::ScanOptions o;
    o.seed = c.seed;
    o.dpi = c.dpi;
    o.rotation_deg = c.rotation;
    o.perspective = c.perspective;
    o.jpeg_quality = c.jpeg;
    o.noise_sigma = c.noise;
    const auto sim = testing::simulate_flatbed_scan(half.image, o);
    const auto corners = detect_table_corners_by_markers(sim.image, c.scan);
    const std::string what = "seed " + std::to_string(c.seed);
    ASSERT_TRUE(corners) << what;
    expect_near_corners(*corners, expected_corners(half, &sim), 2.0 + c.dpi / 300.0, what);
  }
}

// Only the rows from the search top down are searched: a dark rule just above the
// search top must not bleed through the blur into the top anchors.
TEST(TableMarkers, regression_rows_above_the_search_region_are_not_seen) {
  TestHalfOptions o;
  o.thumbnail_squares = false;
  auto half = draw_test_half(o);
  const int anchor_top = static_cast<int>(half.anchor_inner[0].y) - 18;  // the squares are 19 px
  MarkerConfig c;
  c.marker_search_top_ratio = (anchor_top + 0.5) / half.image.rows;
  c.marker_blur_ksize = 9;
  c.marker_morph_ksize = 1;
  const MarkerDetection clean = detect_table_markers(half.image, c);
  ASSERT_EQ(clean.tag, "ok");
  cv::rectangle(half.image, cv::Rect(0, anchor_top - 4, half.image.cols, 4), cv::Scalar(0, 0, 0), cv::FILLED);
  const MarkerDetection ruled = detect_table_markers(half.image, c);
  EXPECT_EQ(ruled.tag, "ok");
  EXPECT_EQ(ruled.candidate_count, clean.candidate_count);
  EXPECT_EQ(ruled.corners, clean.corners);
}

TEST(TableMarkers, three_anchors_give_nothing_and_a_debug_pair) {
  testing::TempDir tmp;
  TestHalfOptions o;
  o.anchor_bl = false;
  o.thumbnail_squares = false;
  const auto half = draw_test_half(o);
  MarkerConfig c;
  c.marker_debug_enabled = true;
  c.marker_debug_dir = path_to_utf8(tmp.path() / "dbg");
  const MarkerDetection d = detect_table_markers(half.image, c);
  EXPECT_FALSE(d.corners);
  EXPECT_EQ(d.tag, "not_enough_candidates");
  int jpg = 0, json = 0;
  for (const auto& e : std::filesystem::directory_iterator(tmp.path() / "dbg")) {
    const std::string name = e.path().filename().string();
    EXPECT_EQ(name.rfind("markers_not_enough_candidates_", 0), 0u) << name;
    if (e.path().extension() == ".jpg") ++jpg;
    if (e.path().extension() == ".json") {
      ++json;
      const Json doc = read_json_file(e.path());
      EXPECT_EQ(doc["tag"], "not_enough_candidates");
      EXPECT_TRUE(doc["info"].is_null());
      EXPECT_EQ(doc["selected_count"], 0);
      EXPECT_EQ(doc["candidates"].size(), 3u);
    }
  }
  EXPECT_EQ(jpg, 1);
  EXPECT_EQ(json, 1);
}

TEST(TableMarkers, three_anchors_with_a_thumbnail_square_score_too_low) {
  // Three anchors plus one stray dark square placed where no table corner can be.
  TestHalfOptions o;
  o.anchor_bl = false;
  o.thumbnail_squares = false;
  auto half = draw_test_half(o);
  cv::rectangle(half.image, cv::Rect(500, 2400, 19, 19), cv::Scalar(0, 0, 0), cv::FILLED);
  const MarkerDetection d = detect_table_markers(half.image, MarkerConfig{});
  EXPECT_FALSE(d.corners);
  EXPECT_EQ(d.tag, "no_good_combo");
}

TEST(TableMarkers, thumbnail_strip_is_rejected_as_too_narrow) {
  // Only a group of four squares in one photo slot (no anchors): a narrow group.
  // Inner corners 450 x 230 apart: large enough for a table, but under 35 % of the width once inset.
  const cv::Mat page = page_with_squares({{300, 1900}, {768, 1900}, {768, 2148}, {300, 2148}}, 19);
  testing::TempDir tmp;
  MarkerConfig c;
  c.marker_debug_enabled = true;
  c.marker_debug_dir = path_to_utf8(tmp.path() / "dbg");
  const MarkerDetection d = detect_table_markers(page, c);
  EXPECT_FALSE(d.corners);
  ASSERT_EQ(d.tag, "final_roi_invalid");
  const auto reasons = d.info["final_reasons"];
  ASSERT_FALSE(reasons.empty());
  EXPECT_EQ(reasons[0].get<std::string>().rfind("marker_roi_too_narrow:", 0), 0u) << reasons.dump();
  EXPECT_TRUE(d.info["best_info"].contains("rectness"));

  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(tmp.path() / "dbg")) {
    ++files;
    if (e.path().extension() != ".json") continue;
    const Json doc = read_json_file(e.path());
    EXPECT_EQ(doc["tag"], "final_roi_invalid");
    EXPECT_EQ(doc["info"]["final_reasons"], reasons);
    EXPECT_EQ(doc["selected_count"], 4);
    EXPECT_EQ(doc["candidates"].size(), 4u);
    EXPECT_EQ(doc["candidates"][0]["bbox"].size(), 4u);
  }
  EXPECT_EQ(files, 2);
}

TEST(TableMarkers, unwritable_debug_folder_is_ignored) {
  testing::TempDir tmp;
  testing::write_text(tmp / "blocked", "a file where the folder should be");
  MarkerConfig c;
  c.marker_debug_enabled = true;
  c.marker_debug_dir = path_to_utf8(tmp / "blocked");
  const auto half = draw_test_half();
  MarkerDetection d;
  EXPECT_NO_THROW(d = detect_table_markers(half.image, c));
  EXPECT_EQ(d.tag, "ok");
}

TEST(TableMarkers, outer_corners_and_pixel_inset_are_honoured) {
  const auto half = draw_test_half();
  MarkerConfig c;
  c.marker_use_inner_corners = false;
  c.marker_quad_inset_ratio = 0.0;
  c.marker_quad_inset_px = 2.0;
  c.marker_roi_max_width_ratio = 1.0;  // the outer corners span more than 98 % of the half
  const MarkerDetection d = detect_table_markers(half.image, c);
  ASSERT_TRUE(d.corners) << d.tag;
  // Outer corners of the anchors: 18 px further out than the inner ones.
  // Outer corners of the anchors (18 px further out than the inner ones), then 2 px inward.
  const double step = 2.0 / std::sqrt(2.0);
  EXPECT_NEAR((*d.corners)[0].x, half.anchor_inner[0].x - 18 + step, 1.5);
  EXPECT_NEAR((*d.corners)[0].y, half.anchor_inner[0].y - 18 + step, 1.5);
  EXPECT_NEAR((*d.corners)[2].x, half.anchor_inner[2].x + 18 - step, 1.5);
  EXPECT_NEAR((*d.corners)[2].y, half.anchor_inner[2].y + 18 - step, 1.5);
}

TEST(TableMarkers, validate_quad_reasons) {
  const cv::Size size(1240, 3508);
  struct Case {
    const char* name;
    PointList points;
    std::vector<std::string> reasons;
  };
  const Case cases[] = {
      {"table", {{30, 1626}, {1210, 1626}, {1210, 2106}, {30, 2106}}, {}},
      {"bow_tie_order_is_reordered", {{30, 1626}, {1210, 2106}, {1210, 1626}, {30, 2106}}, {}},
      {"square", {{100, 1000}, {900, 1000}, {900, 1800}, {100, 1800}}, {"quad_aspect_bad:1.000"}},
      {"tiny", {{10, 10}, {30, 10}, {30, 20}, {10, 20}}, {"quad_area_too_small:200.0"}},
      {"outside", {{-20, 1626}, {1210, 1626}, {1210, 2106}, {30, 2106}}, {"quad_out_of_bounds"}},
      {"thin", {{100, 2000}, {108, 2000}, {108, 2004}, {100, 2004}}, {"quad_area_too_small:32.0", "quad_too_thin"}},
  };
  for (const Case& c : cases) {
    const QuadCheck r = validate_quad(c.points, size, Json::object());
    EXPECT_EQ(r.ok, c.reasons.empty()) << c.name;
    EXPECT_EQ(r.reasons, c.reasons) << c.name;
    ASSERT_EQ(r.ordered.size(), 4u);
  }
  // A trapezoid whose top and bottom differ by about 30 degrees.
  const QuadCheck skew = validate_quad({{0, 1000}, {1000, 1000}, {1000, 1500}, {0, 2000}}, size, Json::object());
  ASSERT_FALSE(skew.ok);
  EXPECT_EQ(skew.reasons.back().rfind("quad_top_bottom_not_parallel:", 0), 0u);
  // Configuration from the template's scan object is honoured.
  const QuadCheck wide =
      validate_quad({{100, 1000}, {900, 1000}, {900, 1800}, {100, 1800}}, size, Json{{"marker_expected_aspect", 1.0}});
  EXPECT_TRUE(wide.ok);
}

TEST(TableMarkers, validate_quad_detects_a_crossing_after_ordering) {
  // A dart: one corner pushed past the opposite side; the ordered polygon is concave.
  const QuadCheck r = validate_quad({{0, 0}, {1000, 0}, {500, 100}, {0, 500}}, cv::Size(2000, 2000), Json::object());
  EXPECT_FALSE(r.ok);
  EXPECT_NE(std::find(r.reasons.begin(), r.reasons.end(), "quad_not_convex"), r.reasons.end());
}

TEST(TableMarkers, geometry_reasons_in_order) {
  const MarkerConfig c;
  const cv::Size size(1000, 1000);
  EXPECT_EQ(marker_geometry_reasons({{0, 0}, {300, 0}, {300, 100}, {0, 100}}, size, c),
            (std::vector<std::string>{"marker_roi_too_narrow:0.300", "marker_roi_too_short:0.100",
                                      "marker_roi_too_high:0.050"}));
  EXPECT_EQ(marker_geometry_reasons({{0, 0}, {990, 0}, {990, 950}, {0, 950}}, size, c),
            (std::vector<std::string>{"marker_roi_too_wide:0.990", "marker_roi_too_tall:0.950"}));
  EXPECT_TRUE(marker_geometry_reasons({{100, 500}, {900, 500}, {900, 800}, {100, 800}}, size, c).empty());
  EXPECT_EQ(marker_geometry_reasons({{0, 0}, {1, 0}, {1, 1}, {0, 1}}, cv::Size(0, 0), c),
            (std::vector<std::string>{"invalid_image_size"}));
}

TEST(TableMarkers, inset_moves_towards_centroid) {
  const PointList q = inset_quad({{0, 0}, {100, 0}, {100, 50}, {0, 50}}, 0.1, 0.0);
  EXPECT_NEAR(q[0].x, 5.0, 1e-9);
  EXPECT_NEAR(q[0].y, 2.5, 1e-9);
  const PointList p = inset_quad({{0, 0}, {100, 0}, {100, 100}, {0, 100}}, 0.0, std::sqrt(2.0));
  EXPECT_NEAR(p[0].x, 1.0, 1e-5);
  EXPECT_NEAR(p[2].y, 99.0, 1e-5);
}

TEST(TableMarkers, arbitrary_images_never_crash) {
  std::vector<cv::Mat> images = {
      cv::Mat(),
      cv::Mat(1, 1, CV_8UC3, cv::Scalar(0, 0, 0)),
      cv::Mat(20, 20000, CV_8UC3, cv::Scalar(255, 255, 255)),
      cv::Mat(20000, 20, CV_8UC1, cv::Scalar(0)),
      cv::Mat(800, 600, CV_8UC3, cv::Scalar(0, 0, 0)),
      cv::Mat(800, 600, CV_8UC3, cv::Scalar(255, 255, 255)),
      cv::Mat(800, 600, CV_8UC1, cv::Scalar(128)),
      cv::Mat(800, 600, CV_8UC4, cv::Scalar(10, 200, 30, 128)),
      cv::Mat(800, 600, CV_16UC3, cv::Scalar(30000, 1000, 65535)),
  };
  for (const auto& img : images) {
    std::optional<std::vector<cv::Point>> r;
    EXPECT_NO_THROW(r = detect_table_corners_by_markers(img, Json::object())) << img.size();
    EXPECT_FALSE(r) << img.size() << " type " << img.type();
  }
  // Uniform noise may well contain four blobs that pass; it only must not throw.
  cv::Mat noise(900, 700, CV_8UC1);
  cv::RNG(3).fill(noise, cv::RNG::UNIFORM, 0, 256);
  EXPECT_NO_THROW(detect_table_corners_by_markers(noise, Json::object()));
}

// The scan object of the shipped recognition template.
Json shipped_scan() {
  return read_json_object_file(testing::source_dir() / "resources/profiles/default/order_sheet_template.json")["scan"];
}

int count_reason(const MarkerDetection& d, const std::string& reason) {
  return static_cast<int>(std::count(d.reject_samples.begin(), d.reject_samples.end(), reason));
}

// At 150-165 dpi the anchors are 10-11 px across and their blurred corners keep a
// fifth vertex at the relative tolerance alone; the pixel floor lets them pass.
TEST(TableMarkers, low_dpi_anchors_pass_with_a_pixel_floor_on_the_tolerance) {
  const auto half = draw_test_half();
  struct Case {
    std::uint32_t seed;
    double dpi;
  };
  const Case cases[] = {{1, 150}, {2, 150}, {5, 150}, {3, 165}, {6, 165}};
  for (const Case& k : cases) {
    testing::ScanOptions o;
    o.seed = k.seed;
    o.dpi = k.dpi;
    o.rotation_deg = -2.0 + 0.15 * k.seed;
    o.jpeg_quality = 75;
    o.noise_sigma = 3.0;
    o.blur_sigma = 0.8;
    const auto sim = testing::simulate_flatbed_scan(half.image, o);
    MarkerConfig c;
    c.marker_approx_min_px = 2.5;
    c.marker_reject_qr_finders = true;  // the anchors must not look like finders either
    const MarkerDetection d = detect_table_markers(sim.image, c);
    const std::string what = "seed " + std::to_string(k.seed) + " at " + std::to_string(k.dpi) + " dpi";
    ASSERT_TRUE(d.corners) << what << ": " << d.tag;
    expect_near_corners(*d.corners, expected_corners(half, &sim), 2.5, what);
  }
}

// Black on white, `module` px per module: the 7-module finder pattern of a QR code.
void draw_finder(cv::Mat& image, cv::Point at, int module) {
  const cv::Scalar black(0, 0, 0), white(255, 255, 255);
  cv::rectangle(image, cv::Rect(at.x, at.y, 7 * module, 7 * module), black, cv::FILLED);
  cv::rectangle(image, cv::Rect(at.x + module, at.y + module, 5 * module, 5 * module), white, cv::FILLED);
  cv::rectangle(image, cv::Rect(at.x + 2 * module, at.y + 2 * module, 3 * module, 3 * module), black, cv::FILLED);
}

TEST(TableMarkers, regression_a_qr_finder_does_not_stand_in_for_a_missing_anchor) {
  // Three anchors, and a finder pattern of the anchors' size 40 px below where the
  // fourth would be: close enough to make a passable, wrong table.
  TestHalfOptions o;
  o.anchor_bl = false;
  o.thumbnail_squares = false;
  auto half = draw_test_half(o);
  const cv::Point bl(static_cast<int>(half.anchor_inner[3].x) - 18, static_cast<int>(half.anchor_inner[3].y) + 40);
  draw_finder(half.image, bl, 3);

  MarkerConfig c;
  c.marker_quad_inset_ratio = 0.0;
  const MarkerDetection taken = detect_table_markers(half.image, c);
  ASSERT_TRUE(taken.corners) << "the fixture must fool the default search: " << taken.tag;
  EXPECT_NEAR((*taken.corners)[3].y, half.anchor_inner[3].y + 40, 2.0);

  c.marker_reject_qr_finders = true;
  c.marker_debug_enabled = true;
  testing::TempDir tmp;
  c.marker_debug_dir = path_to_utf8(tmp.path() / "dbg");
  const MarkerDetection d = detect_table_markers(half.image, c);
  EXPECT_FALSE(d.corners);
  EXPECT_EQ(d.tag, "not_enough_candidates");
  EXPECT_EQ(count_reason(d, "reject_qr_finder"), 1);
}

TEST(TableMarkers, a_printed_qr_code_beside_the_table_leaves_the_anchors) {
  // An order code below the table, as on a cut-out block photographed upside down,
  // clean and through a 200-dpi scan.
  TestHalfOptions o;
  o.thumbnail_squares = false;
  auto half = draw_test_half(o);
  const cv::Mat code = generate_qr_image(build_order_qr_payload(1201, 6), 5, 2);
  cv::Mat bgr;
  cv::cvtColor(code, bgr, cv::COLOR_RGB2BGR);
  bgr.copyTo(half.image(cv::Rect(900, static_cast<int>(half.anchor_inner[2].y) + 60, bgr.cols, bgr.rows)));

  MarkerConfig c;
  c.marker_reject_qr_finders = true;
  c.marker_debug_enabled = true;
  testing::TempDir tmp;
  c.marker_debug_dir = path_to_utf8(tmp.path() / "dbg");
  const MarkerDetection clean = detect_table_markers(half.image, c);
  ASSERT_TRUE(clean.corners) << clean.tag;
  expect_near_corners(*clean.corners, expected_corners(half, nullptr), 1.5, "clean");
  EXPECT_EQ(count_reason(clean, "reject_qr_finder"), 3);

  testing::ScanOptions so;
  so.seed = 4;
  so.dpi = 200;
  so.rotation_deg = 1.5;
  const auto sim = testing::simulate_flatbed_scan(half.image, so);
  c.marker_approx_min_px = 2.5;
  const MarkerDetection scanned = detect_table_markers(sim.image, c);
  ASSERT_TRUE(scanned.corners) << scanned.tag;
  expect_near_corners(*scanned.corners, expected_corners(half, &sim), 2.5, "scan");
  EXPECT_EQ(count_reason(scanned, "reject_qr_finder"), 3);
}

// The detection turned its one candidate quad down for `reason` (the start of
// the reason's text, which goes on with the measured values).
void expect_refused_for(const MarkerDetection& d, const std::string& reason) {
  ASSERT_EQ(d.tag, "final_roi_invalid");
  ASSERT_EQ(d.info["final_reasons"].size(), 1u) << d.info.dump();
  EXPECT_EQ(d.info["final_reasons"][0].get<std::string>().rfind(reason, 0), 0u) << d.info.dump();
}

TEST(TableMarkers, width_in_marker_sides_rejects_a_square_group_the_image_ratio_lets_through) {
  // The thumbnail group of four anchor-sized squares, 450 px wide on a 1240-px page.
  const cv::Mat page = page_with_squares({{300, 1900}, {768, 1900}, {768, 2148}, {300, 2148}}, 19);
  MarkerConfig c;
  c.marker_roi_min_width_ratio = 0.2;
  c.marker_roi_min_height_ratio = 0.025;
  c.marker_min_width_sides = 45;
  const MarkerDetection d = detect_table_markers(page, c);
  EXPECT_FALSE(d.corners);
  expect_refused_for(d, "marker_roi_too_narrow_for_markers:2");
}

TEST(TableMarkers, squares_far_smaller_than_anchors_frame_no_table) {
  // Dots 10 px across at a table's corners span 118 of their sides, the anchors
  // some sixty: with a bound on the width in sides they are turned down.
  const cv::Mat page = page_with_squares({{20, 1900}, {1200, 1900}, {1200, 2400}, {20, 2400}}, 10);
  MarkerConfig c;
  c.marker_expected_aspect = 2.36;
  c.marker_min_area_px = 16;
  c.marker_approx_min_px = 2.5;
  EXPECT_EQ(detect_table_markers(page, c).tag, "ok");
  c.marker_max_width_sides = 80;
  const MarkerDetection d = detect_table_markers(page, c);
  expect_refused_for(d, "marker_roi_too_wide_for_markers:1");
}

TEST(TableMarkers, height_in_marker_sides_stands_in_for_the_image_ratio) {
  // A row of squares 60 px apart in height (three anchor sides) under a wide
  // table's span, and a one-row table's anchors (seven sides): the image ratio
  // turned down, only the first is too short.
  MarkerConfig c;
  c.marker_expected_aspect = 9.0;
  c.marker_expected_aspect_tol = 1.5;
  c.marker_quad_inset_ratio = 0.0;
  c.marker_roi_min_height_ratio = 0.0;
  c.marker_quad_min_area_ratio = 0.001;
  c.marker_min_height_sides = 4;
  for (const int gap : {60, 133}) {
    SCOPED_TRACE(gap);
    const cv::Mat page =
        page_with_squares({{12, 1900}, {1210, 1900}, {1210, 1900 + gap + 19}, {12, 1900 + gap + 19}}, 19);
    const MarkerDetection d = detect_table_markers(page, c);
    if (gap == 133) {
      EXPECT_EQ(d.tag, "ok") << d.info.dump();
      continue;
    }
    expect_refused_for(d, "marker_roi_too_short_for_markers:3");
  }
}

TEST(TableMarkers, squares_of_unlike_size_are_no_anchor_group) {
  // Four squares at a table's corners, one of them (a letter, a mark) of another
  // size: taken as they stand, passed over when sizes must agree, whether they
  // are the only combination or the best of several.
  cv::Mat page(3508, 1240, CV_8UC3, cv::Scalar(255, 255, 255));
  const int sides[] = {19, 19, 19, 30};
  const cv::Point at[] = {{20, 1900}, {1200, 1900}, {1200, 2400}, {20, 2400}};
  for (int i = 0; i < 4; ++i) {
    cv::rectangle(page, cv::Rect(at[i].x, at[i].y, sides[i], sides[i]), cv::Scalar(0, 0, 0), cv::FILLED);
  }
  MarkerConfig c;
  c.marker_expected_aspect = 2.36;
  c.marker_quad_inset_ratio = 0.0;
  EXPECT_EQ(detect_table_markers(page, c).tag, "ok");
  c.marker_combo_size_tol = 0.2;
  EXPECT_EQ(detect_table_markers(page, c).tag, "no_good_combo");
  c.marker_combo_max_area_ratio = 1.8;
  c.marker_combo_size_tol = 0.0;
  EXPECT_EQ(detect_table_markers(page, c).tag, "no_good_combo");

  // The true anchor beside the large square: found once sizes must agree.
  cv::rectangle(page, cv::Rect(20, 2350, 19, 19), cv::Scalar(0, 0, 0), cv::FILLED);
  c.marker_combo_max_area_ratio = 0.0;
  c.marker_combo_size_tol = 0.2;
  const MarkerDetection d = detect_table_markers(page, c);
  ASSERT_TRUE(d.corners) << d.tag;
  EXPECT_NEAR((*d.corners)[3].x, 38, 1.5);
  EXPECT_NEAR((*d.corners)[3].y, 2350, 1.5);
}

TEST(TableMarkers, shipped_template_finds_a_sheet_that_fills_a_third_of_the_photo) {
  // The half at 80 % on a canvas so wide that its table spans 30 % of the width.
  const auto half = draw_test_half();
  constexpr double scale = 0.8;
  cv::Mat small;
  cv::resize(half.image, small, cv::Size(), scale, scale, cv::INTER_AREA);
  cv::Mat photo(3508, 3150, CV_8UC3, cv::Scalar(90, 95, 100));
  const cv::Point offset(1079, 351);
  small.copyTo(photo(cv::Rect(offset.x, offset.y, small.cols, small.rows)));

  const MarkerDetection by_default = detect_table_markers(photo, MarkerConfig{});
  EXPECT_FALSE(by_default.corners);

  const Json scan = shipped_scan();
  const auto corners = detect_table_corners_by_markers(photo, scan);
  ASSERT_TRUE(corners);
  PointList want;
  for (const auto& p : half.anchor_inner) {
    want.emplace_back((p.x + 0.5) * scale - 0.5 + offset.x, (p.y + 0.5) * scale - 0.5 + offset.y);
  }
  expect_near_corners(*corners, want, 2.0, "small sheet");

  // Without its anchors the sheet gives nothing: the photos' squares are no table.
  TestHalfOptions bare;
  bare.anchors = false;
  cv::resize(draw_test_half(bare).image, small, cv::Size(), scale, scale, cv::INTER_AREA);
  small.copyTo(photo(cv::Rect(offset.x, offset.y, small.cols, small.rows)));
  EXPECT_FALSE(detect_table_corners_by_markers(photo, scan));
}

}  // namespace
}  // namespace pixmerel::recognition
