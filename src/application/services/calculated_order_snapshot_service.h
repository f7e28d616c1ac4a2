#pragma once
// The calculated-order snapshot: the pricing snapshot enriched with where each
// line sits on its sheet, its source file and product folder, page subtotals,
// missing frames and conflicts. Written as calculated_order.json next to the
// report; the record stores and the bundles point at it.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "application/services/order_pricing_snapshot_service.h"
#include "common/json.h"
#include "domain/product_price_snapshot.h"
#include "worker/records/order_records.h"

namespace pixmerel::application {

inline constexpr const char* CALCULATED_ORDER_FILE_NAME = "calculated_order.json";
inline constexpr int CALCULATED_ORDER_SCHEMA_VERSION = 1;

struct CalculatedOrderLine {
  std::string product_code;
  std::string label;
  std::string kind;
  int row = 0;
  int col = 0;
  std::string slot_id;
  int copies = 0;
  long long unit_price = 0;
  long long line_total = 0;
  int page_index = 0;
  std::optional<int> frame_number;
  std::string child_name;
  bool is_free_digital = false;
  std::string output_folder;
  std::string source_path;  // empty when no source file was chosen
  std::string group_name;
  std::string resolved_child_name;
  bool source_missing = false;
  std::vector<std::string> conflict_paths;

  bool operator==(const CalculatedOrderLine&) const = default;
};

struct CalculatedOrderConflict {
  int frame_number = 0;
  std::vector<std::string> paths;

  bool operator==(const CalculatedOrderConflict&) const = default;
};

// Page index -> sum of its line totals, pages in order of their first line.
using PageSubtotals = std::vector<std::pair<int, long long>>;

struct CalculatedOrderSnapshot {
  int schema_version = CALCULATED_ORDER_SCHEMA_VERSION;
  std::string created_at_utc;
  std::string profile_id;
  std::string bundle_id;
  std::string company_name;
  int profile_version = 1;
  std::string report_path;
  std::string pricing_snapshot_path;
  std::vector<ProductPriceSnapshotItem> catalog_items;
  std::vector<CalculatedOrderLine> lines;
  long long total = 0;
  ProductSubtotals subtotals_by_product;
  PageSubtotals subtotals_by_page;
  std::vector<int> promo_pages;
  std::vector<int> free_digital_frames;
  std::vector<int> missing_frames;  // ascending
  std::vector<CalculatedOrderConflict> conflicts;
  int line_count = 0;
  int catalog_count = 0;

  bool operator==(const CalculatedOrderSnapshot&) const = default;
};

struct CalculatedOrderSnapshotValidation {
  bool ok = true;
  std::vector<std::string> issues;
};

Json to_json(const CalculatedOrderSnapshot& snapshot);
CalculatedOrderSnapshot calculated_order_from_json(const Json& j);

class CalculatedOrderSnapshotService {
 public:
  // `items` are the order lines in the order of the pricing snapshot's lines; the
  // n-th line is paired with the n-th item.
  CalculatedOrderSnapshot build_snapshot(const OrderPricingSnapshot& pricing_snapshot,
                                         const std::vector<OrderItem>& items = {}, const std::string& report_path = {},
                                         const std::string& pricing_snapshot_path = {}) const;

  // Throws std::invalid_argument("target_path_required") for a blank path and
  // filesystem_error when the file cannot be written.
  std::filesystem::path export_snapshot(const CalculatedOrderSnapshot& snapshot, const std::string& target_path) const;
  std::optional<CalculatedOrderSnapshot> load_snapshot(const std::string& source_path) const;
  CalculatedOrderSnapshotValidation validate_snapshot(const CalculatedOrderSnapshot& snapshot) const;
};

}  // namespace pixmerel::application
