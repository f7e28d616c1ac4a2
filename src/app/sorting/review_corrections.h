#pragma once
// The operator's corrections of one page result, as plain functions: copies by
// clicks on the mark circles or typed into the order-line table, column frame
// numbers from the header, the page start, the printed numbers or typed fields,
// and the confirmation of doubtful marks. Marks are changed in place, so the
// order lines that share them see the change at once.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "worker/records/order_records.h"

namespace pixmerel::app::sorting {

using ColumnFrames = std::vector<std::optional<int>>;

// Whether any mark of the page still carries an uncertainty reason.
bool page_has_uncertain(const PageResult& page);

// A click on cell (row, col) of the preview. choice -1 (right button) sets 0
// copies and keeps the doubt; 1..4 sets that many copies; 0 (beside the circles)
// clears only the doubt of an uncertain mark and otherwise toggles 0 <-> 1; above 4
// only clears the doubt. False when the page has no mark there.
bool apply_cell_choice(PageResult& page, int row, int col, int choice);

// Marks of columns that have a number in `frames` take it; the others keep theirs.
void apply_frames_to_marks(PageResult& page, const ColumnFrames& frames);

// Column `col` is given frame `value`: the page's columns become value + (i - col)
// for i < columns, numbers below 1 included.
void apply_header_frame(PageResult& page, int col, int value, int columns);

// The operator's start frame for the page: columns start + i.
void apply_page_start(PageResult& page, int start, int columns);

// The printed numbers become the columns (when any were read).
void accept_ocr(PageResult& page);

// The printed numbers are set aside: columns from the page's start frame.
void ignore_ocr(PageResult& page, int columns);

// Column numbers typed into the frame-number fields (as many as there are fields,
// at most `columns`): digits-only fields give their number, the first of them is
// the pivot for the others; all none without any number.
ColumnFrames frames_from_fields(const std::vector<std::string>& texts, int columns);
void apply_column_fields(PageResult& page, const std::vector<std::string>& texts, int columns);

// Copies typed into the order-line table: (mark identity, text) per row. A text
// that reads as a whole number sets the copies (at least 0) of the page's first
// mark with that identity. Returns how many marks were set.
int apply_copy_edits(PageResult& page, const std::vector<std::pair<std::string, std::string>>& rows);

// Clears every doubt of every page.
void confirm_all_uncertain(PipelineResult& pipeline);

}  // namespace pixmerel::app::sorting
