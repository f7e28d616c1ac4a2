#pragma once
// Straightens the order table in the normalised table image: every expected grid
// line is traced through a band of line energy by dynamic programming, a mesh is
// built from the traced lines and the image is remapped so that each traced line
// lands on its template position. Hands over to a fallback (the legacy grid-line
// dewarp) when the trace is not trustworthy.
#include <functional>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "common/json.h"
#include "worker/records/order_records.h"

namespace pixmerel::recognition {

// Tuning read from the template's "table_dewarp" object.
struct TableDewarpConfig {
  bool enabled = true;
  std::string mode = "trace_mesh";
  bool fallback_to_legacy = true;
  double min_confidence = 0.52;
  double max_residual_px = 12.0;
  double min_line_score = 0.35;
  bool clahe_enabled = true;
  double clahe_clip_limit = 2.0;
  int clahe_tile_grid = 8;
  int trace_blur_ksize = 5;
  int trace_adaptive_block = 31;
  int trace_adaptive_c = 8;
  int cleanup_ksize = 3;
  double horizontal_kernel_scale = 0.32;
  double vertical_kernel_scale = 0.6;
  int horizontal_dilate = 5;
  int vertical_dilate = 5;
  double line_mask_weight = 1.8;
  double line_darkness_weight = 1.0;
  int energy_blur_ksize = 3;
  int trace_band_px = 18;
  double trace_smoothness = 0.45;
  int trace_max_step = 4;
  double trace_init_penalty = 0.08;
  int trace_smooth_window = 21;
  int intersection_refine_radius = 4;
  double min_spacing_ratio = 0.18;
  double min_cell_area = 48.0;

  static TableDewarpConfig from_json(const Json& table_dewarp);
};

// The fallback takes (image, template, scan configuration) and returns an image.
using GridDewarpFallback = std::function<cv::Mat(const cv::Mat&, const Json&, const Json&)>;

// Result of the dynamic-programming path through a band: the state per position
// and the mean energy along it.
struct BandPath {
  std::vector<int> states;
  double energy = 0.0;
};

// energy: S states (rows) by L positions (columns), CV_32F.
BandPath trace_band_path(const cv::Mat& energy, double smoothness, int max_step, double init_penalty);

// The image dewarped by `fallback` (the legacy grid-line dewarp), as a result
// whose debug "reason" says why. An exception from the fallback propagates.
TableDewarpResult legacy_grid_dewarp(const cv::Mat& image, const Json& tmpl, const Json& scan,
                                     const GridDewarpFallback& fallback, const std::string& reason);

// Never raises for its own failures; an exception from the fallback propagates.
TableDewarpResult rectify_table_grid(const cv::Mat& image, const Json& tmpl, const Json& scan,
                                     const GridDewarpFallback& fallback = {});

}  // namespace pixmerel::recognition
