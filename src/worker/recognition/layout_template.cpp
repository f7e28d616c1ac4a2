#include "worker/recognition/layout_template.h"

#include <algorithm>
#include <string>

#include "common/json_values.h"
#include "common/numeric.h"
#include "worker/sheets/sheet_layout.h"
#include "worker/sheets/tables_only_sheet.h"

namespace pixmerel::recognition {
namespace {

Json box(int x, int y, int w, int h) { return Json{{"x", x}, {"y", y}, {"w", w}, {"h", h}}; }

// A header line in units where the sheet measures nw x nh.
Json scaled_line(const HeaderLine& l, const PrintedTable& t, int nw, int nh) {
  const double sx = t.sheet_width > 0 ? static_cast<double>(nw) / t.sheet_width : 1.0;
  const double sy = t.sheet_height > 0 ? static_cast<double>(nh) / t.sheet_height : 1.0;
  auto r = [](double v) { return static_cast<int>(num::round_half_even(v)); };
  return box(r(l.x * sx), r(l.y * sy), r(l.w * sx), r(l.h * sy));
}

Json object_member(const Json& base, const char* key) {
  const Json& v = jv::member(base, key);
  return v.is_object() ? v : Json::object();
}

// `fresh` over `base`: every key of `base` stays where it is (with the fresh
// value when `fresh` has one); a fresh key that `base` lacks goes right before
// the first base key that follows it in `fresh`, or at the end.
Json merge_in_order(const Json& base, const Json& fresh) {
  if (!base.is_object() || base.empty()) return fresh;
  std::vector<std::string> fresh_keys;
  for (auto it = fresh.begin(); it != fresh.end(); ++it) fresh_keys.push_back(it.key());
  Json out = Json::object();
  auto emit_new_before = [&](std::size_t end) {
    for (std::size_t i = 0; i < end; ++i) {
      const std::string& k = fresh_keys[i];
      if (!base.contains(k) && !out.contains(k)) out[k] = fresh[k];
    }
  };
  for (auto it = base.begin(); it != base.end(); ++it) {
    const auto pos = std::find(fresh_keys.begin(), fresh_keys.end(), it.key());
    if (pos == fresh_keys.end()) {
      out[it.key()] = it.value();
      continue;
    }
    emit_new_before(static_cast<std::size_t>(pos - fresh_keys.begin()));
    out[it.key()] = fresh[it.key()];
  }
  emit_new_before(fresh_keys.size());
  return out;
}

}  // namespace

const char* layout_name(TableLayout layout) {
  return layout == TableLayout::tables_only ? "tables_only" : "photo_half";
}

std::optional<TableLayout> parse_layout(std::string_view name) {
  if (name == "photo_half") return TableLayout::photo_half;
  if (name == "tables_only") return TableLayout::tables_only;
  return std::nullopt;
}

std::optional<TableLayout> template_layout(const Json& tpl) {
  const Json& v = jv::member(tpl, LAYOUT_KEY);
  if (!v.is_string()) return std::nullopt;
  return parse_layout(v.get_ref<const std::string&>());
}

PrintedTable photo_half_table(int frames, int rows) {
  const sheets::OrderTableLayout t = sheets::order_table_layout(0, frames, rows, {});
  PrintedTable p;
  p.table_x = t.table_x;
  p.table_y = t.table_y;
  p.table_w = t.table_w;
  p.table_h = t.table_h;
  p.name_width = t.name_width;
  p.column_width = t.column_width;
  p.header_height = t.header_height;
  p.row_height = t.row_height;
  p.cols = t.n;
  p.rows = t.rows;
  // The half as printed: field lines at y 120, 165 and 210, 40 px high.
  p.sheet_width = sheets::HALF_WIDTH;
  p.sheet_height = sheets::A4_HEIGHT;
  p.garden_line = {sheets::SIDE_MARGIN, 120, 560, 40};
  p.group_line = {sheets::SIDE_MARGIN, 165, 560, 40};
  p.name_line = {sheets::SIDE_MARGIN, 210, sheets::USABLE_WIDTH, 40};
  return p;
}

PrintedTable tables_block_table(int frames, int rows) {
  const sheets::PixelRect r = sheets::tables_only_block_rect(0, rows);
  const sheets::TablesBlockLayout b = sheets::tables_only_block_layout(r.x, r.y, r.x + r.w, r.y + r.h, frames, rows);
  PrintedTable p;
  p.table_x = b.table_x;
  p.table_y = b.table_y;
  p.table_w = b.table_w;
  p.table_h = b.table_h();
  p.name_width = b.name_width;
  p.column_width = b.column_width;
  p.header_height = b.header_height;
  p.row_height = b.row_height;
  p.cols = b.n;
  p.rows = b.rows;
  p.tables_only = true;
  p.frame_stroke = 3;
  // The block is the sheet: its field lines relative to the block's corner, as
  // wide as the printed texts (560 px at the photo sheet's 30-px font).
  p.sheet_width = r.w;
  p.sheet_height = r.h;
  const int line_h = b.field_size * 7 / 5;
  const int field_w = 560 * b.field_size / 30;
  p.garden_line = {b.cl - r.x, b.garden_y - r.y, field_w, line_h};
  p.group_line = {b.cl - r.x, b.group_y - r.y, field_w, line_h};
  p.name_line = {b.cl - r.x, b.child_y - r.y, b.cr - b.cl, line_h};
  return p;
}

PrintedTable printed_table(TableLayout layout, int frames, int rows) {
  return layout == TableLayout::tables_only ? tables_block_table(frames, rows) : photo_half_table(frames, rows);
}

void apply_table_geometry(Json& tpl, const PrintedTable& t) {
  constexpr int gap = sheets::GEOM_ANCHOR_OFFSET_PX;
  if (!tpl.is_object()) tpl = Json::object();
  const int width = t.table_w + 2 * gap;
  const int height = t.table_h + 2 * gap;
  tpl[LAYOUT_KEY] = layout_name(t.tables_only ? TableLayout::tables_only : TableLayout::photo_half);
  tpl["normalized_width"] = width;
  tpl["normalized_height"] = height;
  tpl["columns_per_page"] = t.cols;
  const int left = gap + t.name_width;
  const int top = gap + t.header_height;
  Json grid = object_member(tpl, "grid");
  grid["rows"] = t.rows;
  grid["cols"] = t.cols;
  grid["left"] = left;
  grid["top"] = top;
  grid["cell_width"] = t.column_width;
  grid["cell_height"] = t.row_height;
  grid["column_gap"] = 0;
  grid["row_gap"] = 0;
  for (const char* k : {"x_edges", "y_edges", "base_cell_width", "base_cell_height", "frame_right"}) grid.erase(k);
  // The columns are whole pixels wide and can stop a few pixels short of the
  // frame; the last cell then reaches the frame and no line is printed at the
  // grid's last edge. Where the frame's line lies instead, at its middle.
  const double frame_right = gap + t.table_w - (t.frame_stroke - 1) / 2.0;
  if (frame_right - (left + t.cols * t.column_width) > 0.5) grid["frame_right"] = frame_right;
  tpl["grid"] = grid;
  const sheets::CopyBoxes boxes = sheets::copy_box_geometry(0, 0, t.column_width, t.row_height);
  Json mark_boxes = Json::array();
  for (const auto& b : boxes.boxes) {
    // Only the inside of a printed box is measured: its outline would weigh in
    // with every sub-pixel shift of the grid and drown the parent's ink.
    const int inset = b.w >= 14 ? MARK_BOX_INSET : 2;
    mark_boxes.push_back(
        box(b.x + inset, b.y + inset, std::max(4, b.w + 1 - 2 * inset), std::max(4, b.h + 1 - 2 * inset)));
  }
  tpl["mark_boxes"] = mark_boxes;
  // The printed frame numbers sit in the header cell above each column; there
  // are no badges inside the table.
  Json header = Json::array();
  for (int i = 0; i < t.cols; ++i) header.push_back(box(left + i * t.column_width, gap, t.column_width, t.header_height));
  tpl["frame_id_boxes_header"] = header;
  tpl["frame_id_boxes_badge"] = Json::array();
  tpl["header_boxes"] = Json{{"fo", scaled_line(t.name_line, t, width, height)},
                             {"group", scaled_line(t.group_line, t, width, height)},
                             {"garden", scaled_line(t.garden_line, t, width, height)}};
  Json scan = object_member(tpl, "scan");
  scan["marker_expected_aspect"] = num::round_half_even_real(1000.0 * width / height) / 1000.0;
  // A tables-only block scanned on its own has its top anchors at about a third
  // of its height; on a photo half they sit well below the default search top.
  if (t.tables_only) {
    scan["marker_search_top_ratio"] = 0.15;
  } else {
    scan.erase("marker_search_top_ratio");
  }
  tpl["scan"] = scan;
}

namespace {

// The complete template; `template_id` and `row_codes`, when given, replace the base's.
Json build_template(const PrintedTable& t, const Json& base_in, const std::optional<std::string>& template_id,
                    const std::vector<std::string>* row_codes) {
  const Json base = base_in.is_object() ? base_in : Json::object();
  Json fresh = Json::object();
  const Json& id = jv::member(base, "template_id");
  fresh["template_id"] = template_id ? Json(*template_id) : id.is_string() ? id : Json("default_order_sheet");
  fresh[LAYOUT_KEY] = nullptr;  // set with the geometry; listed here for the key order
  fresh["normalized_width"] = 0;
  fresh["normalized_height"] = 0;
  fresh["columns_per_page"] = t.cols;
  fresh["grid"] = object_member(base, "grid");
  fresh["mark_boxes"] = Json::array();

  // Row products: the base's list when it fits, else neutral codes.
  const Json rtp = row_codes ? Json(*row_codes) : jv::member(base, "row_to_product");
  Json codes = Json::array(), slots = Json::array();
  const bool fits = rtp.is_array() && static_cast<int>(rtp.size()) == t.rows;
  for (int r = 0; r < t.rows; ++r) {
    const Json& entry = fits ? rtp[static_cast<size_t>(r)] : Json();
    const std::string code = entry.is_string() ? entry.get<std::string>() : "row_" + std::to_string(r);
    codes.push_back(code);
    slots.push_back({{"slot_id", "row_" + std::to_string(r + 1) + "_" + code},
                     {"row_index", r},
                     {"product_code", code},
                     {"enabled", true}});
  }
  fresh["row_to_product"] = codes;
  fresh["slots"] = slots;
  fresh["frame_id_boxes_header"] = Json::array();
  fresh["frame_id_boxes_badge"] = Json::array();
  // The QR code is printed above the table, outside the normalised image; the
  // reader's default region is kept and it falls back to the whole image.
  const Json& qr = jv::member(base, "qr");
  fresh["qr"] = qr.is_object() ? qr : box(0, 0, 180, 55);
  fresh["header_boxes"] = Json::object();
  const Json& sheet = jv::member(base, "sheet");
  fresh["sheet"] = sheet.is_object() ? sheet : Json{{"dpi", 300}, {"width_mm", 210}, {"height_mm", 297}};
  fresh["sheet_dewarp"] = object_member(base, "sheet_dewarp");
  fresh["table_dewarp"] = object_member(base, "table_dewarp");
  Json scan = object_member(base, "scan");
  // The normalised image is the quad between the anchors' inner corners.
  if (!scan.contains("marker_quad_inset_ratio")) scan["marker_quad_inset_ratio"] = 0.0;
  if (!scan.contains("marker_quad_inset_px")) scan["marker_quad_inset_px"] = 0.0;
  if (!scan.contains("marker_use_inner_corners")) scan["marker_use_inner_corners"] = true;
  if (!scan.contains("marker_expected_aspect")) scan["marker_expected_aspect"] = 0.0;
  // A table of one or two product rows is only a few per cent of the page high.
  if (!scan.contains("marker_roi_min_height_ratio")) scan["marker_roi_min_height_ratio"] = 0.025;
  if (!scan.contains("marker_quad_min_area_ratio")) scan["marker_quad_min_area_ratio"] = 0.005;
  // Anchor squares of a photographed sheet may cover only some 150 px of 12 MP.
  if (!scan.contains("marker_min_area_ratio")) scan["marker_min_area_ratio"] = 0.000005;
  fresh["scan"] = scan;
  apply_table_geometry(fresh, t);
  return merge_in_order(base, fresh);
}

}  // namespace

Json template_for_table(const PrintedTable& t, const Json& base) { return build_template(t, base, std::nullopt, nullptr); }

Json layout_template(TableLayout layout, int frames, const std::vector<std::string>& row_codes, const Json& base,
                     const std::optional<std::string>& template_id) {
  return build_template(printed_table(layout, frames, static_cast<int>(row_codes.size())), base, template_id,
                        &row_codes);
}

}  // namespace pixmerel::recognition
