#pragma once
// Morphological opening of a binary (0/255) image with a one-pixel-thin line,
// in time independent of the line's length. The result equals OpenCV's
// morphologyEx(MORPH_OPEN) with a rectangular k x 1 (or 1 x k) kernel, centre
// anchor and the default border, which costs O(k) per pixel: for the long line
// kernels of table detection (a tenth or a sixth of the page) that dominates.
#include <opencv2/core.hpp>

namespace pixmerel::recognition {

// `binary` is CV_8UC1 holding 0 and 255 only; `length` >= 1.
cv::Mat open_with_line(const cv::Mat& binary, int length, bool horizontal);

}  // namespace pixmerel::recognition
