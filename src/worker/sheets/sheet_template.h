#pragma once
// The recognition template of the printed order table, computed from the sheet
// layout. The normalised table image is the quad between the inner corners of
// the four anchor squares (the table frame plus 10 px on every side) at one
// pixel per printed pixel, so every position here is the page position minus
// (table_x - 10, table_y - 10).
#include <string>
#include <vector>

#include "common/json.h"

namespace pixmerel::sheets {

struct OrderSheetTemplateSpec {
  std::string template_id = "default_order_sheet";
  int frames = 6;                      // frame columns (3..12)
  std::vector<std::string> row_codes;  // product code per table row
};

// The template JSON for the photo sheet's table. Tuning objects ("sheet_dewarp",
// "table_dewarp", "scan") are taken from `base` when it has them; the marker
// keys that make the anchor quad the normalised image are filled in when absent.
Json build_order_sheet_template(const OrderSheetTemplateSpec& table_spec, const Json& base = Json::object());

// Recomputes the geometry of an existing template (keeping its id, columns,
// rows and tuning objects).
Json regenerate_order_sheet_template(const Json& existing);

}  // namespace pixmerel::sheets
