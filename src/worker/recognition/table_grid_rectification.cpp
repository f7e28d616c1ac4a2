/*
 * Straightens a table image by following its printed lines and remapping them onto the regular
 * grid edges. rectify_table_grid reads the settings and calls trace_mesh, which turns the image
 * into line energy maps, traces a curve near each expected grid line, keeps the curves in order
 * and builds a mesh from them. The remapped image is accepted only if the mesh is valid and the
 * combined confidence is high enough. A stop on the way is an exception, which rectify_table_grid
 * turns into the fallback dewarp or an "error" result with the input image.
 */
#include "worker/recognition/table_grid_rectification.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <opencv2/imgproc.hpp>
#include <stdexcept>

#include "common/json_values.h"
#include "common/numeric.h"
#include "common/text_rules.h"
#include "worker/recognition/adaptive_threshold_strips.h"
#include "worker/recognition/grid_geometry.h"
#include "worker/recognition/mesh_remap.h"

namespace pixmerel::recognition {

// A missing key keeps the struct's own default, passed as the last argument of each read. The
// limits protect later steps: GaussianBlur and the adaptive threshold accept only odd window
// sizes, and a dilation below 1 has no kernel.
TableDewarpConfig TableDewarpConfig::from_json(const Json& j) {
  TableDewarpConfig c;
  c.enabled = cfg_bool(j, "enabled", c.enabled);
  // Trimmed and lowercased so that " Legacy " still matches the comparison in rectify_table_grid.
  c.mode = text::to_lower(text::trim(cfg_string(j, "mode", c.mode)));
  c.fallback_to_legacy = cfg_bool(j, "fallback_to_legacy", c.fallback_to_legacy);
  c.min_confidence = cfg_real(j, "min_confidence", c.min_confidence);
  c.max_residual_px = cfg_real(j, "max_residual_px", c.max_residual_px);
  c.min_line_score = cfg_real(j, "min_line_score", c.min_line_score);
  c.clahe_enabled = cfg_bool(j, "clahe_enabled", c.clahe_enabled);
  c.clahe_clip_limit = cfg_real(j, "clahe_clip_limit", c.clahe_clip_limit);
  c.clahe_tile_grid = std::max(2, cfg_int(j, "clahe_tile_grid", c.clahe_tile_grid));
  c.trace_blur_ksize = odd_at_least(cfg_int(j, "trace_blur_ksize", c.trace_blur_ksize), 3);
  c.trace_adaptive_block = odd_at_least(cfg_int(j, "trace_adaptive_block", c.trace_adaptive_block), 11);
  c.trace_adaptive_c = cfg_int(j, "trace_adaptive_c", c.trace_adaptive_c);
  c.cleanup_ksize = cfg_int(j, "cleanup_ksize", c.cleanup_ksize);
  c.horizontal_kernel_scale = cfg_real(j, "horizontal_kernel_scale", c.horizontal_kernel_scale);
  c.vertical_kernel_scale = cfg_real(j, "vertical_kernel_scale", c.vertical_kernel_scale);
  c.horizontal_dilate = std::max(1, cfg_int(j, "horizontal_dilate", c.horizontal_dilate));
  c.vertical_dilate = std::max(1, cfg_int(j, "vertical_dilate", c.vertical_dilate));
  c.line_mask_weight = cfg_real(j, "line_mask_weight", c.line_mask_weight);
  c.line_darkness_weight = cfg_real(j, "line_darkness_weight", c.line_darkness_weight);
  c.energy_blur_ksize = cfg_int(j, "energy_blur_ksize", c.energy_blur_ksize);
  c.trace_band_px = std::max(8, cfg_int(j, "trace_band_px", c.trace_band_px));
  c.trace_smoothness = cfg_real(j, "trace_smoothness", c.trace_smoothness);
  c.trace_max_step = std::max(1, cfg_int(j, "trace_max_step", c.trace_max_step));
  c.trace_init_penalty = cfg_real(j, "trace_init_penalty", c.trace_init_penalty);
  c.trace_smooth_window = odd_at_least(cfg_int(j, "trace_smooth_window", c.trace_smooth_window), 5);
  c.intersection_refine_radius = std::max(2, cfg_int(j, "intersection_refine_radius", c.intersection_refine_radius));
  c.min_spacing_ratio = cfg_real(j, "min_spacing_ratio", c.min_spacing_ratio);
  c.min_cell_area = cfg_real(j, "min_cell_area", c.min_cell_area);
  return c;
}

// Finds the path through the band, one row (state) per column (position), with the greatest sum of
// energy less step costs, by dynamic programming. Rows are offsets across the line and columns run
// along it. The returned energy is the mean of the raw values on the path, without the penalties,
// so scores of lines of different lengths compare. An empty band gives a default BandPath.
BandPath trace_band_path(const cv::Mat& energy, double smoothness, int max_step, double init_penalty) {
  CV_Assert(energy.type() == CV_32FC1);
  const int s_count = energy.rows;
  const int length = energy.cols;
  BandPath out;
  if (s_count <= 0 || length <= 0) return out;
  // The step cost depends only on the distance, so the best predecessor is
  // searched outwards from j and the search stops once no farther state can beat
  // (or tie) the best found: the result equals a scan over all state pairs,
  // lowest index on ties.
  std::vector<double> step_cost(static_cast<size_t>(s_count));
  for (int d = 0; d < s_count; ++d) {
    // max_step is a soft limit: longer jumps cost more but stay possible. With smoothness 0.5 and
    // max_step 2, a jump of 4 rows costs 0.5 * 4 + 1.5 * 2 = 5.
    step_cost[static_cast<size_t>(d)] = smoothness * d + 1.5 * std::max(0, d - max_step);
  }
  std::vector<double> score(static_cast<size_t>(s_count));
  std::vector<double> next(static_cast<size_t>(s_count));
  // One block of s_count predecessors per position; the block of position 0 stays zero because
  // nothing comes before it.
  std::vector<int> back(static_cast<size_t>(s_count) * length, 0);
  const double centre = (s_count - 1) / 2.0;
  for (int j = 0; j < s_count; ++j) {
    // Only the start is drawn to the middle of the band; from there on the path is held by the
    // step costs alone.
    score[static_cast<size_t>(j)] = energy.at<float>(j, 0) - init_penalty * std::abs(j - centre);
  }
  // With negative smoothness a farther step can be cheaper than a near one, so the early stop
  // below would miss it and the full range is searched.
  const bool monotone = smoothness >= 0.0;
  for (int p = 1; p < length; ++p) {
    int* bp = back.data() + static_cast<size_t>(p) * s_count;
    const double top = *std::max_element(score.begin(), score.end());
    for (int j = 0; j < s_count; ++j) {
      double best = -std::numeric_limits<double>::infinity();
      int best_i = 0;
      for (int d = 0; d < s_count; ++d) {
        const double cd = step_cost[static_cast<size_t>(d)];
        // top - cd bounds what a state at this distance or farther can give. With top 5, cd 1 and
        // best 4.2 the bound is 4, so the search ends. The comparison is strict because an equal
        // score at a lower index must still win.
        if (monotone && top - cd < best) break;
        const int lo = j - d, hi = j + d;
        if (lo >= 0) {
          const double v = score[static_cast<size_t>(lo)] - cd;
          if (v > best || (v == best && lo < best_i)) {
            best = v;
            best_i = lo;
          }
        }
        // At distance 0 both sides are row j itself, already scored as `lo`.
        if (d > 0 && hi < s_count) {
          const double v = score[static_cast<size_t>(hi)] - cd;
          if (v > best || (v == best && hi < best_i)) {
            best = v;
            best_i = hi;
          }
        }
      }
      next[static_cast<size_t>(j)] = energy.at<float>(j, p) + best;
      bp[j] = best_i;
    }
    score.swap(next);
  }
  // The strict comparison keeps the lowest row when several end scores are equal.
  int state = 0;
  for (int j = 1; j < s_count; ++j) {
    if (score[static_cast<size_t>(j)] > score[static_cast<size_t>(state)]) state = j;
  }
  out.states.assign(static_cast<size_t>(length), 0);
  double sum = 0.0;
  // Walks back from the best end. The last lookup, at position 0, reads the zero block and its
  // result is not used.
  for (int p = length - 1; p >= 0; --p) {
    out.states[static_cast<size_t>(p)] = state;
    sum += energy.at<float>(state, p);
    state = back[static_cast<size_t>(p) * s_count + state];
  }
  out.energy = sum / length;
  return out;
}

namespace {

// Carries the reason for giving up on the trace; rectify_table_grid catches it as a std::exception
// and puts its text into the debug output.
struct TraceFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Higher energy means more line-like, which is what trace_band_path maximises.
struct LineEnergy {
  cv::Mat horizontal;  // CV_32F
  cv::Mat vertical;    // CV_32F
  cv::Mat crossings;   // CV_8U, 255 where both line masks are set
};

// Without a numeric cell size in the grid, a tenth of the image stands in: 1000 px gives 100.
// Neither way gives less than 8.
double cell_size_for_kernels(const Json& grid, const char* key, int image_size) {
  const Json& v = jv::member(grid, key);
  if (v.is_number()) return std::max(8.0, v.get<double>());
  return std::max(8, image_size / 10);
}

// Energy is darkness plus a bonus where a long straight run of ink lies in the line's direction.
// Darkness keeps a faint or broken line traceable where the mask has a gap, and the mask sets
// ruling apart from dark digits and marks.
LineEnergy line_energy(const cv::Mat& image, const Json& grid, const TableDewarpConfig& c) {
  // The copy keeps the in-place CLAHE below away from the caller's pixels should to_grey return
  // shared data.
  cv::Mat grey = to_grey(image).clone();
  if (c.clahe_enabled) {
    auto clahe = cv::createCLAHE(c.clahe_clip_limit, cv::Size(c.clahe_tile_grid, c.clahe_tile_grid));
    clahe->apply(grey, grey);
  }
  cv::Mat blurred, bin;
  cv::GaussianBlur(grey, blurred, cv::Size(c.trace_blur_ksize, c.trace_blur_ksize), 0);
  // The inverted threshold makes ink 255, as the openings below keep bright runs.
  adaptive_threshold_strips(blurred, bin, 255, cv::ADAPTIVE_THRESH_GAUSSIAN_C, cv::THRESH_BINARY_INV,
                            c.trace_adaptive_block, c.trace_adaptive_c);
  if (c.cleanup_ksize > 1) {
    cv::morphologyEx(bin, bin, cv::MORPH_OPEN,
                     cv::getStructuringElement(cv::MORPH_RECT, cv::Size(c.cleanup_ksize, c.cleanup_ksize)));
  }
  const double cell_w = cell_size_for_kernels(grid, "cell_width", image.cols);
  const double cell_h = cell_size_for_kernels(grid, "cell_height", image.rows);
  // Opening with a kernel hk wide and 1 high removes ink runs shorter than hk. A 120 px cell at
  // scale 0.5 gives 60, so a 30 px pen stroke disappears and a ruling line stays. The floor of 10
  // keeps small cells from letting specks through.
  const int hk = std::max(10, static_cast<int>(num::round_half_even(cell_w * c.horizontal_kernel_scale)));
  const int vk = std::max(10, static_cast<int>(num::round_half_even(cell_h * c.vertical_kernel_scale)));
  cv::Mat hmask, vmask;
  cv::morphologyEx(bin, hmask, cv::MORPH_OPEN, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(hk, 1)));
  // Widens along the line only, which closes short gaps without thickening it; a size of 1 changes
  // nothing.
  cv::dilate(hmask, hmask, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(c.horizontal_dilate, 1)));
  cv::morphologyEx(bin, vmask, cv::MORPH_OPEN, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(1, vk)));
  cv::dilate(vmask, vmask, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(1, c.vertical_dilate)));

  LineEnergy e;
  cv::Mat darkness;
  // Maps grey to 1 - grey / 255: black gives 1, white 0, and grey 51 gives 0.8.
  grey.convertTo(darkness, CV_32F, -1.0 / 255.0, 1.0);
  cv::Mat hm, vm;
  hmask.convertTo(hm, CV_32F, c.line_mask_weight / 255.0);
  vmask.convertTo(vm, CV_32F, c.line_mask_weight / 255.0);
  e.horizontal = darkness * c.line_darkness_weight + hm;
  e.vertical = darkness * c.line_darkness_weight + vm;
  if (c.energy_blur_ksize > 1) {
    const int k = odd_at_least(c.energy_blur_ksize, 3);
    cv::GaussianBlur(e.horizontal, e.horizontal, cv::Size(k, k), 0);
    cv::GaussianBlur(e.vertical, e.vertical, cv::Size(k, k), 0);
  }
  // Taken from the masks, so the blur of the energy maps does not spread the crossings.
  cv::bitwise_and(hmask, vmask, e.crossings);
  return e;
}

