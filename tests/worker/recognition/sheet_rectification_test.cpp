/*
 * Runs rectify_sheet on simulated phone photos of one drawn A4 page and compares the result with
 * the geometry the simulator reports. Later tests call the contour scoring, the mesh maps and the
 * template reader directly, with shapes small enough to work out by hand. The page is drawn once
 * and shared by the tests, and fixed seeds keep the photos repeatable. In the disabled, rejected,
 * skipped and error cases the result must still carry an image, namely the caller's own pixels.
 */
#include "worker/recognition/sheet_rectification.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "support/recognition_pages.h"
#include "support/scan_simulation.h"

namespace pixmerel::recognition {
namespace {

const Json kEnabled = {{"sheet_dewarp", {{"enabled", true}}}};

// Drawn on the first call and kept for the whole run. A copied cv::Mat shares its pixels, so a
// test that needs a changed page must write into a Mat of its own.
const cv::Mat& a4_page() {
  static const cv::Mat page = testing::draw_test_a4_page();
  return page;
}

// Every photo is turned by 3 degrees and has the same perspective, so the sheet is never aligned
// with the frame. The sign of curl sets which way the edges bow, and zero leaves them straight.
testing::SimulatedImage photo(double curl, std::uint32_t seed, int width = 1200, int height = 1600,
                              double fill = 0.85) {
  testing::PhotoOptions o;
  o.seed = seed;
  o.width = width;
  o.height = height;
  o.paper_fill = fill;
  o.perspective = 0.05;
  o.rotation_deg = 3.0;
  o.curl_px = curl;
  return testing::simulate_phone_photo(a4_page(), o);
}

TEST(SheetRectification, default_template_is_disabled) {
  const auto sim = photo(0, 1);
  const SheetDewarpResult r = rectify_sheet(sim.image, Json::object(), Json::object());
  EXPECT_EQ(r.method, "disabled");
  EXPECT_FALSE(r.used);
  EXPECT_EQ(r.confidence, 0.0);
  ASSERT_TRUE(r.image);
  // Equal data pointers show that the input buffer itself is handed back, not a copy of it.
  EXPECT_EQ(r.image->data, sim.image.data);
  EXPECT_EQ(r.debug["reason"], "sheet_dewarp_disabled");
}

TEST(SheetRectification, photographed_bent_sheet_is_straightened) {
  // Edges bowing inward and outward; the remap must bring page points back onto
  // the page's own grid, scaled to the target size.
  for (const double curl : {-22.0, 18.0}) {
    // Both curls use the same seed, so only the bend differs between the two passes.
    const auto sim = photo(curl, 3);
    const SheetDewarpResult r = rectify_sheet(sim.image, kEnabled, Json::object());
    ASSERT_EQ(r.method, "boundary_mesh") << curl << " " << r.debug.dump();
    EXPECT_TRUE(r.used);
    EXPECT_FALSE(r.used_fallback);
    EXPECT_GE(r.confidence, 0.6);
    // The count is asserted first because the loop indexes the corners. They are x, y pairs in
    // photo pixels, in the order of the simulator's paper_corners.
    ASSERT_EQ(r.corners.size(), 4u);
    for (int i = 0; i < 4; ++i) {
      EXPECT_NEAR(r.corners[i].first, sim.paper_corners[i].x, 12.0) << curl << " corner " << i;
      EXPECT_NEAR(r.corners[i].second, sim.paper_corners[i].y, 12.0) << curl << " corner " << i;
    }
    ASSERT_TRUE(r.image);
    const cv::Size size = r.image->size();
    EXPECT_EQ(r.debug["target_size"], Json::array({size.width, size.height}));
    EXPECT_EQ(size, cv::Size(1131, 1600));  // 2480 x 3508 scaled to the photo's 1600 px
    // The table's top edge (y = 1636 on the page) runs straight across the sheet.
    cv::Mat grey;
    cv::cvtColor(*r.image, grey, cv::COLOR_BGR2GRAY);
    // Page units are scaled to the last pixel index, 1599 rows and 1130 columns. The table edge at
    // 1636 thus lands at 745.7, cut to row 745, and page x 300 lands in column 136.
    const double sy = (size.height - 1) / 3508.0, sx = (size.width - 1) / 2480.0;
    for (const double page_x : {300.0, 700.0, 1240.0 + 300.0, 1240.0 + 900.0}) {
      const int x = static_cast<int>(page_x * sx);
      const int y0 = static_cast<int>(1636 * sy);
      // 256 is above any 8-bit value, so the first row examined always sets darkest. The strict
      // comparison then keeps the uppermost of equally dark rows.
      int darkest = -1, value = 256;
      // The window reaches 15 rows each way although only 6 are tolerated, so a line that is
      // moderately out of place is reported with its real offset.
      for (int y = y0 - 15; y <= y0 + 15; ++y) {
        if (grey.at<uchar>(y, x) < value) value = grey.at<uchar>(y, x), darkest = y;
      }
      EXPECT_NEAR(darkest, y0, 6) << "curl " << curl << " x " << page_x;
    }
    // And the paper reaches every border of the output (no background wedge left).
    const int band = 3;
    // The strips stop 100 px short of the output's corners, so this checks the run of each edge
    // and leaves the corners themselves out.
    for (const cv::Rect edge :
         {cv::Rect(100, 0, size.width - 200, band), cv::Rect(100, size.height - band, size.width - 200, band),
          cv::Rect(0, 100, band, size.height - 200), cv::Rect(size.width - band, 100, band, size.height - 200)}) {
      EXPECT_GT(cv::mean(grey(edge))[0], 150.0) << "curl " << curl << " edge " << edge;
    }
  }
}

TEST(SheetRectification, small_bright_region_is_rejected) {
  // The paper covers well under the minimum area ratio: chosen anyway, but with a
  // rejection score, so the confidence stays at or below 0.55.
  const auto sim = photo(0, 4, 1200, 1600, 0.45);
  const SheetDewarpResult r = rectify_sheet(sim.image, kEnabled, Json::object());
  EXPECT_EQ(r.method, "rejected");
  EXPECT_FALSE(r.used);
  EXPECT_LE(r.confidence, 0.55 + 1e-9);
  // A confidence above zero tells a sheet that was found and turned down from no sheet at all,
  // which reports exactly 0.0.
  EXPECT_GT(r.confidence, 0.0);
  EXPECT_EQ(r.debug["reason"], "sheet_confidence_low");
  EXPECT_EQ(r.debug["detect"]["reason"], "area_small");
  // Corners and contour stay in the result after a rejection, although the image is left as it
  // was.
  EXPECT_EQ(r.corners.size(), 4u);
  EXPECT_TRUE(r.contour);
  ASSERT_TRUE(r.image);
  EXPECT_EQ(r.image->data, sim.image.data);
}

TEST(SheetRectification, landscape_sheet_target_sizes) {
  cv::Mat landscape;
  // The rotation writes to a separate Mat, which leaves the shared page upright for the other
  // tests.
  cv::rotate(a4_page(), landscape, cv::ROTATE_90_CLOCKWISE);
  struct Case {
    int width, height;
    std::vector<int> target;
  };
  // The target does not simply keep the sheet's proportions: 3508 x 2480 scaled to 1600 wide would
  // be 1131 high, yet 1200 is expected. For the 800 x 600 photo the target is larger than the
  // photo and upright.
  for (const Case& c : {Case{1600, 1200, {1600, 1200}}, Case{800, 600, {900, 1200}}}) {
    testing::PhotoOptions o;
    o.seed = 9;
    o.width = c.width;
    o.height = c.height;
    o.paper_fill = 0.85;
    o.perspective = 0.03;
    o.light_falloff = 0.1;
    o.shadow_strength = 0.1;
    const auto sim = testing::simulate_phone_photo(landscape, o);
    const SheetDewarpResult r = rectify_sheet(sim.image, kEnabled, Json::object());
    ASSERT_EQ(r.method, "boundary_mesh") << r.debug.dump();
    EXPECT_EQ(r.debug["target_size"], Json(c.target)) << c.width;
  }
}

TEST(SheetRectification, failures_are_reported_in_the_result) {
  struct Case {
    const char* name;
    cv::Mat image;
    const char* method;
  };
  // The single-channel and the empty image must end as errors. The black one has a usable format
  // but holds no paper, so it counts as skipped.
  const Case cases[] = {
      {"grey", cv::Mat(400, 300, CV_8UC1, cv::Scalar(200)), "error"},
      {"empty", cv::Mat(), "error"},
      {"black", cv::Mat(400, 300, CV_8UC3, cv::Scalar(0, 0, 0)), "skipped"},
  };
  for (const Case& c : cases) {
    // Declared outside the macro so that the result outlives the no-throw check. For the empty
    // image both data pointers compared below are null, while r.image itself must still be set.
    SheetDewarpResult r;
    ASSERT_NO_THROW(r = rectify_sheet(c.image, kEnabled, Json::object())) << c.name;
    EXPECT_EQ(r.method, c.method) << c.name << " " << r.debug.dump();
    EXPECT_EQ(r.confidence, 0.0) << c.name;
    EXPECT_FALSE(r.used);
    ASSERT_TRUE(r.image);
    EXPECT_EQ(r.image->data, c.image.data) << c.name;
    if (std::string(c.method) == "error") {
      EXPECT_EQ(r.debug["reason"], "sheet_dewarp_exception");
      EXPECT_FALSE(r.debug["error"].get<std::string>().empty());
    } else {
      EXPECT_EQ(r.debug["reason"], "sheet_contour_not_found");
      EXPECT_EQ(r.debug["source"], "none");
    }
  }
  // Odd images that must simply not throw.
  for (const cv::Mat& img :
       {cv::Mat(1, 1, CV_8UC3, cv::Scalar(0, 0, 0)), cv::Mat(20, 20000, CV_8UC3, cv::Scalar(255, 255, 255)),
        cv::Mat(20000, 20, CV_8UC3, cv::Scalar(128, 128, 128)),
        cv::Mat(300, 200, CV_16UC3, cv::Scalar(60000, 60000, 60000)),
        cv::Mat(400, 300, CV_8UC4, cv::Scalar(255, 255, 255, 255))}) {
    EXPECT_NO_THROW(rectify_sheet(img, kEnabled, Json::object())) << img.size();
  }
}

TEST(SheetRectification, paper_filling_the_frame_loses_border_penalty) {
  const cv::Size size(600, 800);
  // Contour points are pixel positions, so the full frame ends at 599 and 799 and encloses 599 x
  // 799, slightly less than the image area.
  const std::vector<cv::Point> frame = {{0, 0}, {599, 0}, {599, 799}, {0, 799}};
  const auto [score, info] = paper_contour_score(frame, size, SheetDewarpConfig{});
  EXPECT_EQ(info["border_hits"], 4);
  // 4 x area ratio + 1.5 x solidity - 1.6 x aspect penalty - 0.5 for the borders.
  const double area_ratio = 599.0 * 799.0 / (600.0 * 800.0);
  // The logarithm makes a sheet too tall by some factor cost as much as one too wide by it. Here
  // the penalty is about 0.059, which gives a total score near 4.89.
  const double aspect_pen = std::abs(std::log((799.0 / 599.0) / (1.0 / 0.707)));
  EXPECT_NEAR(score, 4.0 * area_ratio + 1.5 - 1.6 * aspect_pen - 0.5, 1e-9);

  // An area of 100 out of 480000 pixels is far too small and gets the fixed score -1e9. Two points
  // enclose nothing and are reported as empty instead.
  const auto small = paper_contour_score({{0, 0}, {10, 0}, {10, 10}, {0, 10}}, size, SheetDewarpConfig{});
  EXPECT_EQ(small.first, -1e9);
  EXPECT_EQ(small.second["reason"], "area_small");
  const auto empty = paper_contour_score({{5, 5}, {6, 6}}, size, SheetDewarpConfig{});
  EXPECT_EQ(empty.second["reason"], "empty");
}

TEST(SheetRectification, straight_mask_edges_leave_the_image_unchanged) {
  // The maps hold, for each output pixel, the source position to read. A mask that fills the image
  // has its edges on the borders, so each pixel must map to itself.
  cv::Mat mask(300, 200, CV_8UC1, cv::Scalar(255));
  const BoundaryMesh straight = boundary_mesh_maps(mask);
  EXPECT_EQ(straight.valid_col_ratio, 1.0);
  EXPECT_EQ(straight.valid_row_ratio, 1.0);
  for (const cv::Point p : {cv::Point(0, 0), cv::Point(199, 299), cv::Point(57, 133), cv::Point(199, 0)}) {
    EXPECT_NEAR(straight.map_x.at<float>(p), p.x, 1e-3) << p;
    EXPECT_NEAR(straight.map_y.at<float>(p), p.y, 1e-3) << p;
  }

  // The top edge sags by up to 20 px in the middle: the output's top row samples
  // along the sagging edge while the corners stay put.
  mask.setTo(0);
  std::vector<cv::Point> outline;
  // The cast cuts the peak near x = 100 from just under 20 to 19, one reason the checks on the sag
  // allow 1.5 px.
  for (int x = 0; x < 200; ++x) {
    outline.emplace_back(x, static_cast<int>(20.0 * std::sin(3.14159265358979 * x / 199.0)));
  }
  outline.emplace_back(199, 299);
  outline.emplace_back(0, 299);
  cv::fillPoly(mask, std::vector<std::vector<cv::Point>>{outline}, cv::Scalar(255));
  const BoundaryMesh bowed = boundary_mesh_maps(mask);
  EXPECT_NEAR(bowed.map_y.at<float>(0, 100), 20.0, 1.5);
  EXPECT_NEAR(bowed.map_y.at<float>(0, 0), 0.0, 1.5);
  EXPECT_NEAR(bowed.map_y.at<float>(299, 100), 299.0, 1e-3);        // bottom edge straight
  // The shift fades linearly from the top edge to the bottom one: 20 x (1 - 150/299) is about 10.
  EXPECT_NEAR(bowed.map_y.at<float>(150, 100), 150.0 + 10.0, 1.5);  // half the sag mid-way down
}

TEST(SheetRectification, configuration_is_read_from_the_template) {
  // The switch is given as text and must still be read as true. The tile grid of 1 is raised to 2,
  // and keys left out, such as height_mm, keep their defaults.
  const Json tmpl = {{"sheet_dewarp", {{"enabled", "true"}, {"min_confidence", 0.9}, {"clahe_tile_grid", 1}}},
                     {"sheet", {{"dpi", 150}, {"width_mm", 105}}}};
  const SheetDewarpConfig c = SheetDewarpConfig::from_template(tmpl);
  EXPECT_TRUE(c.enabled);
  EXPECT_EQ(c.min_confidence, 0.9);
  EXPECT_EQ(c.clahe_tile_grid, 2);
  EXPECT_EQ(c.dpi, 150.0);
  EXPECT_EQ(c.width_mm, 105.0);
  EXPECT_EQ(c.height_mm, 297.0);
  EXPECT_EQ(c.mask_l_min, 155);
}

}  // namespace
}  // namespace pixmerel::recognition
