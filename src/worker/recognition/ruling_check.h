#pragma once
// A page-level check that the grid used for reading really lies on the table's
// printed ruling. Every cell is read from the grid's positions, so a table found
// in the wrong place (the outline of a cut-out block, a photo frame) or a grid
// that slipped by half a cell reads boxes that are not there; such a page must
// not pass as a sure reading.
#include <opencv2/core.hpp>
#include <vector>

#include "common/json.h"

namespace pixmerel::recognition {

// How well (0..1) the grid's lines lie on printed ruling: for the column edges
// (each over the rows' height) and for the row edges (each over the columns'
// width) the mean share of their length along which the normalised image shows
// a ruling line within a few pixels, and the lesser of the two. A line showing
// ruling along less than `line_min_share` of its length counts as none (a row of
// copy-box outlines, about half ink, is no ruling line). Ink is judged
// against the local paper brightness, so uneven light does not count as ruling,
// and a line blurred light grey by a low-resolution scan still does when it is
// darker than the paper on both sides. A grid refined row by row and column by
// column ("row_x_edges", "col_y_edges") is judged cell side by cell side, where
// it reads. Nothing to judge (no grid, an empty image) gives 1.
inline constexpr double RULING_LINE_MIN_SHARE = 0.8;
// `along_px` lets ink that far along the line count for a sample: the short
// gaps a 1-bit scan's threshold cuts into a thin line are bridged, the long ones
// between copy boxes are not.
//
// A table photographed at fewer pixels than it was printed with loses its
// one-pixel lines between the photo's pixels along part of their length, in
// stretches that have nothing to do with the print. With `thin` on, a row line
// (the table's thin lines) showing ruling along less than `line_min_share` of
// its length still counts as a whole line when a line with paper on both sides
// of it shows along at least `thin.min_share` both of its length and of its
// clear stretches: those beside no copy box (`thin.mark_boxes`, in the grid's
// base-cell pixels) and clear of the crossing lines. Box sides and digits have
// ink beside the line, and a row of box outlines none between the boxes.
struct ThinRuling {
  double min_share = 0.0;  // 0: off
  Json mark_boxes = Json::array();
};
double grid_ruling_fit(const cv::Mat& normalized, const Json& grid, double line_min_share = RULING_LINE_MIN_SHARE,
                       int along_px = 0, const ThinRuling& thin = {});

// The grid moved by a share of a cell along each axis, as plain edges (any
// row-by-row or column-by-column refinement dropped). Ruling that also fits a grid
// moved by half a cell is no table's ruling: a dark or busy picture shows "ink"
// under any line.
Json moved_grid(const Json& grid, double cells_x, double cells_y);

// For every cell (row by row) whether its own sides lie on ruling: each of its
// column edges and, with `row_lines`, each of its row edges shows ruling along at
// least `side_min_share` of the cell's side. A cell whose box read may lie off
// its printed cell (a grid bent away from a curled sheet's lines) shows here even
// when the table as a whole fits. Nothing to judge gives an empty list.
std::vector<std::vector<bool>> cells_on_ruling(const cv::Mat& normalized, const Json& grid, bool row_lines = true,
                                               double side_min_share = 0.6, int along_px = 0);

// For every cell (row by row) whether one of its column sides runs through ink:
// the band along the side, over the middle of the row, is at least `min_darker`
// (0..255, after flattening the light) darker than the median side of that row.
// Printed ruling looks alike on every side of a row; a side that cuts through a
// mark shows a grid that slipped onto the mark, or a mark spilled over the line,
// so a box next to it may have been read off its printed place. Nothing to judge
// gives an empty list.
std::vector<std::vector<bool>> cells_with_ink_on_sides(const cv::Mat& normalized, const Json& grid,
                                                       double min_darker);

}  // namespace pixmerel::recognition
