#pragma once
// Reads the copy boxes of every table cell: the ink density of each box and the
// decision, per cell, of how many copies were ordered, with a confidence and a
// reason wherever the reading is doubtful.
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "worker/records/order_records.h"

namespace pixmerel::recognition {

// Decision thresholds; those "on the 0-255 scale" compare density x 255.
struct OmrConfig {
  bool percentile_boost_enabled = true;
  double dark_percentile = 75.0;
  double percentile_floor = 0.05;
  double percentile_boost = 0.45;
  double threshold_min = 30;
  double high_threshold = 60;
  double fill_min = 0.12;
  double spread_min = 15;
  double margin_min = 8;
  double fill_margin_min = 0.04;
  double printed_baseline_signal_min = 8.0;
  // A second box at least this dark (0..255) makes the cell ambiguous (two heavy
  // marks, or a ruling line in a box); above 255 the rule is off.
  double second_mark_doubt_min = 256;
  // An empty reading whose darkest box still stands this far (0..255) above the
  // boxes' median may be a light tick or a pencil stroke: it is read as 0 but
  // doubted ("omr_faint_mark_doubt_min"; the default never applies).
  double faint_mark_doubt_min = 256;
  // A count read from a box no darker than this (0..255) may be a neighbour's
  // stray stroke or a shadow rather than a mark: it is kept but doubted
  // ("omr_weak_mark_doubt_below"; the default never applies).
  double weak_mark_doubt_below = 0;
  // Two boxes within margin_min of each other are doubted even over a clear
  // spread ("omr_near_tie_doubt"): which of them the parent meant is a guess.
  bool near_tie_doubt = false;
  // Off by default: divide the image by its local paper brightness first, so that
  // a photo's uneven light does not read as ink ("omr_flatten_illumination",
  // window "omr_flatten_kernel" px).
  bool flatten_illumination = false;
  int flatten_kernel = 61;

  static OmrConfig from_json(const Json& scan);
};

// Mean darkness of the rectangle (clipped to the image) plus the dark-percentile
// boost, clamped to 0..1; 0 for a rectangle wholly outside.
double compute_density(const cv::Mat& grey, const cv::Rect& rect, const OmrConfig& c);
double compute_density(const cv::Mat& grey, const cv::Rect& rect, const Json& scan = Json::object());

// The grey image divided by its local paper brightness (white paper at 255).
cv::Mat flatten_illumination(const cv::Mat& grey, int kernel);

struct CellDecision {
  int copies = 0;
  double confidence = 0.0;
  std::optional<std::string> reason;
};

// The seven-rule decision for one cell's box densities.
CellDecision decide_cell(const std::vector<double>& densities, const OmrConfig& c);

// Cell rectangle (x, y, w, h) from the row's own column edges and the column's own
// row edges ("row_x_edges", "col_y_edges") when the grid has them, else from its
// explicit edges or the regular grid.
cv::Rect2d cell_rect(const Json& grid, int row, int col);
// The mark-box rectangles of a cell, scaled from base-cell pixels.
std::vector<cv::Rect> mark_rects(const Json& grid, const Json& mark_boxes, const cv::Rect2d& cell);

// How unlike each box of a cell is the same box of the other cells in its row:
// the mean absolute grey difference (0..255) between the box and the row's
// per-pixel median of that box, at the best of the shifts by up to `shift` px
// either way. A mark that a threshold or blur has left no darker than the
// printed box still breaks the box's printed border and digit. Indexed
// [row * cols + col][box]; empty for a grid without rows, columns or boxes.
std::vector<std::vector<double>> box_unlikeness(const cv::Mat& image, const Json& grid, const Json& mark_boxes,
                                                int shift = 1);

// One mark per cell, row by row. Throws std::invalid_argument for a template
// without the grid keys or mark boxes it needs.
std::vector<OrderMark> scan_omr(const cv::Mat& image, const Json& tmpl, const Json& scan);

// On a page whose traced grid fit is poor (`fit_confidence` below `min_fit`) the
// boxes may sit beside the printed ones, so an empty box, a neighbour's mark or a
// ruling line reads with full apparent confidence. Every cell without a doubt
// then gets "low_margin" and at most 0.5 confidence; returns how many were marked.
int doubt_poorly_fitted_page(std::vector<OrderMark>& marks, double fit_confidence, double min_fit);

}  // namespace pixmerel::recognition
