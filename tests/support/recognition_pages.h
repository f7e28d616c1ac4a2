#pragma once
// Simple control-sheet halves drawn with OpenCV for the page-location tests: the
// geometry of the printed order half (photo slots, QR box, table frame, copy boxes,
// anchor squares) without its fonts, so the tests do not depend on the sheet code.
#include <array>
#include <cstdint>
#include <opencv2/core.hpp>

namespace pixmerel::testing {

struct TestHalfOptions {
  int frames = 6;                 // frame columns
  int rows = 7;                   // product rows
  bool anchors = true;            // draw the four anchor squares
  bool anchor_bl = true;          // draw the bottom-left one (false: only three anchors)
  bool thumbnail_squares = true;  // dark squares inside the photos, some of them below 35 % of the height
  bool table_frame = true;        // draw the table's outline and rules
  std::uint32_t seed = 7;
};

// One drawn order half at 300 dpi (1240 x 3508, BGR).
struct TestHalf {
  cv::Mat image;
  cv::Rect table;                           // table frame, inclusive of its 4-px outline
  std::array<cv::Point2d, 4> anchor_inner;  // inner anchor corners TL, TR, BR, BL (pixel centres)
};

TestHalf draw_test_half(const TestHalfOptions& options = {});

// A whole A4 page (2480 x 3508) of two such halves with the cutting line between.
cv::Mat draw_test_a4_page(const TestHalfOptions& options = {});

// The inner anchor corners moved `ratio` of the way towards their centroid.
std::array<cv::Point2d, 4> inset_towards_centre(const std::array<cv::Point2d, 4>& quad, double ratio);

}  // namespace pixmerel::testing
