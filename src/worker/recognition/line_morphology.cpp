#include "worker/recognition/line_morphology.h"

#include <algorithm>
#include <opencv2/imgproc.hpp>
#include <vector>

namespace pixmerel::recognition {
namespace {

// Opening of every row: erosion keeps a pixel whose window [x - a, x - a + k - 1]
// holds no zero (outside the row counts as set), dilation sets a pixel whose
// window holds an eroded pixel (outside counts as unset). Prefix counts make each
// window test O(1).
void open_rows(const cv::Mat& src, cv::Mat& dst, int k) {
  const int n = src.cols;
  const int a = k / 2;
  cv::parallel_for_(cv::Range(0, src.rows), [&](const cv::Range& range) {
    std::vector<int> zeros(static_cast<size_t>(n) + 1), kept(static_cast<size_t>(n) + 1);
    std::vector<uchar> eroded(static_cast<size_t>(n));
    for (int y = range.start; y < range.end; ++y) {
      const uchar* s = src.ptr<uchar>(y);
      uchar* d = dst.ptr<uchar>(y);
      for (int x = 0; x < n; ++x) zeros[x + 1] = zeros[x] + (s[x] == 0);
      for (int x = 0; x < n; ++x) {
        const int lo = std::max(0, x - a), hi = std::min(n, x - a + k);
        eroded[x] = zeros[hi] - zeros[lo] == 0;
        kept[x + 1] = kept[x] + eroded[x];
      }
      for (int x = 0; x < n; ++x) {
        const int lo = std::max(0, x - a), hi = std::min(n, x - a + k);
        d[x] = kept[hi] - kept[lo] > 0 ? 255 : 0;
      }
    }
  });
}

}  // namespace

cv::Mat open_with_line(const cv::Mat& binary, int length, bool horizontal) {
  CV_Assert(binary.type() == CV_8UC1 && length >= 1);
  if (binary.empty()) return binary.clone();
  if (horizontal) {
    cv::Mat out(binary.size(), CV_8UC1);
    open_rows(binary, out, length);
    return out;
  }
  cv::Mat t, opened, out;
  cv::transpose(binary, t);
  opened.create(t.size(), CV_8UC1);
  open_rows(t, opened, length);
  cv::transpose(opened, out);
  return out;
}

}  // namespace pixmerel::recognition
