#pragma once
// The product catalogue and promotion policy the order is priced with, built
// afresh from the sorting settings each time they are needed.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "worker/records/order_records.h"

namespace pixmerel::domain {

struct RuntimeProduct {
  std::string product_code;
  std::string label;
  std::string kind;  // "print", "canvas" or "digital"
  std::string output_folder;
  long long unit_price = 0;
  bool is_active = true;
};

class RuntimeCatalog {
 public:
  RuntimeCatalog() = default;
  explicit RuntimeCatalog(std::vector<RuntimeProduct> products);

  const std::vector<RuntimeProduct>& products() const { return products_; }
  // Every product (all are built active), in catalogue order.
  const std::vector<RuntimeProduct>& active_products() const { return products_; }
  // The product with exactly this code, or nullptr.
  const RuntimeProduct* by_code(const std::string& code) const;

 private:
  std::vector<RuntimeProduct> products_;
  std::map<std::string, std::size_t> by_code_;
};

struct RuntimePricingPolicy {
  const long long threshold = 0;
  const std::string scope;
  const bool cancel_paid_digital = false;
};

struct RuntimeBundle {
  RuntimeCatalog catalog;
  RuntimePricingPolicy pricing_policy;
  std::string template_path;
};

// Codes are whitespace-normalised keys (first product with a code wins); label
// falls back to the code, folder to the label; unknown kinds become "print";
// negative prices become 0.
RuntimeCatalog catalog_from_settings(const AppSettings& settings);
RuntimeBundle bundle_from_settings(const AppSettings& settings);

// A fresh ProductConfig for an order line (key = product code).
ProductConfig to_product_config(const RuntimeProduct& product);

}  // namespace pixmerel::domain
