/*
 * Compares open_with_line with OpenCV's own opening, pixel by pixel, on random images, for several
 * line lengths in both directions.
 */
#include "worker/recognition/line_morphology.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

namespace pixmerel::recognition {
namespace {

TEST(LineMorphology, equals_opencv_opening_with_a_line_kernel) {
  // The fixed seed repeats the same images on every run.
  cv::RNG rng(17);
  for (const cv::Size size : {cv::Size(1, 1), cv::Size(7, 3), cv::Size(120, 90), cv::Size(333, 41)}) {
    cv::Mat binary(size, CV_8UC1);
    // Runs of ink of varied length, plus noise, so short and long kernels both matter.
    rng.fill(binary, cv::RNG::UNIFORM, 0, 100);
    cv::Mat dense;
    cv::GaussianBlur(binary, dense, cv::Size(5, 5), 0);
    cv::threshold(dense, binary, 48, 255, cv::THRESH_BINARY);
    // Length 1 must change nothing, while 1000 is longer than any side here and tests a line
    // running past both borders.
    for (const int k : {1, 2, 3, 4, 9, 30, 200, 1000}) {
      for (const bool horizontal : {true, false}) {
        cv::Mat want;
        cv::morphologyEx(binary, want, cv::MORPH_OPEN,
                         cv::getStructuringElement(cv::MORPH_RECT, horizontal ? cv::Size(k, 1) : cv::Size(1, k)));
        const cv::Mat got = open_with_line(binary, k, horizontal);
        // NORM_INF is the largest single difference, so zero means identical images.
        ASSERT_EQ(cv::norm(want, got, cv::NORM_INF), 0.0) << size << " k " << k << " h " << horizontal;
      }
    }
  }
}

}  // namespace
}  // namespace pixmerel::recognition
