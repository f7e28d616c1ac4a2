/*
 * Flattens the grouped statement into one row per ordered line and delivers the same rows twice,
 * as CSV text and as an XLSX workbook. Both writers take their data from rows_of and their headers
 * from order_lines_columns, so the column order has to agree in all these places.
 * write_order_lines produces the CSV first and the workbook second, and turns an exception from
 * either into an error string in the result.
 */
#include "worker/orders/order_lines_export.h"

#include <xlsxwriter.h>

#include <filesystem>
#include <random>
#include <system_error>

#include "common/json_file.h"

namespace pixmerel::orders {
namespace fs = std::filesystem;

const std::vector<std::string>& order_lines_columns() {
  // The order matches the cells array in order_lines_csv and the column numbers 0 to 9 in
  // write_xlsx. A new column has to be added in both, and in Row, rows_of and the workbook's
  // widths.
  static const std::vector<std::string> columns = {"Группа", "Бланк", "Ребёнок", "Кадр",  "Файл",
                                                   "Товар",  "Копий", "Цена",    "Сумма", "Эл. вид"};
  return columns;
}

namespace {

// One output row: text cells and numbers (empty frame stays empty).
struct Row {
  std::string group, order, child;
  int frame = 0;
  std::string file, product;
  long long copies = 0, price = 0, sum = 0;
  std::string digital;
};

// Group, order code and child are repeated on every row, so a row still makes sense after sorting
// or filtering. A group or order without lines adds no row.
std::vector<Row> rows_of(const std::vector<GroupStatement>& statement) {
  std::vector<Row> rows;
  for (const GroupStatement& g : statement) {
    for (const OrderStatement& o : g.orders) {
      for (const StatementLine& l : o.lines) {
        rows.push_back({g.group, o.order_code, o.child_name, l.frame, l.file_name, l.product, l.copies, l.unit_price,
                        l.sum, l.digital});
      }
    }
  }
  return rows;
}

std::string defused(const std::string& text) {
  if (!text.empty() &&
      (text[0] == '=' || text[0] == '+' || text[0] == '-' || text[0] == '@' || text[0] == '\t' || text[0] == '\r'))
    return "'" + text;
  return text;
}

// The apostrophe is added before the quoting and so lands inside the quotes: =A;B becomes "'=A;B".
// A quote inside the text is doubled: a"b becomes "a""b".
std::string csv_field(const std::string& raw) {
  const std::string text = defused(raw);
  if (text.find_first_of(";\"\r\n") == std::string::npos) return text;
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// Staying in the target's folder keeps the final rename within one file system; the random number
// makes a name clash between two runs unlikely.
fs::path temp_beside(const fs::path& target) {
  std::random_device rd;
  return target.parent_path() / (".tmp_" + std::to_string(rd()) + "_" + path_to_utf8(target.filename()));
}

void write_xlsx(const fs::path& path, const std::vector<Row>& rows) {
  const fs::path temp = temp_beside(path);
  const std::string temp_name = path_to_utf8(temp);
  lxw_workbook* wb = workbook_new(temp_name.c_str());
  if (!wb) throw std::runtime_error("cannot create workbook");
  lxw_worksheet* ws = workbook_add_worksheet(wb, "Заказы");
  lxw_format* bold = workbook_add_format(wb);
  format_set_bold(bold);
  lxw_format* money = workbook_add_format(wb);
  format_set_num_format(money, "# ##0");
  const auto& columns = order_lines_columns();
  for (std::size_t c = 0; c < columns.size(); ++c)
    worksheet_write_string(ws, 0, static_cast<lxw_col_t>(c), columns[c].c_str(), bold);
  // One width per column; the loop below and the autofilter's last column, 9, rely on the same
  // count of ten.
  const double widths[] = {16, 10, 26, 8, 22, 22, 8, 10, 12, 12};
  for (lxw_col_t c = 0; c < 10; ++c) worksheet_set_column(ws, c, c, widths[c], nullptr);
  lxw_row_t r = 1;
  for (const Row& row : rows) {
    // Text is written as text: nothing a family typed becomes a formula.
    worksheet_write_string(ws, r, 0, row.group.c_str(), nullptr);
    worksheet_write_string(ws, r, 1, row.order.c_str(), nullptr);
    worksheet_write_string(ws, r, 2, row.child.c_str(), nullptr);
    // Frame 0 stands for no number, so the cell is left blank instead of showing 0.
    if (row.frame != 0) worksheet_write_number(ws, r, 3, row.frame, nullptr);
    worksheet_write_string(ws, r, 4, row.file.c_str(), nullptr);
    worksheet_write_string(ws, r, 5, row.product.c_str(), nullptr);
    worksheet_write_number(ws, r, 6, static_cast<double>(row.copies), nullptr);
    worksheet_write_number(ws, r, 7, static_cast<double>(row.price), money);
    worksheet_write_number(ws, r, 8, static_cast<double>(row.sum), money);
    worksheet_write_string(ws, r, 9, row.digital.c_str(), nullptr);
    ++r;
  }
  worksheet_freeze_panes(ws, 1, 0);
  // r is one past the last row written: with two data rows it ends at 3, and the filter covers
  // rows 0 to 2.
  worksheet_autofilter(ws, 0, 0, r - 1, 9);
  // Closing is what writes the file, so it has to come before the rename. It also frees the
  // workbook, even on failure, so wb must not be used after this.
  const lxw_error err = workbook_close(wb);
  std::error_code ec;
  if (err != LXW_NO_ERROR) {
    fs::remove(temp, ec);
    throw std::runtime_error(lxw_strerror(err));
  }
  fs::rename(temp, path, ec);
  if (ec) {
    fs::remove(temp, ec);
    throw std::runtime_error("rename failed");
  }
}

}  // namespace

std::string order_lines_csv(const std::vector<GroupStatement>& statement) {
  std::string out = "\xEF\xBB\xBF";
  const auto& columns = order_lines_columns();
  for (std::size_t c = 0; c < columns.size(); ++c) out += (c ? ";" : "") + csv_field(columns[c]);
  out += "\r\n";
  for (const Row& r : rows_of(statement)) {
    // Numbers bypass csv_field: they hold no separator, and a negative sum keeps its plain minus
    // without an apostrophe.
    const std::string cells[] = {
        csv_field(r.group),    csv_field(r.order),   csv_field(r.child),       r.frame ? std::to_string(r.frame) : "",
        csv_field(r.file),     csv_field(r.product), std::to_string(r.copies), std::to_string(r.price),
        std::to_string(r.sum), csv_field(r.digital)};
    for (std::size_t c = 0; c < std::size(cells); ++c) out += (c ? ";" : "") + cells[c];
    out += "\r\n";
  }
  return out;
}

OrderLinesExportResult write_order_lines(const std::string& folder, const std::vector<GroupStatement>& statement) {
  OrderLinesExportResult result;
  if (statement.empty()) {
    result.ok = true;
    return result;
  }
  const fs::path dir = path_from_utf8(folder);
  const fs::path csv = dir / ORDER_LINES_CSV_FILE_NAME;
  try {
    write_file_atomic(csv, order_lines_csv(statement));
    result.csv_path = path_to_utf8(csv);
  } catch (const std::exception& e) {
    result.error = std::string("csv_write_failed: ") + e.what();
    return result;
  }
  const fs::path xlsx = dir / ORDER_LINES_XLSX_FILE_NAME;
  try {
    write_xlsx(xlsx, rows_of(statement));
    result.xlsx_path = path_to_utf8(xlsx);
  } catch (const std::exception& e) {
    // csv_path stays set here: the CSV is already in place although ok is false.
    result.error = std::string("xlsx_write_failed: ") + e.what();
    return result;
  }
  result.ok = true;
  return result;
}

}  // namespace pixmerel::orders
