#include "worker/recognition/layout_template.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "worker/sheets/sheet_layout.h"
#include "worker/sheets/tables_only_sheet.h"

namespace pixmerel::recognition {

PrintedTable photo_half_table(int frames, int rows) {
  const sheets::OrderTableLayout t = sheets::order_table_layout(0, frames, rows, {});
  return {t.table_x, t.table_y, t.table_w, t.table_h, t.name_width, t.column_width, t.header_height, t.row_height,
          t.n, t.rows};
}

PrintedTable tables_block_table(int frames, int rows) {
  const sheets::PixelRect r = sheets::tables_only_block_rect(0, rows);
  const sheets::TablesBlockLayout b = sheets::tables_only_block_layout(r.x, r.y, r.x + r.w, r.y + r.h, frames, rows);
  return {b.table_x, b.table_y, b.table_w, b.table_h(), b.name_width, b.column_width, b.header_height, b.row_height,
          b.n, b.rows, true};
}

Json template_for_table(const PrintedTable& t, const Json& base) {
  constexpr int gap = sheets::GEOM_ANCHOR_OFFSET_PX;
  Json out = base.is_object() ? base : Json::object();
  const int width = t.table_w + 2 * gap;
  const int height = t.table_h + 2 * gap;
  out["normalized_width"] = width;
  out["normalized_height"] = height;
  out["columns_per_page"] = t.cols;
  const int left = gap + t.name_width;
  const int top = gap + t.header_height;
  Json grid = out.contains("grid") && out["grid"].is_object() ? out["grid"] : Json::object();
  grid["rows"] = t.rows;
  grid["cols"] = t.cols;
  grid["left"] = left;
  grid["top"] = top;
  grid["cell_width"] = t.column_width;
  grid["cell_height"] = t.row_height;
  grid["column_gap"] = 0;
  grid["row_gap"] = 0;
  for (const char* k : {"x_edges", "y_edges", "base_cell_width", "base_cell_height"}) grid.erase(k);
  out["grid"] = grid;
  const sheets::CopyBoxes boxes = sheets::copy_box_geometry(0, 0, t.column_width, t.row_height);
  Json mark_boxes = Json::array();
  for (const auto& b : boxes.boxes) {
    // Only the inside of a printed box is measured: its outline would weigh in
    // with every sub-pixel shift of the grid and drown the parent's ink.
    const int inset = b.w >= 14 ? MARK_BOX_INSET : 2;
    mark_boxes.push_back({{"x", b.x + inset}, {"y", b.y + inset}, {"w", std::max(4, b.w + 1 - 2 * inset)},
                          {"h", std::max(4, b.h + 1 - 2 * inset)}});
  }
  out["mark_boxes"] = mark_boxes;
  Json header = Json::array();
  for (int i = 0; i < t.cols; ++i) {
    header.push_back({{"x", left + i * t.column_width}, {"y", gap}, {"w", t.column_width}, {"h", t.header_height}});
  }
  out["frame_id_boxes_header"] = header;
  if (!out.contains("frame_id_boxes_badge")) out["frame_id_boxes_badge"] = Json::array();
  Json scan = out.contains("scan") && out["scan"].is_object() ? out["scan"] : Json::object();
  const double aspect = static_cast<double>(width) / height;
  scan["marker_expected_aspect"] = std::round(aspect * 1000.0) / 1000.0;
  // A table of one or two product rows is only a few per cent of the page high.
  scan["marker_roi_min_height_ratio"] = 0.025;
  scan["marker_quad_min_area_ratio"] = 0.005;
  // Anchor squares of a photographed sheet may cover only some 150 px of 12 MP.
  scan["marker_min_area_ratio"] = 0.000005;
  if (t.tables_only) scan["marker_search_top_ratio"] = 0.15;
  out["scan"] = scan;
  // Row products: keep the base's list when it fits, else neutral codes.
  const Json& rtp = out.contains("row_to_product") ? out["row_to_product"] : Json();
  if (!rtp.is_array() || static_cast<int>(rtp.size()) != t.rows) {
    Json codes = Json::array(), slots = Json::array();
    for (int r = 0; r < t.rows; ++r) {
      const std::string code = (rtp.is_array() && r < static_cast<int>(rtp.size()) && rtp[static_cast<size_t>(r)].is_string())
                                   ? rtp[static_cast<size_t>(r)].get<std::string>()
                                   : "row_" + std::to_string(r);
      codes.push_back(code);
      slots.push_back({{"slot_id", "row_" + std::to_string(r + 1) + "_" + code},
                       {"row_index", r},
                       {"product_code", code},
                       {"enabled", true}});
    }
    out["row_to_product"] = codes;
    out["slots"] = slots;
  }
  return out;
}

}  // namespace pixmerel::recognition