struct TracedLine {
  std::vector<double> curve;  // one value per position across the full image
  // Mean raw energy of the traced path, taken before the curve is smoothed.
  double score = 0.0;
};

// Traces one line: `energy` is oriented so that positions run along columns and
// states along rows (the vertical energy is passed transposed).
TracedLine trace_line(const cv::Mat& energy, double expected, int band, int p0, int p1, const TableDewarpConfig& c) {
  const int across = energy.rows;
  const int along = energy.cols;
  const int centre = static_cast<int>(num::round_half_even(expected));
  // The band is cut at the image border: centre 5 with band 20 searches rows 0 to 25. A line
  // expected farther outside than the band reaches leaves s0 > s1 and is refused below.
  const int s0 = std::max(0, centre - band);
  const int s1 = std::min(across - 1, centre + band);
  if (s0 > s1 || p0 > p1) throw TraceFailure("trace band outside the image");
  const cv::Mat slice = energy(cv::Range(s0, s1 + 1), cv::Range(p0, p1 + 1));
  const BandPath path = trace_band_path(slice.isContinuous() ? slice : slice.clone(), c.trace_smoothness,
                                        c.trace_max_step, c.trace_init_penalty);
  std::vector<double> values;
  values.reserve(path.states.size());
  // States count from the top of the slice, so s0 brings them back to image coordinates.
  for (const int s : path.states) values.push_back(static_cast<double>(s0 + s));
  values = moving_average(values, c.trace_smooth_window);
  TracedLine line;
  line.score = path.energy;
  line.curve.resize(static_cast<size_t>(along));
  // Beyond the traced span the end values are carried on, so later steps can index the curve at
  // each image position. With p0 = 40, positions 0 to 39 repeat the value at 40.
  for (int p = 0; p < along; ++p) {
    double v = p < p0 ? values.front() : (p > p1 ? values.back() : values[static_cast<size_t>(p - p0)]);
    line.curve[static_cast<size_t>(p)] = num::clamp_value(v, 0.0, static_cast<double>(across - 1));
  }
  return line;
}

