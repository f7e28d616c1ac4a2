#pragma once
// The records of a product-and-price profile: what the photographer sells, at
// which prices, and how the control sheets and their recognition are set up.
// Plain values read from the profile folder's JSON files; strings are UTF-8,
// money is whole roubles.
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/json.h"

namespace pixmerel {

inline constexpr const char* DEFAULT_PROFILE_ID = "default";

// File names inside a profile folder.
inline constexpr const char* COMPANY_PROFILE_FILE = "company_profile.json";
inline constexpr const char* PRODUCT_PROFILE_FILE = "product_profile.json";
inline constexpr const char* PRICE_PROFILE_FILE = "price_profile.json";
inline constexpr const char* CONTROL_SHEET_PROFILE_FILE = "control_sheet_profile.json";
inline constexpr const char* RECOGNITION_PROFILE_FILE = "recognition_profile.json";
inline constexpr const char* PROFILE_BUNDLE_FILE = "profile_bundle.json";
inline constexpr const char* ORDER_SHEET_TEMPLATE_FILE = "order_sheet_template.json";
inline constexpr const char* ACTIVE_PROFILE_FILE = "active_profile.json";

inline constexpr const char* DEFAULT_TEMPLATE_ID = "default_order_sheet";
inline constexpr const char* LEGACY_RECOGNITION_PROFILE_ID = "legacy_default_recognition";

inline constexpr int CURRENT_PROFILE_VERSION = 1;
inline constexpr int CURRENT_BUNDLE_VERSION = 1;
inline constexpr int CURRENT_RECOGNITION_VERSION = 1;

// "print", "digital", "canvas"; compared case-sensitively.
const std::vector<std::string>& ALLOWED_PRODUCT_KINDS();
bool is_allowed_product_kind(const std::string& kind);

// Product code -> unit price in whole roubles, in file order (a later duplicate
// key replaces the value and keeps the first position).
using PriceMap = nlohmann::ordered_map<std::string, long long>;

// The largest unit price a profile may hold: every total of a real order stays
// far inside 64 bits. A larger price is a validation error, never clamped.
inline constexpr long long MAX_UNIT_PRICE = 1'000'000'000'000LL;

struct ProductDefinition {
  std::string product_code;
  std::string label;
  std::string kind;  // one of ALLOWED_PRODUCT_KINDS
  std::string default_output_folder;
  bool is_active = true;

  bool operator==(const ProductDefinition&) const = default;
};

struct ProductProfile {
  std::string product_profile_id;
  std::string company_profile_id;
  std::vector<ProductDefinition> products;  // file order
  int version = 1;
};

struct PriceProfile {
  std::string price_profile_id;
  std::string product_profile_id;
  PriceMap prices_by_product_code;
  Json promo_rules = Json::object();  // "threshold", "scope", "cancel_paid_digital"
  int version = 1;

  // The price of `code`, or `fallback` when it has none.
  long long price_of(const std::string& code, long long fallback = 0) const;
};

struct CompanyProfile {
  std::string company_profile_id;
  std::string company_name;
  Json branding = Json::object();      // may hold "watermark_text"
  Json output_rules = Json::object();  // may hold "product_output_overrides"
  int version = 1;
};

struct ControlSheetProfile {
  std::string control_sheet_profile_id;
  std::string product_profile_id;
  std::string price_profile_id;
  std::string template_id;
  int version = 1;
  Json watermark = Json::object();        // "text", "alpha"
  Json qr = Json::object();               // "frames_per_sheet", "tpl_id", "version"
  Json texts = Json::object();            // sheet texts by key
  std::vector<std::string> matrix_order;  // product codes; empty = product order
};

struct RecognitionProfile {
  std::string recognition_profile_id;
  std::vector<std::string> compatible_template_ids;
  Json scan_cfg = Json::object();
  Json dewarp_cfg = Json::object();
  Json roi_cfg = Json::object();
  int version = 1;
};

struct ProfileBundle {
  std::string bundle_id;
  std::string company_profile_id;
  std::string product_profile_id;
  std::string price_profile_id;
  std::string order_sheet_template_id;
  std::string control_sheet_profile_id;
  std::string recognition_profile_id;
  int version = 1;
};

// Errors make the profile unusable; warnings do not. Both in the order found.
struct ProfileValidationResult {
  bool ok = true;
  std::vector<std::string> errors;
  std::vector<std::string> warnings;
};

}  // namespace pixmerel
