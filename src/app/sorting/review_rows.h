#pragma once
// The rows of the review tab's order-line table as plain data: one row per
// order line that passes the filters, and the total of the rows shown.
#include <string>
#include <vector>

#include "worker/records/order_records.h"

namespace pixmerel::app::sorting {

// Columns of the review table.
enum ReviewColumn {
  COL_NUMBER,
  COL_FRAME,
  COL_PRODUCT,
  COL_COPIES,
  COL_PRICE,
  COL_SUM,
  COL_CONFIDENCE,
  COL_STATUS,
  COL_FILE,
  REVIEW_COLUMN_COUNT
};

struct ReviewRow {
  std::string number;
  std::string frame;
  std::string product;
  std::string copies;
  std::string price;
  std::string sum;
  std::string confidence;
  std::string status;
  std::string file;
  bool uncertain = false;
  int page = 0;      // the mark's page index
  int cell_row = 0;  // the mark's table cell
  int cell_col = 0;
  // Kept with the "Размер" and "Копии" cells to find the mark again.
  std::string identity;
  std::string slot_id;
};

// The same line (every field but the running number).
bool same_line(const ReviewRow& a, const ReviewRow& b);

struct ReviewTable {
  std::vector<ReviewRow> rows;
  long long total = 0;
  std::string total_text;  // "{total} ₽"
};

// Whether the mark carries an uncertainty reason.
bool is_uncertain(const OrderMark& mark);

// Confidence as a whole percentage, halves to the even neighbour: 0.874 -> "87%".
std::string confidence_text(double confidence);

// `start_doubted[p]`: page p's start frame is unsettled, so none of its lines is
// "OK" (they count as doubtful for the filter too).
ReviewTable build_review_table(const std::vector<OrderItem>& items, int current_page, bool only_current_page,
                               bool only_uncertain, const std::vector<bool>& start_doubted = {});

}  // namespace pixmerel::app::sorting