// Keeps neighbouring curves at least min_spacing apart at each position, so two traces drawn to
// the same printed line do not cross or coincide. With spacing 5, values 100, 98, 140 become 100,
// 105, 140. The curves must be equally long, as trace_line makes them. A pushed value may pass the
// image edge; trace_mesh clamps it when building the mesh.
void enforce_line_order(std::vector<TracedLine>& lines, double min_spacing) {
  if (lines.size() < 2) return;
  const size_t length = lines.front().curve.size();
  for (size_t p = 0; p < length; ++p) {
    for (size_t k = 1; k < lines.size(); ++k) {
      lines[k].curve[p] = std::max(lines[k].curve[p], lines[k - 1].curve[p] + min_spacing);
    }
    for (size_t k = lines.size() - 1; k-- > 0;) {
      lines[k].curve[p] = std::min(lines[k].curve[p], lines[k + 1].curve[p] - min_spacing);
    }
  }
}

// Well under a cell, so real bending is left alone: 50 px cells give 9, and 10 px cells give the
// floor of 3.
double order_spacing(const std::vector<double>& edges) {
  if (edges.size() < 2) return 3.0;
  return std::max(3.0, 0.18 * median_spacing(edges, 0.0));
}

// For indexing curves and pixels: the result lies in 0..hi even when the position is outside the
// image, and halves go to the even neighbour (2.5 gives 2).
int round_clamped(double v, int hi) {
  return static_cast<int>(num::clamp_value<long long>(num::round_half_even(v), 0, hi));
}

