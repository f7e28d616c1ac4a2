#include "worker/recognition/ruling_check.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "common/json_values.h"
#include "common/numeric.h"
#include "worker/recognition/grid_geometry.h"
#include "worker/recognition/mark_reading.h"

namespace pixmerel::recognition {

namespace {

// Ruling ink: clearly darker than the paper round it (paper reads 255 after
// flattening), or, where a low-resolution scan has blurred a thin line into a
// light grey one, at least this much darker than the paper on both sides of it.
constexpr int RULING_MAX_GREY = 215;
constexpr double RULING_MIN_CONTRAST = 12.0;

// `lines` lists of `each` edges under `key`, or nothing when the grid has no such
// list or its shape does not match the grid.
std::vector<std::vector<double>> local_edges(const Json& grid, const char* key, size_t lines, size_t each) {
  const Json& all = jv::member(grid, key);
  if (!all.is_array() || all.size() != lines) return {};
  std::vector<std::vector<double>> out;
  for (const auto& line : all) {
    if (!line.is_array() || line.size() != each) return {};
    std::vector<double> edges;
    for (const auto& v : line) edges.push_back(jv::read_real(v, 0.0));
    out.push_back(std::move(edges));
  }
  return out;
}

// Where a normalised table shows ruling: samples along a line segment, and those
// at which a ruling line lies within a few pixels across it.
struct RulingProbe {
  struct Tally {
    long seen = 0, inked = 0;
    double share() const { return seen == 0 ? 1.0 : static_cast<double>(inked) / seen; }
  };

  RulingProbe(const cv::Mat& normalized, const std::vector<double>& xs, const std::vector<double>& ys, int along)
      : flat(flatten_illumination(to_grey(normalized), 61)),
        rx(std::max(2, static_cast<int>(std::lround(std::max(1.0, median_spacing(xs, 1.0)) * 0.04)))),
        ry(std::max(2, static_cast<int>(std::lround(std::max(1.0, median_spacing(ys, 1.0)) * 0.06)))),
        along_px(std::max(0, along)),
        bounds(0, 0, flat.cols, flat.rows) {}

  void sample(Tally& t, bool vertical, double at, double from, double to) const {
    const int a0 = static_cast<int>(std::ceil(from)) + 3;
    const int a1 = static_cast<int>(std::floor(to)) - 3;
    const int c = static_cast<int>(std::lround(at));
    for (int a = a0; a <= a1; a += 2) {
      ++t.seen;
      t.inked += inked(vertical, c, a);
    }
  }

  // The same for a thin line: only samples where a line darker than the paper
  // on both sides of it lies (a stroke across the line, such as a copy box's
  // side, has ink beside the line too); with `clear`, the samples at positions
  // `is_clear` accepts are tallied there as well.
  void sample_thin(Tally& t, Tally& clear, bool vertical, double at, double from, double to,
                   const std::function<bool(int)>& is_clear) const {
    const int a0 = static_cast<int>(std::ceil(from)) + 3;
    const int a1 = static_cast<int>(std::floor(to)) - 3;
    const int c = static_cast<int>(std::lround(at));
    for (int a = a0; a <= a1; a += 2) {
      const bool in = inked(vertical, c, a, true);
      ++t.seen;
      t.inked += in;
      if (is_clear(a)) {
        ++clear.seen;
        clear.inked += in;
      }
    }
  }

  bool inked(bool vertical, int c, int a, bool line_only = false) const {
    const int g = along_px;
    const cv::Rect probe =
        vertical ? cv::Rect(c - rx, a - g, 2 * rx + 1, 1 + 2 * g) : cv::Rect(a - g, c - ry, 1 + 2 * g, 2 * ry + 1);
    const cv::Rect r = probe & bounds;
    if (r.area() <= 0) return false;
    double lo = 255;
    cv::minMaxLoc(flat(r), &lo);
    if (lo <= RULING_MAX_GREY && !line_only) return true;
    const int f = vertical ? rx + 2 : ry + 2;
    const cv::Rect before = (vertical ? cv::Rect(c - rx - f, a, f, 1) : cv::Rect(a, c - ry - f, 1, f)) & bounds;
    const cv::Rect after = (vertical ? cv::Rect(c + rx + 1, a, f, 1) : cv::Rect(a, c + ry + 1, 1, f)) & bounds;
    if (before.area() <= 0 || after.area() <= 0) return false;
    const double side_a = cv::mean(flat(before))[0], side_b = cv::mean(flat(after))[0];
    // A thin line may run along the edge of a shaded band: it stands out from
    // the band less than from the paper.
    if (line_only) {
      return std::min(side_a, side_b) - lo >= RULING_MIN_CONTRAST / 2 &&
             (side_a + side_b) / 2 - lo >= RULING_MIN_CONTRAST;
    }
    return std::min(side_a, side_b) - lo >= RULING_MIN_CONTRAST;
  }

