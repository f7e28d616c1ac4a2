#pragma once
// What each family owes: the priced order lines arranged per order (one scanned
// sheet half, named by its place in the list of sheets) and per group, with the
// child's name as typed in review. Feeds the statement of the PDF report and the
// order-lines spreadsheet; its sums are the report's.
#include <string>
#include <vector>

#include "worker/records/order_records.h"

namespace pixmerel::orders {

// Digital status of one line, as the statement and the spreadsheet print it.
inline constexpr const char* DIGITAL_PAID_TEXT = "платно";
inline constexpr const char* DIGITAL_FREE_TEXT = "бесплатно";

struct StatementLine {
  int frame = 0;  // 0: no frame number
  std::string file_name;
  std::string product_code;
  std::string product;  // label, or the product code of a mark without product
  std::string kind;
  int copies = 0;
  long long unit_price = 0;
  long long sum = 0;
  std::string digital;  // "", DIGITAL_PAID_TEXT or DIGITAL_FREE_TEXT
};

struct OrderStatement {
  int page_index = 0;
  // "Бланк 3": the sheet's place in the list the operator reviewed. The code
  // printed on the sheet is not read back from a scan.
  std::string order_code;
  std::string child_name;  // as typed in review, else from the source folders; may be empty
  std::string group;       // NO_GROUP when the lines carry none
  int first_frame = 0;
  int last_frame = 0;
  std::vector<StatementLine> lines;  // in the order of the priced lines
  // Frames whose digital copy the promotion gives free without a digital line.
  std::vector<int> free_digital_frames;
  long long total = 0;
};

struct GroupStatement {
  std::string group;
  std::vector<OrderStatement> orders;  // by page
  long long subtotal = 0;
};

// "Бланк {page_index + 1}".
std::string order_code_for_page(int page_index);
// page_index + 1 with at least four digits ("0007"): the prefix of a print's
// file name when prints carry their order.
std::string order_number_for_page(int page_index);

// Orders sorted by group name (NO_GROUP with the others, by name) and page.
// Lines without copies and orders without lines are left out.
std::vector<GroupStatement> build_order_statement(const PipelineResult& pipeline);

}  // namespace pixmerel::orders