// Scales each score from 0 at min_line_score to 1 at 2.2 and averages them. With a minimum of 0.6,
// a score of 1.4 counts 0.8 / 1.6 = 0.5. Clamping each line first keeps one very strong line from
// making up for a lost one.
double line_confidence(const std::vector<TracedLine>& lines, double min_line_score) {
  if (lines.empty()) return 0.0;
  double sum = 0.0;
  for (const auto& l : lines) sum += num::clamp_value((l.score - min_line_score) / (2.2 - min_line_score), 0.0, 1.0);
  return sum / static_cast<double>(lines.size());
}

std::string fixed3(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.3f", v);
  return buf;
}

// Throws at each point where the trace cannot go on, so a returned result is a complete, accepted
// one. `grid` gives the expected line positions, and `image` must already be in the grid's
// coordinates to within the trace band.
TableDewarpResult trace_mesh(const cv::Mat& image, const Json& grid, const TableDewarpConfig& c) {
  const long long rows = jv::read_int(grid, "rows", 0);
  const long long cols = jv::read_int(grid, "cols", 0);
  if (rows <= 0 || cols <= 0) throw TraceFailure("grid is not configured");
  const int w = image.cols;
  const int h = image.rows;
  if (w <= 0 || h <= 0) throw TraceFailure("empty image");
  // The vertical lines traced, where the rectified image puts them: the grid's
  // edges, but the frame in place of a last edge that the columns stop short of
  // (nothing is printed there, and the frame beside it would be pulled onto it).
  std::vector<double> gx = regular_x_edges(grid);
  const std::vector<double> gy = regular_y_edges(grid);
  gx.back() += frame_beyond_last_edge(grid, gx);

  const LineEnergy e = line_energy(image, grid, c);
  const int band = std::max(8, c.trace_band_px);

  // Horizontal lines are followed only between the outer vertical edges, since past them there is
  // no ruling to follow. A table wholly to the right of the image gives x0 > x1, which trace_line
  // refuses.
  const int x0 = std::max(0, static_cast<int>(std::floor(gx.front())));
  const int x1 = std::min(w - 1, static_cast<int>(std::ceil(gx.back())));
  std::vector<TracedLine> hlines;
  for (const double y : gy) hlines.push_back(trace_line(e.horizontal, y, band, x0, x1, c));

  const int y0 = std::max(0, static_cast<int>(std::floor(gy.front())));
  const int y1 = std::min(h - 1, static_cast<int>(std::ceil(gy.back())));
  // trace_line expects positions along columns, so the vertical energy is transposed once for the
  // whole set of vertical lines.
  const cv::Mat vt = e.vertical.t();
  std::vector<TracedLine> vlines;
  for (const double x : gx) vlines.push_back(trace_line(vt, x, band, y0, y1, c));

  // Must come before the crossings and the mesh, as both read the corrected curves.
  enforce_line_order(hlines, order_spacing(gy));
  enforce_line_order(vlines, order_spacing(gx));

  // Crossings of the traced lines, refined on the crossing mask.
  const int radius = std::max(2, c.intersection_refine_radius);
  std::vector<RealPoint> points;
  double sq = 0.0;
  for (size_t r = 0; r < gy.size(); ++r) {
    for (size_t cc = 0; cc < gx.size(); ++cc) {
      double x = gx[cc], y = gy[r];
      // Each curve depends on the other's coordinate, so the crossing is found by turns: y from
      // the horizontal line at x, then x from the vertical line at that y. Nearly straight lines
      // settle within a few rounds.
      for (int it = 0; it < 5; ++it) {
        const int xi = round_clamped(x, w - 1);
        const int yi = round_clamped(y, h - 1);
        y = hlines[r].curve[static_cast<size_t>(xi)];
        x = vlines[cc].curve[static_cast<size_t>(yi)];
      }
      const int cx = static_cast<int>(num::round_half_even(x));
      const int cy = static_cast<int>(num::round_half_even(y));
      // A window of up to 2 * radius + 1 pixels a side, cut at the image border; radius 6 gives 13
      // by 13.
      const int wx0 = std::max(0, cx - radius), wx1 = std::min(w - 1, cx + radius);
      const int wy0 = std::max(0, cy - radius), wy1 = std::min(h - 1, cy + radius);
      if (wx0 <= wx1 && wy0 <= wy1) {
        double sx = 0, sy = 0;
        int n = 0;
        for (int yy = wy0; yy <= wy1; ++yy) {
          const uchar* m = e.crossings.ptr<uchar>(yy);
          for (int xx = wx0; xx <= wx1; ++xx) {
            if (m[xx]) {
              sx += xx;
              sy += yy;
              ++n;
            }
          }
        }
        // The centre of the mask pixels replaces the curves' crossing only when at least 3 were
        // found; otherwise a stray pixel could move the point, and none would divide by zero.
        if (n >= 3) {
          x = sx / n;
          y = sy / n;
        }
      }
      points.emplace_back(x, y);
      // Refined points serve the residual and detected_points; the mesh below is built from the
      // curves, so refinement changes the confidence but not the geometry of the remap.
      sq += (x - gx[cc]) * (x - gx[cc]) + (y - gy[r]) * (y - gy[r]);
    }
  }
  // Root mean square distance of the points from their regular grid places: if each is off by 3 px
  // in x and 4 px in y, this is 5.
  const double residual = std::sqrt(sq / static_cast<double>(points.size()));

  // Mesh of the traced lines at the destination edges.
  const std::vector<AxisEdge> ax = axis_roles(w, gx);
  const std::vector<AxisEdge> ay = axis_roles(h, gy);
  std::vector<int> xi, yi;
  for (const auto& a : ax) xi.push_back(round_clamped(a.position, w - 1));
  for (const auto& a : ay) yi.push_back(round_clamped(a.position, h - 1));
  Mesh mesh(ay.size(), std::vector<cv::Point2d>(ax.size()));
  for (size_t r = 0; r < ay.size(); ++r) {
    for (size_t cc = 0; cc < ax.size(); ++cc) {
      // Source position for a destination node: the vertical curve is read at the destination row
      // and the horizontal curve at the destination column. If the line meant for x = 200 runs at
      // 206 in that row, the node takes its pixels from 206.
      double x = ax[cc].is_grid() ? vlines[static_cast<size_t>(ax[cc].grid_index)].curve[static_cast<size_t>(yi[r])]
                                  : (cc == 0 ? 0.0 : w - 1.0);
      double y = ay[r].is_grid() ? hlines[static_cast<size_t>(ay[r].grid_index)].curve[static_cast<size_t>(xi[cc])]
                                 : (r == 0 ? 0.0 : h - 1.0);
      mesh[r][cc] = {num::clamp_value(x, 0.0, w - 1.0), num::clamp_value(y, 0.0, h - 1.0)};
    }
  }
  const double cell_w = gx.size() >= 2 ? std::max(8.0, median_spacing(gx, 0.0)) : w / 8.0;
  const double cell_h = gy.size() >= 2 ? std::max(8.0, median_spacing(gy, 0.0)) : h / 8.0;
  const double spacing = c.min_spacing_ratio * std::min(cell_w, cell_h);
  // Runs after the clamping, which can press neighbouring nodes onto the same border pixel. The
  // check that follows uses the same spacing and stops a folded or collapsed mesh before it is
  // remapped.
  enforce_mesh_spacing(mesh, spacing);
  if (!mesh_is_valid(mesh, spacing, c.min_cell_area)) throw TraceFailure("mesh_build_failed");

  cv::Mat rectified = mesh_remap(image, mesh, ax, ay);
  const double h_conf = line_confidence(hlines, c.min_line_score);
  const double v_conf = line_confidence(vlines, c.min_line_score);
  // Falls evenly from 1 at no residual to 0 at max_residual_px: 5 px against a limit of 20 gives
  // 0.75.
  const double residual_conf = num::clamp_value(1.0 - residual / c.max_residual_px, 0.0, 1.0);
  // The weights add up to 1, so the result stays in 0..1. Parts of 0.8, 0.6 and 0.5 give 0.28 +
  // 0.21 + 0.15 = 0.64.
  const double confidence = 0.35 * h_conf + 0.35 * v_conf + 0.3 * residual_conf;
  if (confidence < c.min_confidence) {
    // The parts are written out so that the debug text shows which one pulled the confidence down.
    throw TraceFailure("low_confidence:" + fixed3(confidence) + "|residual:" + fixed3(residual) +
                       "|h:" + fixed3(h_conf) + "|v:" + fixed3(v_conf));
  }
  TableDewarpResult out;
  out.image = rectified;
  out.confidence = confidence;
  out.used = true;
  out.method = "trace_mesh";
  out.detected_points = std::move(points);
  out.residual_px = residual;
  Json hs = Json::array(), vs = Json::array();
  for (const auto& l : hlines) hs.push_back(l.score);
  for (const auto& l : vlines) vs.push_back(l.score);
  out.debug["horizontal_scores"] = hs;
  out.debug["vertical_scores"] = vs;
  out.debug["line_conf_h"] = h_conf;
  out.debug["line_conf_v"] = v_conf;
  out.debug["residual_px"] = residual;
  out.debug["mode"] = c.mode;
  return out;
}

}  // namespace

