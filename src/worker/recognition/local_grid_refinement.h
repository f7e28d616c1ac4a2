#pragma once
// Follows a bent table's ruling row by row and column by column: the column edges
// of every table row are snapped to the vertical lines beside that row only, and
// the row edges of every column to the horizontal lines of that column only, so a
// line that curves or shifts locally is met where each cell actually lies.
#include <opencv2/core.hpp>
#include <vector>

namespace pixmerel::recognition {

struct LocalGridEdges {
  std::vector<std::vector<double>> row_x_edges;  // [row][column edge], cols + 1 per row
  std::vector<std::vector<double>> col_y_edges;  // [column][row edge], rows + 1 per column
  double largest_shift = 0.0;                    // px, the largest move off the global edges
};

// `ink`: CV_8U, 255 on ink (the thresholded table image). `x_edges` and
// `y_edges`: the table's global edges (at least two each). An edge whose line is
// not found beside a row (column), or whose local position jumps away from the
// rows (columns) next to it, takes the shift of its neighbours along the line, or
// none; a row (column) whose edges would come out of order keeps the global ones.
LocalGridEdges refine_grid_locally(const cv::Mat& ink, const std::vector<double>& x_edges,
                                   const std::vector<double>& y_edges);

}  // namespace pixmerel::recognition