  cv::Mat flat;
  int rx, ry, along_px;
  cv::Rect bounds;
};

// The stretches of a cell's side along which a line of the table shows nothing
// else: beside the copy boxes (their printed outlines a few base pixels round the
// boxes read) and clear of the crossing lines at the cell's ends.
class ClearStretches {
 public:
  ClearStretches(const Json& grid, const Json& mark_boxes, bool vertical, int crossing_px)
      : base_(base_size(grid, vertical)), crossing_px_(crossing_px) {
    if (!mark_boxes.is_array()) return;
    for (const auto& b : mark_boxes) {
      const double at = jv::read_real(b, vertical ? "y" : "x", 0.0);
      const double size = jv::read_real(b, vertical ? "h" : "w", 0.0);
      boxes_.emplace_back(at - kOutlinePx, at + size + kOutlinePx);
    }
  }

  // Whether position `a` along a line crossed at `across` is clear.
  bool clear(int a, const std::vector<double>& across) const {
    const auto next = std::upper_bound(across.begin(), across.end(), static_cast<double>(a));
    if (next == across.begin() || next == across.end()) return false;
    const double from = *(next - 1), to = *next;
    if (a < from + crossing_px_ || a > to - crossing_px_) return false;
    const double in_cell = (a - from) * base_ / std::max(1.0, to - from);
    return std::none_of(boxes_.begin(), boxes_.end(),
                        [&](const auto& b) { return in_cell >= b.first && in_cell <= b.second; });
  }

 private:
  static constexpr double kOutlinePx = 4.0;

  // The cell size the boxes are given in, as the mark reading scales them.
  static double base_size(const Json& grid, bool vertical) {
    const Json& base = jv::member(grid, vertical ? "base_cell_height" : "base_cell_width");
    if (base.is_number() && base.get<double>() > 0.0) return base.get<double>();
    const Json& own = jv::member(grid, vertical ? "cell_height" : "cell_width");
    return own.is_number() && own.get<double>() > 0.0 ? own.get<double>() : 1.0;
  }

