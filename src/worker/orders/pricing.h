#pragma once
// Order lines from page marks, and the promotion pricing: a page whose print and
// canvas lines reach the threshold gets digital copies free. Pure computation,
// rerun from scratch after every edit. Money is whole roubles.
//
// One recalculation: resolve_frames, build_order_items, apply_page_child_names,
// calculate_summary; the per-page queries come after, on the same items.
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "worker/records/order_records.h"

namespace pixmerel::orders {

// "{slot_id}:{col+1}:{frame}" or "R{row+1}C{col+1}:{frame}", frame "-" when absent.
std::string get_mark_identity(const OrderMark& mark);

// One line per mark with copies above 0, in the given order.
std::vector<OrderItem> build_order_items(const std::vector<OrderMarkPtr>& marks,
                                         const std::map<int, ResolvedFrame>& resolved_map, const AppSettings& settings);

// Digital lines take the child name typed on their page (when not blank).
void apply_page_child_names(std::vector<OrderItem>& items, const std::vector<PageResult>& pages);

// Totals, promotion pages and free frames; sets line_total and is_free_digital of
// the items. The summary holds a copy of the priced items.
OrderSummary calculate_summary(std::vector<OrderItem>& items, const std::vector<PageResult>& pages,
                               const AppSettings& settings);

// "none", "paid" or "free". The page's own lines are enough (any span of the lines
// that holds all of them).
std::string get_digital_status(std::span<const OrderItem> items, int page_index, const OrderSummary* summary = nullptr);
std::vector<int> get_free_digital_frames_for_page(std::span<const OrderItem> items, int page_index,
                                                  const OrderSummary* summary = nullptr);
bool check_child_name_required(std::span<const OrderItem> items, int page_index, const OrderSummary* summary = nullptr);
// Every digital line of the page with copies above 0 takes the name.
void apply_child_name(std::vector<OrderItem>& items, int page_index, const std::string& name);

// Recognised pages that name the same frames: one sheet filled or scanned twice,
// whose lines are all billed and placed. Pages count from 0; both lists ascend.
struct RepeatedSheets {
  std::vector<int> pages;
  std::vector<int> frames;
};
std::optional<RepeatedSheets> find_repeated_sheets(const std::vector<PageResult>& pages);
// "Повторные бланки 1, 2: общие кадры 1, 2, 3" (pages from 1, at most 20 frames).
std::string repeated_sheets_text(const RepeatedSheets& repeated);

// Kind helpers shared by the sorter and the report.
bool is_digital_item(const OrderItem& item);
bool is_print_or_canvas_item(const OrderItem& item);

}  // namespace pixmerel::orders
