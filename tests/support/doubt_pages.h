#pragma once
// A recognised page over a table drawn by testing::draw_table: its normalised
// image, grid and copy boxes, and one empty mark per cell.
#include <opencv2/core.hpp>

#include "support/grid_tables.h"
#include "worker/records/order_records.h"

namespace pixmerel::recognition::test_pages {

// The mark of cell (row, col) as the reader left it.
inline OrderMarkPtr cell_mark(int row, int col, int copies, double confidence = 0.99,
                              std::vector<double> densities = {}) {
  OrderMark m;
  m.row = row;
  m.col = col;
  m.copies = copies;
  m.confidence = confidence;
  m.densities = std::move(densities);
  return make_mark(std::move(m));
}

inline PageResult drawn_page(const testing::TableSpec& layout, const cv::Mat& image) {
  const Json tmpl = testing::table_template(layout);
  PageResult r;
  r.recognized = true;
  r.normalized_image = image;
  r.recognition_grid = tmpl["grid"];
  for (const Json& b : tmpl["mark_boxes"]) r.recognition_mark_boxes.push_back(b);
  for (int row = 0; row < layout.rows; ++row)
    for (int col = 0; col < layout.cols; ++col) r.marks.push_back(cell_mark(row, col, 0));
  return r;
}

inline std::vector<std::pair<int, int>> doubted_cells(const PageResult& r) {
  std::vector<std::pair<int, int>> out;
  for (const auto& m : r.marks)
    if (m->reason_if_uncertain) out.emplace_back(m->row, m->col);
  return out;
}

// One row of cells, one per column: (copies, densities) per cell.
inline PageResult row_page(const std::vector<std::pair<int, std::vector<double>>>& cells) {
  PageResult r;
  r.recognized = true;
  int col = 0;
  for (const auto& [copies, d] : cells) r.marks.push_back(cell_mark(0, col++, copies, 0.99, d));
  return r;
}

// Whether each mark of the page is doubted, in the page's order.
inline std::vector<bool> doubted(const PageResult& r) {
  std::vector<bool> out;
  for (const auto& m : r.marks) out.push_back(m->reason_if_uncertain.has_value());
  return out;
}

}  // namespace pixmerel::recognition::test_pages