  double base_;
  int crossing_px_;
  std::vector<std::pair<double, double>> boxes_;
};

}  // namespace

double grid_ruling_fit(const cv::Mat& normalized, const Json& grid, double line_min_share, int along_px,
                       const ThinRuling& thin) {
  if (normalized.empty() || !grid.is_object()) return 1.0;
  const std::vector<double> xs = grid_edges(grid, true);
  const std::vector<double> ys = grid_edges(grid, false);
  if (xs.size() < 2 || ys.size() < 2) return 1.0;
  const RulingProbe probe(normalized, xs, ys, along_px);
  using Tally = RulingProbe::Tally;
  // Only the row lines are printed thin (a shaded row's band covers half of the
  // line above it); the column lines stay whole.
  const ClearStretches clear_y(grid, thin.mark_boxes, false, probe.rx + 2);
  auto sample = [&](Tally& t, Tally& as_thin, Tally& clear, bool vertical, double at, const std::vector<double>& across,
                    double from, double to) {
    probe.sample(t, vertical, at, from, to);
    if (thin.min_share <= 0.0 || vertical) return;
    probe.sample_thin(as_thin, clear, vertical, at, from, to, [&](int a) { return clear_y.clear(a, across); });
  };
  // A line's share, or none when it is too broken to be a ruling line: a row of
  // copy-box outlines across the cells shows ink along about half its length.
  // A thin line broken by the photo's pixels counts whole.
  auto share = [&](const Tally& t, const Tally& as_thin, const Tally& clear) {
    const double s = t.share();
    if (s >= line_min_share) return s;
    const bool thin_line =
        as_thin.seen > 0 && clear.seen > 0 && as_thin.share() >= thin.min_share && clear.share() >= thin.min_share;
    return thin_line ? 1.0 : 0.0;
  };

  // A grid refined row by row (column by column) is judged where each of its
  // rows (columns) puts its edges.
  const auto row_x = local_edges(grid, "row_x_edges", ys.size() - 1, xs.size());
  const auto col_y = local_edges(grid, "col_y_edges", xs.size() - 1, ys.size());
  // The mean share over one axis's edges; `local`, when there, gives each row's
  // (column's) own positions of them.
  // The frame is where the ruling lies beyond a last column that stops short of it.
  const double beyond = frame_beyond_last_edge(grid, xs);
  auto axis_fit = [&](bool vertical, const std::vector<double>& edges, const std::vector<double>& across,
                      const std::vector<std::vector<double>>& local) {
    double total = 0.0;
    for (size_t j = 0; j < edges.size(); ++j) {
      Tally t, as_thin, clear;
      const double shift = vertical && j + 1 == edges.size() ? beyond : 0.0;
      if (local.empty()) {
        sample(t, as_thin, clear, vertical, edges[j] + shift, across, across.front(), across.back());
      } else {
        for (size_t k = 0; k + 1 < across.size(); ++k) {
          sample(t, as_thin, clear, vertical, local[k][j] + shift, across, across[k], across[k + 1]);
        }
      }
      total += share(t, as_thin, clear);
    }
    return total / static_cast<double>(edges.size());
  };
  // Each axis on its own: a grid with one column too many must not pass on the
  // strength of a tall table's many well-placed rows.
  return std::min(axis_fit(true, xs, ys, row_x), axis_fit(false, ys, xs, col_y));
}

Json moved_grid(const Json& grid, double cells_x, double cells_y) {
  std::vector<double> xs = grid_edges(grid, true), ys = grid_edges(grid, false);
  Json out = grid;
  if (xs.size() < 2 || ys.size() < 2) return out;
  const double dx = cells_x * (xs.back() - xs.front()) / static_cast<double>(xs.size() - 1);
  const double dy = cells_y * (ys.back() - ys.front()) / static_cast<double>(ys.size() - 1);
  for (double& x : xs) x += dx;
  for (double& y : ys) y += dy;
  out.erase("row_x_edges");
  out.erase("col_y_edges");
  out["x_edges"] = xs;
  out["y_edges"] = ys;
  return out;
}

std::vector<std::vector<bool>> cells_on_ruling(const cv::Mat& normalized, const Json& grid, bool row_lines,
                                               double side_min_share, int along_px) {
  const std::vector<double> xs = grid_edges(grid, true);
  const std::vector<double> ys = grid_edges(grid, false);
  if (normalized.empty() || xs.size() < 2 || ys.size() < 2) return {};
  const RulingProbe probe(normalized, xs, ys, along_px);
  const auto row_x = local_edges(grid, "row_x_edges", ys.size() - 1, xs.size());
  const auto col_y = local_edges(grid, "col_y_edges", xs.size() - 1, ys.size());
  // The frame is where the ruling lies beyond a last column that stops short of it.
  const double beyond = frame_beyond_last_edge(grid, xs);
  auto x_at = [&](size_t r, size_t c) {
    return (row_x.empty() ? xs[c] : row_x[r][c]) + (c + 1 == xs.size() ? beyond : 0.0);
  };
  auto y_at = [&](size_t r, size_t c) { return col_y.empty() ? ys[r] : col_y[c][r]; };
  auto on = [&](bool vertical, double at, double from, double to) {
    RulingProbe::Tally t;
    probe.sample(t, vertical, at, from, to);
    return t.share() >= side_min_share;
  };
  const size_t rows = ys.size() - 1, cols = xs.size() - 1;
  // Each side judged once: vertical[r][i] is edge i of row r, horizontal[j][c]
  // edge j of column c.
  std::vector<std::vector<bool>> vertical(rows, std::vector<bool>(cols + 1)), horizontal(rows + 1);
  for (size_t r = 0; r < rows; ++r)
    for (size_t i = 0; i <= cols; ++i) vertical[r][i] = on(true, x_at(r, i), ys[r], ys[r + 1]);
  for (size_t j = 0; j <= rows; ++j) {
    horizontal[j].assign(cols, true);
    if (!row_lines) continue;
    for (size_t c = 0; c < cols; ++c) horizontal[j][c] = on(false, y_at(j, c), xs[c], xs[c + 1]);
  }
  std::vector<std::vector<bool>> out(rows, std::vector<bool>(cols));
  for (size_t r = 0; r < rows; ++r)
    for (size_t c = 0; c < cols; ++c)
      out[r][c] = vertical[r][c] && vertical[r][c + 1] && horizontal[r][c] && horizontal[r + 1][c];
  return out;
}

std::vector<std::vector<bool>> cells_with_ink_on_sides(const cv::Mat& normalized, const Json& grid,
                                                       double min_darker) {
  const std::vector<double> xs = grid_edges(grid, true);
  const std::vector<double> ys = grid_edges(grid, false);
  if (normalized.empty() || xs.size() < 2 || ys.size() < 2) return {};
  const cv::Mat flat = flatten_illumination(to_grey(normalized), 61);
  const cv::Rect bounds(0, 0, flat.cols, flat.rows);
  const int half = std::max(2, static_cast<int>(std::lround(std::max(1.0, median_spacing(xs, 1.0)) * 0.04)));
  const auto row_x = local_edges(grid, "row_x_edges", ys.size() - 1, xs.size());
  const double beyond = frame_beyond_last_edge(grid, xs);
  const size_t rows = ys.size() - 1, cols = xs.size() - 1;
  std::vector<std::vector<bool>> out(rows, std::vector<bool>(cols, false));
  for (size_t r = 0; r < rows; ++r) {
    const double h = ys[r + 1] - ys[r];
    const int y0 = static_cast<int>(std::lround(ys[r] + 0.2 * h)), y1 = static_cast<int>(std::lround(ys[r + 1] - 0.2 * h));
    std::vector<double> side(cols + 1, 255.0);
    for (size_t i = 0; i <= cols; ++i) {
      const double x = (row_x.empty() ? xs[i] : row_x[r][i]) + (i == cols ? beyond : 0.0);
      const int c = static_cast<int>(std::lround(x));
      const cv::Rect band = cv::Rect(c - half, y0, 2 * half + 1, std::max(1, y1 - y0)) & bounds;
      if (band.area() > 0) side[i] = cv::mean(flat(band))[0];
    }
    const double usual = num::median(side);
    for (size_t i = 0; i <= cols; ++i) {
      if (usual - side[i] < min_darker) continue;
      if (i > 0) out[r][i - 1] = true;
      if (i < cols) out[r][i] = true;
    }
  }
  return out;
}

}  // namespace pixmerel::recognition
