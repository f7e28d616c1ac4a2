#pragma once
// Normalised order tables drawn directly with OpenCV for the grid and mark tests:
// the table of a control-sheet half at 300 dpi (header row, product rows, column
// lines, four copy boxes per cell, frame numbers in the header) with a margin round
// it, plus the recognition template that describes it.
#include <opencv2/core.hpp>
#include <optional>
#include <vector>

#include "common/json.h"

namespace pixmerel::testing {

struct TableSpec {
  int rows = 7;
  int cols = 6;
  int margin = 10;  // white border round the table frame (the anchors' gap)
  int header = 40;
  int row_h = 60;
  int table_w = 1160;

  int name_w() const { return cols >= 10 ? 165 : (cols >= 8 ? 185 : 220); }
  int cell_w() const { return (table_w - name_w()) / cols; }
  int width() const { return table_w + 2 * margin; }
  int height() const { return header + rows * row_h + 2 * margin; }
  int grid_left() const { return margin + name_w(); }
  int grid_top() const { return margin + header; }
};

// Copy box k (0..3) of cell (r, c) in normalised pixels (outline included).
cv::Rect table_copy_box(const TableSpec& table_spec, int r, int c, int k);

// The template describing the drawn table (grid, mark boxes, header boxes).
Json table_template(const TableSpec& table_spec);

// The clean table, BGR. `numbers` are printed in the header cells (nullopt: "-").
cv::Mat draw_table(const TableSpec& table_spec, const std::vector<std::optional<int>>& numbers = {});

}  // namespace pixmerel::testing
