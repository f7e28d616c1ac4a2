// The scan and photo simulators are test infrastructure for the recognition
// tests; these checks make sure their ground truth (where a page point lands) holds.
#include "support/scan_simulation.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

namespace pixmerel::testing {
namespace {

// A white page with one black square at a known place.
cv::Mat page_with_square(cv::Point2d centre) {
  // cv::Mat takes rows first, so the page is 700 wide and 1000 high.
  cv::Mat page(1000, 700, CV_8UC3, cv::Scalar(255, 255, 255));
  // The square reaches 15 pixels each way from the centre, 31 in all, so a mapping error of a few
  // pixels still lands on black.
  cv::rectangle(page, cv::Rect(static_cast<int>(centre.x) - 15, static_cast<int>(centre.y) - 15, 31, 31),
                cv::Scalar(0, 0, 0), cv::FILLED);
  return page;
}

int grey_at(const cv::Mat& img, cv::Point2d p) {
  cv::Mat g;
  cv::cvtColor(img, g, cv::COLOR_BGR2GRAY);
  // Rounds to the nearest pixel. The point must fall inside the image, as at() does not check
  // bounds in release builds.
  return g.at<uchar>(cv::Point(static_cast<int>(std::lround(p.x)), static_cast<int>(std::lround(p.y))));
}

TEST(ScanSimulation, flatbed_scan_maps_page_points_and_is_deterministic) {
  const cv::Point2d square(500, 800);
  const cv::Mat page = page_with_square(square);
  struct Case {
    double dpi, rotation, perspective;
  };
  for (const Case c : {Case{300, 0, 0}, Case{150, 3, 0.01}, Case{200, -4, 0.02}}) {
    ScanOptions o;
    o.seed = 11;
    o.dpi = c.dpi;
    o.rotation_deg = c.rotation;
    o.perspective = c.perspective;
    const SimulatedImage a = simulate_flatbed_scan(page, o);
    const SimulatedImage b = simulate_flatbed_scan(page, o);
    ASSERT_EQ(a.image.type(), CV_8UC3);
    // The infinity norm is the largest single difference, so zero means that two runs with the
    // same options agree in every pixel.
    EXPECT_EQ(cv::norm(a.image, b.image, cv::NORM_INF), 0.0);
    EXPECT_LT(grey_at(a.image, map_page_point(a, square)), 80) << c.dpi;
    EXPECT_GT(grey_at(a.image, map_page_point(a, {100, 100})), 200) << c.dpi;
    EXPECT_LT(grey_at(a.image, {5, 5}), 80) << "dark background around the paper";
  }
}

TEST(ScanSimulation, phone_photo_bows_edges_and_keeps_corners) {
  const cv::Point2d square(350, 500);
  const cv::Mat page = page_with_square(square);
  PhotoOptions o;
  o.seed = 5;
  o.width = 900;
  o.height = 1200;
  o.curl_px = 20;
  // Falloff and shadow are turned off so that the brightness limits below test only geometry.
  o.light_falloff = 0.0;
  o.shadow_strength = 0.0;
  const SimulatedImage sim = simulate_phone_photo(page, o);
  ASSERT_EQ(sim.image.size(), cv::Size(900, 1200));
  EXPECT_LT(grey_at(sim.image, map_page_point(sim, square)), 80);
  for (int i = 0; i < 4; ++i) {
    // Page corners clockwise from the top left, the order in which paper_corners holds them.
    const cv::Point2d corner = i == 0   ? cv::Point2d(0, 0)
                               : i == 1 ? cv::Point2d(700, 0)
                               : i == 2 ? cv::Point2d(700, 1000)
                                        : cv::Point2d(0, 1000);
    EXPECT_LT(cv::norm(map_page_point(sim, corner) - sim.paper_corners[i]), 1e-3);
  }
  // The top edge's middle bulges outward beyond the chord between its corners.
  const cv::Point2d mid = map_page_point(sim, {350, 0});
  const cv::Point2d chord = (sim.paper_corners[0] + sim.paper_corners[1]) * 0.5;
  // Image y grows downward, so a positive difference means the edge's middle lies above the chord,
  // here by more than half of the 20-pixel curl.
  EXPECT_GT(chord.y - mid.y, 10.0);
  EXPECT_GT(grey_at(sim.image, map_page_point(sim, {350, 8})), 150) << "paper reaches the bowed edge";
}

}  // namespace
}  // namespace pixmerel::testing
