#include "worker/sheets/sheet_template.h"

#include "common/json_values.h"
#include "common/numeric.h"
#include "worker/recognition/layout_template.h"
#include "worker/sheets/sheet_layout.h"

namespace pixmerel::sheets {
namespace {

Json box(int x, int y, int w, int h) { return Json{{"x", x}, {"y", y}, {"w", w}, {"h", h}}; }

// A header line of the half (1240 x 3508) in normalised-size units.
Json header_box(int x, int y, int w, int h, int nw, int nh) {
  const double sx = static_cast<double>(nw) / HALF_WIDTH;
  const double sy = static_cast<double>(nh) / A4_HEIGHT;
  return box(static_cast<int>(num::round_half_even(x * sx)), static_cast<int>(num::round_half_even(y * sy)),
             static_cast<int>(num::round_half_even(w * sx)), static_cast<int>(num::round_half_even(h * sy)));
}

Json object_or_empty(const Json& base, const char* key) {
  const Json& v = jv::member(base, key);
  return v.is_object() ? v : Json::object();
}

}  // namespace

Json build_order_sheet_template(const OrderSheetTemplateSpec& table_spec, const Json& base) {
  const int rows = static_cast<int>(table_spec.row_codes.size());
  const OrderTableLayout t = order_table_layout(0, table_spec.frames, rows, OrderTextPresence{});
  const int o = GEOM_ANCHOR_OFFSET_PX;
  const int nw = t.table_w + 2 * o;
  const int nh = t.table_h + 2 * o;
  const int left = o + t.name_width;
  const int top = o + t.header_height;

  Json tpl = Json::object();
  tpl["template_id"] = table_spec.template_id;
  tpl["normalized_width"] = nw;
  tpl["normalized_height"] = nh;
  tpl["columns_per_page"] = t.n;
  tpl["grid"] = Json{{"rows", rows},
                     {"cols", t.n},
                     {"left", left},
                     {"top", top},
                     {"cell_width", t.column_width},
                     {"cell_height", t.row_height},
                     {"column_gap", 0},
                     {"row_gap", 0}};
  Json marks = Json::array();
  const CopyBoxes cb = copy_box_geometry(0, 0, t.column_width, t.row_height);
  // Mark boxes measure the inside of each printed box, so its outline never reads as ink.
  const int inset = recognition::MARK_BOX_INSET;
  for (const PixelRect& b : cb.boxes) marks.push_back(box(b.x + inset, b.y + inset, b.w + 1 - 2 * inset, b.h + 1 - 2 * inset));
  tpl["mark_boxes"] = marks;
  tpl["row_to_product"] = table_spec.row_codes;
  Json slots = Json::array();
  for (int i = 0; i < rows; ++i) {
    const std::string& code = table_spec.row_codes[static_cast<std::size_t>(i)];
    slots.push_back(Json{{"slot_id", "row_" + std::to_string(i + 1) + "_" + code},
                         {"row_index", i},
                         {"product_code", code},
                         {"enabled", true}});
  }
  tpl["slots"] = slots;
  Json headers = Json::array();
  for (int i = 0; i < t.n; ++i) headers.push_back(box(left + i * t.column_width, o, t.column_width, t.header_height));
  tpl["frame_id_boxes_header"] = headers;
  tpl["frame_id_boxes_badge"] = Json::array();
  // The QR code is printed above the table, outside the normalised image; the
  // reader's default region is kept and it falls back to the whole image.
  tpl["qr"] = box(0, 0, 180, 55);
  const int line_h = 40;
  tpl["header_boxes"] = Json{{"fo", header_box(SIDE_MARGIN, 210, USABLE_WIDTH, line_h, nw, nh)},
                             {"group", header_box(SIDE_MARGIN, 165, 560, line_h, nw, nh)},
                             {"garden", header_box(SIDE_MARGIN, 120, 560, line_h, nw, nh)}};
  tpl["sheet"] = Json{{"dpi", 300}, {"width_mm", 210}, {"height_mm", 297}};
  tpl["sheet_dewarp"] = object_or_empty(base, "sheet_dewarp");
  tpl["table_dewarp"] = object_or_empty(base, "table_dewarp");
  Json scan = object_or_empty(base, "scan");
  if (!scan.contains("marker_quad_inset_ratio")) scan["marker_quad_inset_ratio"] = 0.0;
  if (!scan.contains("marker_quad_inset_px")) scan["marker_quad_inset_px"] = 0.0;
  if (!scan.contains("marker_use_inner_corners")) scan["marker_use_inner_corners"] = true;
  if (!scan.contains("marker_expected_aspect")) {
    scan["marker_expected_aspect"] = num::round_half_even_real(1000.0 * nw / nh) / 1000.0;
  }
  tpl["scan"] = scan;
  return tpl;
}

Json regenerate_order_sheet_template(const Json& existing) {
  OrderSheetTemplateSpec table_spec;
  table_spec.template_id = jv::read_text(existing, "template_id", "default_order_sheet");
  table_spec.frames = normalize_frames_per_sheet(jv::member(existing, "columns_per_page"));
  table_spec.row_codes = jv::read_text_list(jv::member(existing, "row_to_product"));
  return build_order_sheet_template(table_spec, existing);
}

}  // namespace pixmerel::sheets
