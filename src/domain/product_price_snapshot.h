#pragma once
// The products and prices of one profile as they stood when an order was priced.
// Built by the profile editing service and carried into the order records.
#include <string>
#include <vector>

namespace pixmerel {

struct ProductPriceSnapshotItem {
  std::string product_code;
  std::string label;
  std::string kind;          // "print", "digital" or "canvas"
  long long unit_price = 0;  // whole roubles
  bool is_active = true;

  bool operator==(const ProductPriceSnapshotItem&) const = default;
};

struct ProductPriceSnapshot {
  std::string profile_id;
  std::string bundle_id;
  std::string company_name;
  int profile_version = 1;
  std::vector<ProductPriceSnapshotItem> items;  // every product, active or not
  long long active_total_price = 0;             // sum of the active items' prices

  bool operator==(const ProductPriceSnapshot&) const = default;
};

}  // namespace pixmerel
