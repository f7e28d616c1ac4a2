#pragma once
// Recognition templates computed from the printed layout of our own tables, so
// that every frame count and product-row count is described exactly: the
// normalised image is the quad between the anchor squares' inner corners, one
// pixel per 300-dpi page pixel (the table frame then sits 10 px inside it).
//
// This is the one source of template geometry: the shipped templates, the
// `sheet-template` command, the profile editor and template loading all come
// here. A generated template names its layout under LAYOUT_KEY ("photo_half" or
// "tables_only"), which is what lets the loaders regenerate it for another
// shape instead of re-dividing the grid.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace pixmerel::recognition {

// Pixels left out on every side of a printed copy box (its 1-px outline and the
// anti-aliased edge round it) when the box is measured.
inline int MARK_BOX_INSET = 3;

inline constexpr const char* LAYOUT_KEY = "layout";

enum class TableLayout { photo_half, tables_only };

// "photo_half" / "tables_only".
const char* layout_name(TableLayout layout);
std::optional<TableLayout> parse_layout(std::string_view name);
// The layout a template names; nullopt for a template of unknown origin.
std::optional<TableLayout> template_layout(const Json& tpl);

// A line of the sheet header (kindergarten, group, child's name) in pixels of
// the sheet the table belongs to (the order half, or the tables-only block).
struct HeaderLine {
  int x = 0, y = 0, w = 0, h = 0;
};

// The printed table: frame position and size, name column, cells, in page pixels.
struct PrintedTable {
  int table_x = 0, table_y = 0, table_w = 0, table_h = 0;
  int name_width = 0, column_width = 0, header_height = 0, row_height = 0;
  int cols = 0, rows = 0;
  int frame_stroke = 4;      // width of the frame's outline, drawn inside the table rectangle
  bool tables_only = false;  // a block of a tables-only page (its anchors sit high in the block)
  // The sheet around the table and its header lines, for the header crop.
  int sheet_width = 0, sheet_height = 0;
  HeaderLine garden_line, group_line, name_line;
};

// The table of a control-sheet half for `frames` columns and `rows` products.
PrintedTable photo_half_table(int frames, int rows);
// The table of a tables-only block for `frames` columns and `rows` products.
PrintedTable tables_block_table(int frames, int rows);
PrintedTable printed_table(TableLayout layout, int frames, int rows);

// Rewrites the geometry of `tpl` in place for the table: layout marker,
// normalised size, columns per page, grid, mark boxes, frame-number boxes,
// header boxes and the layout's marker keys of "scan" (the expected aspect; the
// search top of a tables-only block). Everything else, products and tuning
// included, is left as it is.
void apply_table_geometry(Json& tpl, const PrintedTable& table);

// A complete template for the table, keys in their usual order: the geometry
// above; "template_id", "qr", "sheet" and the tuning objects from `base` when it
// has them (defaults otherwise, with the marker keys that make the anchor quad
// the normalised image); every other key of `base` kept in its place. Row
// products: the base's list when it has one code per row, else neutral codes.
Json template_for_table(const PrintedTable& table, const Json& base);

// The template of `layout` for the products `row_codes` (one row each), with
// `template_id` in place of the base's when given.
Json layout_template(TableLayout layout, int frames, const std::vector<std::string>& row_codes,
                     const Json& base = Json::object(), const std::optional<std::string>& template_id = std::nullopt);

}  // namespace pixmerel::recognition
