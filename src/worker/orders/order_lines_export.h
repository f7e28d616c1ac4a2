#pragma once
// The order lines as a spreadsheet beside the report, for accounting: a CSV
// that Excel in a Russian locale opens as it is (UTF-8 with BOM, ";" between
// fields, CRLF line ends) and the same table as an XLSX workbook. One row per
// ordered line, in the statement's order; the sums add up to the report's total.
#include <string>
#include <vector>

#include "worker/orders/order_statement.h"

namespace pixmerel::orders {

inline constexpr const char* ORDER_LINES_CSV_FILE_NAME = "order_lines.csv";
inline constexpr const char* ORDER_LINES_XLSX_FILE_NAME = "order_lines.xlsx";

// Column headers, in order.
const std::vector<std::string>& order_lines_columns();

// The CSV text. Text cells that a spreadsheet would take for a formula (starting
// with =, +, -, @, a tab or a carriage return) get a leading apostrophe.
std::string order_lines_csv(const std::vector<GroupStatement>& statement);

struct OrderLinesExportResult {
  bool ok = false;
  std::string csv_path;
  std::string xlsx_path;
  std::string error;  // "csv_write_failed: …", "xlsx_write_failed: …"
};

// Writes both files (each atomically) into `folder`; nothing when the
// statement is empty (ok with empty paths).
OrderLinesExportResult write_order_lines(const std::string& folder, const std::vector<GroupStatement>& statement);

}  // namespace pixmerel::orders
