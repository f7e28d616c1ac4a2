#include "worker/recognition/local_grid_refinement.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <opencv2/imgproc.hpp>

#include "common/numeric.h"
#include "worker/recognition/grid_geometry.h"

namespace pixmerel::recognition {

namespace {

// Share of a band's rows a line must cover to count as ruling there.
constexpr double MIN_LINE_COVER = 0.5;

int rounded(double v) { return static_cast<int>(num::round_half_even(v)); }

// The edges of one axis refined band by band. `lines` holds lines that run down
// its columns (the vertical line mask for column edges, the transposed horizontal
// mask for row edges); `edges` are column positions in it and `bands` row
// positions, one band between each neighbouring pair. Returns [band][edge].
std::vector<std::vector<double>> refine_axis(const cv::Mat& lines, const std::vector<double>& edges,
                                             const std::vector<double>& bands, double& largest_shift) {
  const size_t n_bands = bands.size() - 1;
  const size_t n_edges = edges.size();
  std::vector<std::vector<double>> shift(n_bands, std::vector<double>(n_edges, 0.0));
  std::vector<std::vector<char>> found(n_bands, std::vector<char>(n_edges, 0));
  const double spacing = median_spacing(edges, 1.0);
  const int radius = std::clamp(rounded(0.2 * spacing), 3, 24);
  // Neighbouring rows of a bent sheet move a line by a pixel or two; a larger step
  // is a stroke or a box beside the line, not the line.
  const double jump = std::max(3.0, 0.06 * spacing);
  const int lo = std::max(0, static_cast<int>(std::floor(edges.front())) - radius - 1);
  const int hi = std::min(lines.cols - 1, static_cast<int>(std::ceil(edges.back())) + radius + 1);
  if (lo >= hi) return shift;

  for (size_t k = 0; k < n_bands; ++k) {
    const int margin = rounded(0.15 * (bands[k + 1] - bands[k]));
    const int r0 = std::max(0, rounded(bands[k]) + margin);
    const int r1 = std::min(lines.rows - 1, rounded(bands[k + 1]) - margin);
    if (r1 - r0 < 2) continue;
    cv::Mat prof;
    cv::reduce(lines(cv::Range(r0, r1 + 1), cv::Range(lo, hi + 1)), prof, 0, cv::REDUCE_AVG, CV_64F);
    const double* p = prof.ptr<double>(0);
    auto at = [&](int x) { return (x < lo || x > hi) ? -1.0 : p[x - lo] / 255.0; };
    for (size_t i = 0; i < n_edges; ++i) {
      const double centre = edges[i];
      const int w0 = std::max(lo, rounded(centre) - radius);
      const int w1 = std::min(hi, rounded(centre) + radius);
      // The line nearest the edge, among the clear local maxima of the window.
      int best = -1;
      double best_dist = std::numeric_limits<double>::infinity();
      for (int x = w0; x <= w1; ++x) {
        const double v = at(x);
        if (v < MIN_LINE_COVER || v < at(x - 1) || v <= at(x + 1)) continue;
        const double d = std::abs(x - centre);
        if (d < best_dist || (d == best_dist && v > at(best))) {
          best = x;
          best_dist = d;
        }
      }
      if (best < 0) continue;
      // Its centre: the cover-weighted mean over the run of at least half the peak.
      const double floor_v = 0.5 * at(best);
      int a = best, b = best;
      while (a - 1 >= lo && best - (a - 1) <= radius && at(a - 1) >= floor_v) --a;
      while (b + 1 <= hi && (b + 1) - best <= radius && at(b + 1) >= floor_v) ++b;
      double sw = 0.0, sx = 0.0;
      for (int x = a; x <= b; ++x) {
        sw += at(x);
        sx += at(x) * x;
      }
      shift[k][i] = sx / sw - centre;
      found[k][i] = 1;
    }
  }

  for (size_t i = 0; i < n_edges; ++i) {
    // An isolated jump away from every found neighbour along the line is dropped.
    std::vector<char> keep(n_bands, 0);
    for (size_t k = 0; k < n_bands; ++k) {
      if (!found[k][i]) continue;
      bool near_one = false, has_neighbour = false;
      for (const size_t j : {k - 1, k + 1}) {
        if (j >= n_bands || !found[j][i]) continue;
        has_neighbour = true;
        near_one |= std::abs(shift[j][i] - shift[k][i]) <= jump;
      }
      keep[k] = !has_neighbour || near_one;
    }
    // Gaps take the shift interpolated between the kept bands round them.
    std::vector<size_t> kept;
    for (size_t k = 0; k < n_bands; ++k)
      if (keep[k]) kept.push_back(k);
    for (size_t k = 0; k < n_bands; ++k) {
      if (keep[k]) continue;
      if (kept.empty()) {
        shift[k][i] = 0.0;
        continue;
      }
      const auto after = std::lower_bound(kept.begin(), kept.end(), k);
      if (after == kept.begin()) {
        shift[k][i] = shift[*after][i];
      } else if (after == kept.end()) {
        shift[k][i] = shift[kept.back()][i];
      } else {
        const size_t b = *after, a = *(after - 1);
        const double t = static_cast<double>(k - a) / static_cast<double>(b - a);
        shift[k][i] = shift[a][i] + t * (shift[b][i] - shift[a][i]);
      }
    }
  }

  std::vector<std::vector<double>> out(n_bands, edges);
  for (size_t k = 0; k < n_bands; ++k) {
    bool ordered = true;
    for (size_t i = 0; i < n_edges; ++i) out[k][i] = edges[i] + shift[k][i];
    for (size_t i = 1; i < n_edges; ++i) ordered &= out[k][i] - out[k][i - 1] >= 0.5 * (edges[i] - edges[i - 1]);
    if (!ordered) {
      out[k] = edges;
      continue;
    }
    for (size_t i = 0; i < n_edges; ++i) largest_shift = std::max(largest_shift, std::abs(shift[k][i]));
  }
  return out;
}

}  // namespace

LocalGridEdges refine_grid_locally(const cv::Mat& ink, const std::vector<double>& x_edges,
                                   const std::vector<double>& y_edges) {
  LocalGridEdges out;
  if (ink.empty() || x_edges.size() < 2 || y_edges.size() < 2) return out;
  const double cell_w = std::max(1.0, median_spacing(x_edges, 1.0));
  const double cell_h = std::max(1.0, median_spacing(y_edges, 1.0));
  // Line masks with kernels longer than a copy box, widened across first so that
  // a slightly slanted line still holds a straight run.
  const int vk = std::max(12, rounded(0.7 * cell_h));
  const int hk = std::max(14, rounded(0.6 * cell_w));
  cv::Mat wide, tall, vmask, hmask;
  cv::dilate(ink, wide, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 1)));
  cv::morphologyEx(wide, vmask, cv::MORPH_OPEN, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(1, vk)));
  cv::dilate(ink, tall, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(1, 3)));
  cv::morphologyEx(tall, hmask, cv::MORPH_OPEN, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(hk, 1)));
  out.row_x_edges = refine_axis(vmask, x_edges, y_edges, out.largest_shift);
  out.col_y_edges = refine_axis(hmask.t(), y_edges, x_edges, out.largest_shift);
  return out;
}

}  // namespace pixmerel::recognition