// Runs the caller's own dewarp and marks the result as a fallback with the reason. `fallback` must
// be set, which both call sites check first. Confidence is left as the result's default for the
// caller to decide.
TableDewarpResult legacy_grid_dewarp(const cv::Mat& image, const Json& tmpl, const Json& scan,
                                     const GridDewarpFallback& fallback, const std::string& reason) {
  TableDewarpResult out;
  out.image = fallback(image, tmpl, scan);
  out.used = true;
  out.used_fallback = true;
  out.method = "legacy_grid";
  out.debug["reason"] = reason;
  return out;
}

// Ends in one of five methods: "disabled", "legacy_missing", "legacy_grid", "trace_mesh" or
// "error". Failures of the trace do not leave this function, but an exception from `fallback`
// does, because it is called outside the try block.
TableDewarpResult rectify_table_grid(const cv::Mat& image, const Json& tmpl, const Json& scan,
                                     const GridDewarpFallback& fallback) {
  const TableDewarpConfig c = TableDewarpConfig::from_json(jv::member(tmpl, "table_dewarp"));
  TableDewarpResult out;
  if (!c.enabled) {
    // Assigning a cv::Mat shares its pixels, so here and in the other unchanged results, writing
    // into the output image would also change the input.
    out.image = image;
    out.method = "disabled";
    out.debug["reason"] = "table_dewarp_disabled";
    return out;
  }
  // Only this value selects the fallback directly; other mode texts go on to the trace.
  if (c.mode == "legacy") {
    if (!fallback) {
      out.image = image;
      out.method = "legacy_missing";
      return out;
    }
    out = legacy_grid_dewarp(image, tmpl, scan, fallback, "legacy_mode");
    // Here the fallback was asked for, so it counts as fully sure; after a failed trace the
    // confidence is not raised.
    out.confidence = 1.0;
    return out;
  }
  std::string error;
  // Every failure of the trace (bad grid, band off the image, invalid mesh, low
  // confidence, an OpenCV error) ends in the hand-over below.
  try {
    return trace_mesh(image, jv::member(tmpl, "grid"), c);
  } catch (const std::exception& ex) {
    // The text is copied because the exception object ends with this handler, while the message is
    // needed after it.
    error = ex.what();
  }
  if (c.fallback_to_legacy && fallback) {
    out = legacy_grid_dewarp(image, tmpl, scan, fallback, "trace_mesh_failed");
    out.debug["error"] = error;
    return out;
  }
  // Without a fallback the page goes on unstraightened; `used` is not set, and the method and
  // debug text tell the caller why.
  out.debug["reason"] = "trace_mesh_failed";
  out.debug["error"] = error;
  out.image = image;
  out.method = "error";
  return out;
}

}  // namespace pixmerel::recognition
