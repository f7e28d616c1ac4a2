/*
 * Fills the gaps in raw profile objects so that the record builders find the keys they expect.
 * Each migration copies its input, adds keys that are absent and then, for some lists and flags,
 * rewrites the value in a uniform form. Keys it does not know are carried along unchanged, and
 * most values of a wrong type stay as they are for the builders to handle.
 */
#include "infrastructure/config/profile_migrations.h"

#include "common/json_values.h"
#include "common/text_rules.h"
#include "domain/profile_models.h"

namespace pixmerel::profiles {
namespace {

// A copy of `data` as an object (anything else becomes {}).
Json object_copy(const Json& data) { return data.is_object() ? data : Json::object(); }

// Tests for presence, not for a usable value: a key that holds null or the wrong type counts as
// present and is kept.
void set_if_absent(Json& obj, const char* key, Json value) {
  if (!obj.contains(key)) obj[key] = std::move(value);
}

}  // namespace

std::string trimmed_text(const Json& v, const std::string& d) { return jv::read_trimmed_text(v, d); }

// Order and duplicates are kept: [" a ", 5, "", "a"] becomes ["a", "a"].
Json trimmed_text_list(const Json& v) {
  Json out = Json::array();
  if (!v.is_array()) return out;
  for (const auto& e : v) {
    std::string t = trimmed_text(e);
    if (!t.empty()) out.push_back(std::move(t));
  }
  return out;
}

Json migrate_company_profile_data(const Json& data) {
  Json out = object_copy(data);
  set_if_absent(out, "version", CURRENT_PROFILE_VERSION);
  set_if_absent(out, "branding", Json::object());
  set_if_absent(out, "output_rules", Json::object());
  return out;
}

Json migrate_product_profile_data(const Json& data) {
  Json out = object_copy(data);
  set_if_absent(out, "version", CURRENT_PROFILE_VERSION);
  set_if_absent(out, "products", Json::array());
  Json products = Json::array();
  if (out["products"].is_array()) {
    for (const auto& p : out["products"]) {
      if (!p.is_object()) continue;
      Json item = p;
      // Writes a real boolean whatever form the flag had, and true when it was absent.
      item["is_active"] = jv::read_flag(jv::member(p, "is_active"), true);
      // An absent folder takes the label, then the product code: {"product_code": "A4", "label":
      // "Prints"} gets "Prints". A folder that is present but empty is not replaced here.
      if (!item.contains("default_output_folder")) {
        if (item.contains("label")) {
          item["default_output_folder"] = item["label"];
        } else if (item.contains("product_code")) {
          item["default_output_folder"] = item["product_code"];
        } else {
          item["default_output_folder"] = "";
        }
      }
      products.push_back(std::move(item));
    }
  }
  // Replaces the value even when it was no array, so the result holds a list made up of objects
  // only.
  out["products"] = std::move(products);
  return out;
}

Json migrate_price_profile_data(const Json& data) {
  Json out = object_copy(data);
  set_if_absent(out, "version", CURRENT_PROFILE_VERSION);
  set_if_absent(out, "prices_by_product_code", Json::object());
  set_if_absent(out, "promo_rules", Json::object());
  return out;
}

Json migrate_control_sheet_profile_data(const Json& data) {
  Json out = object_copy(data);
  set_if_absent(out, "version", CURRENT_PROFILE_VERSION);
  set_if_absent(out, "watermark", Json::object());
  set_if_absent(out, "qr", Json::object());
  set_if_absent(out, "texts", Json::object());
  set_if_absent(out, "matrix_order", Json::array());
  // A value that is no list, null included, becomes [], which build_control_sheet_matrix_rows
  // takes as the product order.
  out["matrix_order"] = trimmed_text_list(out["matrix_order"]);
  return out;
}

Json migrate_recognition_profile_data(const Json& data, const std::string& template_id) {
  Json out = object_copy(data);
  set_if_absent(out, "recognition_profile_id", LEGACY_RECOGNITION_PROFILE_ID);
  set_if_absent(out, "version", CURRENT_RECOGNITION_VERSION);
  // The template id is added only when the key is absent; a list that is present but empty stays
  // empty. This has to run before the trimming below, which would turn an absent key into [].
  set_if_absent(out, "compatible_template_ids", Json::array({template_id}));
  out["compatible_template_ids"] = trimmed_text_list(out["compatible_template_ids"]);
  set_if_absent(out, "scan_cfg", Json::object());
  set_if_absent(out, "dewarp_cfg", Json::object());
  set_if_absent(out, "roi_cfg", Json::object());
  return out;
}

// Adds only a version and the recognition id; the other ids in a bundle have no default and stay
// absent.
Json migrate_profile_bundle_data(const Json& data, const std::string& recognition_profile_id) {
  Json out = object_copy(data);
  set_if_absent(out, "version", CURRENT_BUNDLE_VERSION);
  set_if_absent(out, "recognition_profile_id", recognition_profile_id);
  return out;
}

}  // namespace pixmerel::profiles
