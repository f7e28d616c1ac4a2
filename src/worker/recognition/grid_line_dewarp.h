#pragma once
// The older, simpler table straightening: finds the grid line crossings near their
// expected places, fits a low-degree curve through the crossings of each grid line
// and remaps the image with the shared mesh remap. Serves as the fallback and the
// "legacy" mode of the trace-mesh rectification.
#include <opencv2/core.hpp>
#include <vector>

#include "common/json.h"

namespace pixmerel::recognition {

// Tuning read from the scan configuration. The shift limits have one default for
// the crossing search and another for the mesh (clamping the fitted curves).
struct GridLineDewarpConfig {
  bool enabled = true;
  int blur_ksize = 5;
  int adaptive_block = 31;
  int adaptive_c = 7;
  int cleanup_ksize = 3;
  double horizontal_kernel_scale = 0.35;
  double vertical_kernel_scale = 0.55;
  int horizontal_dilate = 5;
  int vertical_dilate = 5;
  int search_x = 20;
  int search_y = 15;
  int min_pixels = 10;
  double line_mass_min = 2550.0;
  double search_max_shift_x = 20.0;
  double search_max_shift_y = 16.0;
  double mesh_max_shift_x = 32.0;
  double mesh_max_shift_y = 24.0;
  int min_points = 18;
  int min_rows = 4;
  int min_cols = 4;
  int poly_degree = 2;
  double min_spacing_px = 1.0;
  double min_cell_area = 40.0;

  static GridLineDewarpConfig from_json(const Json& scan, const Json& grid);
};

struct GridCrossings {
  std::vector<double> grid_x, grid_y;
  std::vector<std::vector<cv::Point2d>> points;  // [row edge][column edge]; NaN where none found
  std::vector<std::vector<bool>> valid;
  std::vector<int> row_hits, col_hits;
  int found_count = 0;
};

// Crossing search on the normalised image; nullopt-like empty grid_x when the grid
// has no rows or columns.
GridCrossings find_grid_crossings(const cv::Mat& image, const Json& grid, const GridLineDewarpConfig& c);

// Least-squares polynomial through (position, value) samples evaluated at `at`;
// positions are normalised by mean and population deviation first. No sample gives
// `expected`, one gives its value; a positive `max_shift` clamps to expected ± it.
std::vector<double> fit_line_curve(const std::vector<double>& positions, const std::vector<double>& values,
                                   const std::vector<double>& at, double expected, double max_shift, int degree);

// The dewarped image, or the input itself when disabled, too few crossings were
// found or the mesh is invalid. Errors of the image operations propagate.
cv::Mat dewarp_grid_lines(const cv::Mat& image, const Json& tmpl, const Json& scan);

}  // namespace pixmerel::recognition
