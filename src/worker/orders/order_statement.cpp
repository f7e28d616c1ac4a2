/*
 * Arranges the priced lines of a pipeline's summary into one statement per page, then files each
 * page under a group name. Lines are converted first, in the summary's order, while the page's
 * total, frame range, group and child name accumulate. A second pass over the pages settles names
 * and free frames once all lines are known. Sums are taken as priced, so promotion results must
 * already be in the summary.
 */
#include "worker/orders/order_statement.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "common/json_file.h"
#include "common/text_rules.h"
#include "worker/orders/order_report.h"
#include "worker/orders/pricing.h"

namespace pixmerel::orders {

std::string order_code_for_page(int page_index) { return "Бланк " + std::to_string(page_index + 1); }

std::string order_number_for_page(int page_index) {
  std::string digits = std::to_string(page_index + 1);
  // The size test keeps the unsigned subtraction from wrapping: page 6 gives "0007", while page
  // 12344 stays "12345".
  if (digits.size() < 4) digits.insert(0, 4 - digits.size(), '0');
  return digits;
}

namespace {

std::string file_name_of(const OrderItem& item) {
  if (!item.resolved || !item.resolved->source_path || item.resolved->source_path->empty()) return {};
  return path_to_utf8(path_from_utf8(*item.resolved->source_path).filename());
}

StatementLine line_of(const OrderItem& item) {
  StatementLine line;
  line.frame = (item.mark && item.mark->frame_number) ? *item.mark->frame_number : 0;
  line.file_name = file_name_of(item);
  line.copies = item.mark ? item.mark->copies : 0;
  line.sum = item.line_total;
  if (item.product) {
    line.product_code = item.product->key;
    line.product = item.product->label.empty() ? item.product->key : item.product->label;
    line.kind = item.product->kind;
    line.unit_price = item.product->unit_price;
  } else if (item.mark) {
    line.product_code = item.mark->product_key;
    line.product = item.mark->product_key;
  }
  // A digital line priced 0 prints as free even without the free flag, as happens to lines
  // cancelled on a promotion page.
  if (is_digital_item(item))
    line.digital = (!item.is_free_digital && item.line_total > 0) ? DIGITAL_PAID_TEXT : DIGITAL_FREE_TEXT;
  return line;
}

}  // namespace

std::vector<GroupStatement> build_order_statement(const PipelineResult& pipeline) {
  if (!pipeline.summary) return {};
  const OrderSummary& summary = *pipeline.summary;
  std::map<int, std::string> typed_names;
  for (const PageResult& page : pipeline.pages) {
    const std::string name = text::trim(page.child_name);
    if (!name.empty()) typed_names[page.page_index] = name;
  }

  std::map<int, OrderStatement> by_page;
  for (const OrderItem& item : summary.items) {
    // Runs before by_page is touched, so a page whose lines are all skipped gets no order. A line
    // without copies stays if it carries money.
    if (!item.mark || (item.mark->copies <= 0 && item.line_total == 0)) continue;
    const int page = item.mark->page_index;
    OrderStatement& order = by_page[page];
    order.page_index = page;
    StatementLine line = line_of(item);
    order.total += line.sum;
    // Frame 0 must stay out of the range: frames 12, 0, 7 give first 7 and last 12.
    if (line.frame != 0) {
      order.first_frame = order.first_frame == 0 ? line.frame : std::min(order.first_frame, line.frame);
      order.last_frame = std::max(order.last_frame, line.frame);
    }
    // The first line with a group decides for the whole page, so an order is not split between
    // groups.
    if (order.group.empty() && item.resolved && !item.resolved->group_name.empty())
      order.group = item.resolved->group_name;
    if (order.child_name.empty()) {
      for (const std::string& candidate :
           {item.child_name, item.resolved ? item.resolved->child_name : std::string()}) {
        const std::string name = text::trim(candidate);
        if (!name.empty()) {
          order.child_name = name;
          break;
        }
      }
    }
    order.lines.push_back(std::move(line));
  }

  std::map<std::string, GroupStatement> groups;
  for (auto& [page, order] : by_page) {
    order.order_code = order_code_for_page(page);
    // The typed name replaces whatever the lines supplied.
    if (const auto it = typed_names.find(page); it != typed_names.end()) order.child_name = it->second;
    if (order.group.empty()) order.group = NO_GROUP;
    // Free frames of this page that no digital line of it names.
    std::set<int> digital_frames;
    for (const StatementLine& line : order.lines)
      if (!line.digital.empty()) digital_frames.insert(line.frame);
    std::set<int> page_frames;
    for (const StatementLine& line : order.lines) page_frames.insert(line.frame);
    // The summary's free frames span all pages, hence the filter by this page's own lines.
    for (int frame : summary.free_digital_frames)
      if (page_frames.count(frame) && !digital_frames.count(frame)) order.free_digital_frames.push_back(frame);
    // Totals are read before the order is moved away; ascending pages keep each group's orders
    // sorted.
    GroupStatement& g = groups[order.group];
    g.group = order.group;
    g.subtotal += order.total;
    g.orders.push_back(std::move(order));
  }
  std::vector<GroupStatement> out;
  for (auto& [name, g] : groups) out.push_back(std::move(g));
  return out;
}

}  // namespace pixmerel::orders
