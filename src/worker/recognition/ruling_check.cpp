#include "worker/recognition/ruling_check.h"

#include <algorithm>
#include <cmath>

#include "worker/recognition/grid_geometry.h"
#include "worker/recognition/mark_reading.h"

namespace pixmerel::recognition {

namespace {

// Ruling ink: clearly darker than the paper round it (paper reads 255 after
// flattening), or, where a low-resolution scan has blurred a thin line into a
// light grey one, at least this much darker than the paper on both sides of it.
constexpr int RULING_MAX_GREY = 215;
constexpr double RULING_MIN_CONTRAST = 12.0;

}  // namespace

double grid_ruling_fit(const cv::Mat& normalized, const Json& grid) {
  if (normalized.empty() || !grid.is_object()) return 1.0;
  const std::vector<double> xs = grid_edges(grid, true);
  const std::vector<double> ys = grid_edges(grid, false);
  if (xs.size() < 2 || ys.size() < 2) return 1.0;
  const cv::Mat flat = flatten_illumination(to_grey(normalized), 61);
  const double cell_w = std::max(1.0, median_spacing(xs, 1.0));
  const double cell_h = std::max(1.0, median_spacing(ys, 1.0));
  const int rx = std::max(2, static_cast<int>(std::lround(cell_w * 0.04)));
  const int ry = std::max(2, static_cast<int>(std::lround(cell_h * 0.06)));
  const cv::Rect bounds(0, 0, flat.cols, flat.rows);

  // Fraction of samples along one line at which a dark pixel lies within the tolerance across it.
  auto coverage = [&](bool vertical, double at, double from, double to) {
    int seen = 0, inked = 0;
    const int a0 = static_cast<int>(std::ceil(from)) + 3;
    const int a1 = static_cast<int>(std::floor(to)) - 3;
    const int c = static_cast<int>(std::lround(at));
    for (int a = a0; a <= a1; a += 2) {
      const cv::Rect probe = vertical ? cv::Rect(c - rx, a, 2 * rx + 1, 1) : cv::Rect(a, c - ry, 1, 2 * ry + 1);
      const cv::Rect r = probe & bounds;
      ++seen;
      if (r.area() <= 0) continue;
      double lo = 255;
      cv::minMaxLoc(flat(r), &lo);
      if (lo <= RULING_MAX_GREY) {
        ++inked;
        continue;
      }
      const int f = vertical ? rx + 2 : ry + 2;
      const cv::Rect before = (vertical ? cv::Rect(c - rx - f, a, f, 1) : cv::Rect(a, c - ry - f, 1, f)) & bounds;
      const cv::Rect after = (vertical ? cv::Rect(c + rx + 1, a, f, 1) : cv::Rect(a, c + ry + 1, 1, f)) & bounds;
      if (before.area() <= 0 || after.area() <= 0) continue;
      const double flank = std::min(cv::mean(flat(before))[0], cv::mean(flat(after))[0]);
      if (flank - lo >= RULING_MIN_CONTRAST) ++inked;
    }
    return seen == 0 ? 1.0 : static_cast<double>(inked) / seen;
  };

  double total_x = 0.0, total_y = 0.0;
  for (const double x : xs) total_x += coverage(true, x, ys.front(), ys.back());
  for (const double y : ys) total_y += coverage(false, y, xs.front(), xs.back());
  // Each axis on its own: a grid with one column too many must not pass on the
  // strength of a tall table's many well-placed rows.
  return std::min(total_x / static_cast<double>(xs.size()), total_y / static_cast<double>(ys.size()));
}

}  // namespace pixmerel::recognition
