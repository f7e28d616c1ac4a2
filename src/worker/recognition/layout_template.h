#pragma once
// Recognition templates computed from the printed layout of our own tables, so
// that every frame count and product-row count is described exactly: the
// normalised image is the quad between the anchor squares' inner corners, one
// pixel per 300-dpi page pixel (the table frame then sits 10 px inside it).
#include "common/json.h"

namespace pixmerel::recognition {

// Pixels left out on every side of a printed copy box (its 1-px outline and the
// anti-aliased edge round it) when the box is measured.
inline int MARK_BOX_INSET = 3;

// The printed table: frame position and size, name column, cells, in page pixels.
struct PrintedTable {
  int table_x = 0, table_y = 0, table_w = 0, table_h = 0;
  int name_width = 0, column_width = 0, header_height = 0, row_height = 0;
  int cols = 0, rows = 0;
  bool tables_only = false;  // a block of a tables-only page (its anchors sit high in the block)
};

// Grid, mark boxes, header boxes, normalised size and the marker aspect for the
// table; every other key (products, tuning objects) is kept from `base`.
Json template_for_table(const PrintedTable& table, const Json& base);

// The table of a control-sheet half for `frames` columns and `rows` products.
PrintedTable photo_half_table(int frames, int rows);
// The table of a tables-only block for `frames` columns and `rows` products.
PrintedTable tables_block_table(int frames, int rows);

}  // namespace pixmerel::recognition
