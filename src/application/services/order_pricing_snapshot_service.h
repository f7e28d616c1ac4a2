#pragma once
// The pricing snapshot: the order lines with their prices, the catalogue and the
// totals, frozen as order_pricing_snapshot.json next to the report so that an
// order's pricing can be checked long after the profile's prices changed.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/json.h"
#include "domain/product_price_snapshot.h"
#include "worker/records/order_records.h"

namespace pixmerel::application {

struct CalculatedOrderSnapshot;

inline constexpr const char* PRICING_SNAPSHOT_FILE_NAME = "order_pricing_snapshot.json";

struct OrderPricingSnapshotLine {
  std::string product_code;
  std::string label;
  std::string kind;
  int copies = 0;
  long long unit_price = 0;
  long long line_total = 0;
  int page_index = 0;
  std::optional<int> frame_number;
  std::string child_name;
  bool is_free_digital = false;

  bool operator==(const OrderPricingSnapshotLine&) const = default;
};

// Product code -> sum, in order of first appearance.
using ProductSubtotals = std::vector<std::pair<std::string, long long>>;

struct OrderPricingSnapshot {
  std::string profile_id;
  std::string bundle_id;
  std::string company_name;
  int profile_version = 1;
  std::vector<ProductPriceSnapshotItem> catalog_items;
  std::vector<OrderPricingSnapshotLine> lines;
  long long total = 0;
  ProductSubtotals subtotals_by_product;
  std::vector<int> promo_pages;
  std::vector<int> free_digital_frames;

  bool operator==(const OrderPricingSnapshot&) const = default;
};

struct OrderPricingSnapshotValidation {
  bool ok = true;
  std::vector<std::string> issues;
};

struct OrderPricingSnapshotSummary {
  std::string profile_id;
  std::string bundle_id;
  std::string company_name;
  int profile_version = 1;
  int line_count = 0;
  int catalog_count = 0;
  long long total = 0;
  int promo_page_count = 0;
  int free_digital_count = 0;
  bool valid = true;
  std::vector<std::string> issues;
};

Json to_json(const ProductPriceSnapshotItem& item);
Json to_json(const OrderPricingSnapshot& snapshot);
Json to_json(const OrderPricingSnapshotSummary& summary);
Json to_json(const OrderPricingSnapshotValidation& validation);
ProductPriceSnapshotItem catalog_item_from_json(const Json& j);
OrderPricingSnapshot pricing_snapshot_from_json(const Json& j);

class OrderPricingSnapshotService {
 public:
  OrderPricingSnapshot build_snapshot(const OrderSummary& summary, const ProductPriceSnapshot& price_snapshot) const;

  // Writes the file (two-space indentation) and gives its path. Throws
  // std::invalid_argument("target_path_required") for a blank path and
  // filesystem_error when the file cannot be written.
  std::filesystem::path export_snapshot(const OrderPricingSnapshot& snapshot, const std::string& target_path) const;
  // Nothing for a blank path, an unreadable file, invalid JSON or a non-object.
  std::optional<OrderPricingSnapshot> load_snapshot(const std::string& source_path) const;

  OrderPricingSnapshotValidation validate_snapshot(const OrderPricingSnapshot& snapshot) const;
  OrderPricingSnapshotValidation validate_snapshot_by_path(const std::string& path) const;
  Json export_validation(const OrderPricingSnapshot& snapshot) const;
  Json export_validation_by_path(const std::string& path) const;

  OrderPricingSnapshotSummary build_summary(const OrderPricingSnapshot& snapshot) const;
  Json export_summary(const OrderPricingSnapshot& snapshot) const;
  std::optional<OrderPricingSnapshotSummary> load_summary(const std::string& path) const;
  std::optional<Json> export_summary_by_path(const std::string& path) const;

  OrderPricingSnapshotValidation validate_against_calculated_order(
      const OrderPricingSnapshot& snapshot, const CalculatedOrderSnapshot& calculated_order) const;
  OrderPricingSnapshotValidation validate_against_calculated_order_by_path(
      const OrderPricingSnapshot& snapshot, const std::string& calculated_order_path) const;
  Json export_consistency(const OrderPricingSnapshot& snapshot, const CalculatedOrderSnapshot& calculated_order) const;
  Json export_consistency_by_path(const OrderPricingSnapshot& snapshot, const std::string& calculated_order_path) const;
};

}  // namespace pixmerel::application
