#pragma once
// Aligns the template's grid to the ruled lines visible in the normalised table
// image, edge by edge, from projection profiles of the line masks; re-aligns the
// frame-number boxes to the aligned columns.
#include <opencv2/core.hpp>
#include <vector>

#include "common/json.h"

namespace pixmerel::recognition {

struct GridAlignConfig {
  bool enabled = true;
  int blur_ksize = 5;
  int adaptive_block = 31;
  int adaptive_c = 8;
  int cleanup_ksize = 2;
  double horizontal_kernel_scale = 0.28;
  double vertical_kernel_scale = 0.55;
  int horizontal_dilate = 3;
  int vertical_dilate = 3;
  double darkness_weight = 0.3;
  int profile_smooth = 7;
  double search_x_ratio = 0.3;
  double search_y_ratio = 0.35;
  int search_x_max = 48;
  int search_y_max = 42;
  double min_prominence = 0.035;
  double min_abs_energy = 0.075;
  double min_x_support_ratio = 0.55;
  double min_y_support_ratio = 0.55;
  double min_spacing_ratio = 0.45;
  // Above 0: no cell may come out more than this share taller or shorter (wider
  // or narrower) than the template's own, scaled to the aligned extent
  // ("grid_align_max_spacing_deviation"). A dashed rule or a row of digits
  // taken for a ruled line squeezes one row and stretches its neighbour.
  double max_spacing_deviation = 0.0;
  // Above 0: two neighbouring cells' sizes, each as a share of the template's
  // own scaled to the aligned extent, may differ by at most this much
  // ("grid_align_max_neighbour_spacing_change").
  double max_neighbour_spacing_change = 0.0;
  // Above 0: the first and last edges of an axis may lie at most this share of
  // the template's extent farther apart or nearer than printed
  // ("grid_align_max_extent_deviation").
  double max_extent_deviation = 0.0;
  // Above 0: the report's "line_inside_row" tells whether a long line at least
  // this share as strong as the row lines runs across the middle of a row
  // ("grid_align_line_inside_row_ratio"): the printed table has a row more.
  double line_inside_row_ratio = 0.0;
  // Above 0: of the clear peaks in an edge's window (local maxima at least this
  // share of the highest), the one nearest the expected edge is taken, so a
  // heavier line nearby (the table frame above a header row) does not pull the
  // edge off its own line ("grid_align_near_peak_ratio"; 0 takes the highest).
  double near_peak_ratio = 0.0;
  // Off by default: after the global alignment, every row's column edges and every
  // column's row edges follow the ruling beside that row or column
  // ("grid_align_local_refine"), for sheets whose lines bend within the table.
  bool local_refine = false;

  static GridAlignConfig from_json(const Json& scan);
};

// Snapped edges of one axis: positions, which were found, and their scores.
struct EdgeSnap {
  std::vector<double> edges;
  std::vector<bool> found;
  std::vector<double> scores;
  int support = 0;
};

EdgeSnap snap_edges(const std::vector<double>& profile, const std::vector<double>& expected, int radius,
                    const GridAlignConfig& c);

struct GridAlignment {
  Json tmpl;    // the template to read with
  Json report;  // "used", and "reason" or the supports and scores
};

// Never fails: any problem leaves the template unchanged with a reason. With local
// refinement the aligned grid also carries "row_x_edges" (per table row, its
// cols + 1 column edges) and "col_y_edges" (per column, its rows + 1 row edges).
GridAlignment align_template_to_grid_lines(const cv::Mat& image, const Json& tmpl, const Json& scan);

// How far an aligned grid's refined edges ("row_x_edges", "col_y_edges") lie from
// its straight ones ("x_edges", "y_edges") at most, as a share of the mean cell
// width or height; 0 for a grid without them.
double local_edge_shift_share(const Json& grid);

}  // namespace pixmerel::recognition
