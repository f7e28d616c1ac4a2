/*
 * Checks the raw JSON of a profile folder for values of the wrong type, which the loaders would
 * otherwise replace with defaults unnoticed. profile_value_type_errors opens the files one after
 * another and gives each object to a Checker with a table of keys and expected kinds. The messages
 * collect in the Checker's one list, so their order follows the files and the tables. Absent keys
 * and null values are accepted, and missing or unreadable files are passed over without a message.
 */
#include "infrastructure/config/profile_value_types.h"

#include <initializer_list>
#include <system_error>
#include <utility>

#include "common/json_file.h"
#include "common/json_values.h"
#include "common/text_rules.h"
#include "domain/profile_models.h"

namespace pixmerel::profiles {

namespace fs = std::filesystem;

namespace {

// A new kind needs a case in both expected and fits; without one, its values would be rejected
// with an empty description.
enum class Kind { text, count, flag, object, array, text_list, number_map };

const char* expected(Kind k) {
  switch (k) {
    case Kind::text:
      return "text";
    case Kind::count:
      return "a whole number";
    case Kind::flag:
      return "true or false";
    case Kind::object:
      return "an object";
    case Kind::array:
      return "a list";
    case Kind::text_list:
      return "a list of texts";
    case Kind::number_map:
      return "an object of numbers";
  }
  return "";
}

// Booleans are ruled out before the conversion, so true cannot pass as a number; jv::to_integer
// decides about everything else.
bool is_count(const Json& v) { return !v.is_boolean() && jv::to_integer(v).has_value(); }

// Accepts booleans and a fixed set of words, ignoring case and outer spaces: " YES " and "0" as
// text pass, while the number 1 does not.
bool is_flag(const Json& v) {
  if (v.is_boolean()) return true;
  if (!v.is_string()) return false;
  const std::string t = text::to_lower(text::trim(v.get<std::string>()));
  for (const char* word : {"true", "yes", "y", "1", "false", "no", "n", "0"})
    if (t == word) return true;
  return false;
}

bool fits(Kind k, const Json& v) {
  switch (k) {
    case Kind::text:
      return v.is_string();
    case Kind::count:
      return is_count(v);
    case Kind::flag:
      return is_flag(v);
    case Kind::object:
      return v.is_object();
    case Kind::array:
      return v.is_array();
    case Kind::text_list:
      // An empty list passes; one element that is no text fails the whole list.
      if (!v.is_array()) return false;
      for (const auto& e : v)
        if (!e.is_string()) return false;
      return true;
    case Kind::number_map:
      if (!v.is_object()) return false;
      for (const auto& [key, e] : v.items())
        if (!e.is_null() && !is_count(e) && !e.is_number()) return false;
      return true;
  }
  return false;
}

using Rules = std::initializer_list<std::pair<const char*, Kind>>;

class Checker {
 public:
  // Shared by all calls on one Checker, and only appended to.
  std::vector<std::string> errors;

  // The file's top level; nullopt (and an error when present but no object)
  // otherwise. A missing file is left to the other checks.
  std::optional<Json> open(const fs::path& folder, const char* file) {
    // A lookup that fails counts as a missing file, since the error_code is not examined.
    std::error_code ec;
    if (!fs::exists(folder / file, ec)) return std::nullopt;
    auto j = try_read_json_file(folder / file);
    if (!j) return std::nullopt;  // unreadable or not JSON: reported by the readers
    if (!j->is_object()) {
      errors.push_back(std::string(file) + ": must hold a JSON object");
      return std::nullopt;
    }
    return j;
  }

  // `where` is the path to `obj` with its closing dot, or empty at the top level: "products[2]."
  // and the key "kind" give "product_profile.json: products[2].kind must be text". Keys outside
  // the table are not reported. `rules` refers to a braced list that lives only for the call, so
  // it must not be stored.
  void check(const char* file, const std::string& where, const Json& obj, Rules rules) {
    for (const auto& [key, kind] : rules) {
      const auto it = obj.find(key);
      if (it == obj.end() || it->is_null()) continue;
      // Names each bad entry by its code instead of rejecting the map as a whole. A value that is
      // no object falls through to the general message below.
      if (kind == Kind::number_map && it->is_object()) {
        for (const auto& [code, v] : it->items()) {
          if (!v.is_null() && !is_count(v) && !v.is_number())
            errors.push_back(std::string(file) + ": " + where + key + "." + code + " must be a number");
        }
        // Skips the general check, which would report the same entries a second time.
        continue;
      }
      if (!fits(kind, *it)) errors.push_back(std::string(file) + ": " + where + key + " must be " + expected(kind));
    }
  }
};

}  // namespace

std::vector<std::string> profile_value_type_errors(const fs::path& folder) {
  Checker c;
  if (auto j = c.open(folder, COMPANY_PROFILE_FILE)) {
    c.check(COMPANY_PROFILE_FILE, "", *j,
            {{"company_profile_id", Kind::text},
             {"company_name", Kind::text},
             {"branding", Kind::object},
             {"output_rules", Kind::object},
             {"version", Kind::count}});
  }
  if (auto j = c.open(folder, PRODUCT_PROFILE_FILE)) {
    c.check(PRODUCT_PROFILE_FILE, "", *j,
            {{"product_profile_id", Kind::text},
             {"company_profile_id", Kind::text},
             {"version", Kind::count},
             {"products", Kind::array}});
    const Json& products = jv::member(*j, "products");
    // A value that is no list was already reported by the check above, so it is passed over here
    // without a second message.
    if (products.is_array()) {
      for (std::size_t i = 0; i < products.size(); ++i) {
        // The index counts from 0 and includes invalid entries, so it matches the position in the
        // file.
        const std::string where = "products[" + std::to_string(i) + "]";
        if (!products[i].is_object()) {
          c.errors.push_back(std::string(PRODUCT_PROFILE_FILE) + ": " + where + " must be an object");
          continue;
        }
        c.check(PRODUCT_PROFILE_FILE, where + ".", products[i],
                {{"product_code", Kind::text},
                 {"label", Kind::text},
                 {"kind", Kind::text},
                 {"default_output_folder", Kind::text},
                 {"is_active", Kind::flag}});
      }
    }
  }
  if (auto j = c.open(folder, PRICE_PROFILE_FILE)) {
    c.check(PRICE_PROFILE_FILE, "", *j,
            {{"price_profile_id", Kind::text},
             {"product_profile_id", Kind::text},
             {"prices_by_product_code", Kind::number_map},
             {"promo_rules", Kind::object},
             {"version", Kind::count}});
    const Json& promo = jv::member(*j, "promo_rules");
    // The nested keys are checked only inside an object; any other non-null value already has its
    // message from the table above.
    if (promo.is_object())
      c.check(PRICE_PROFILE_FILE, "promo_rules.", promo,
              {{"threshold", Kind::count}, {"scope", Kind::text}, {"cancel_paid_digital", Kind::flag}});
  }
  if (auto j = c.open(folder, CONTROL_SHEET_PROFILE_FILE)) {
    c.check(CONTROL_SHEET_PROFILE_FILE, "", *j,
            {{"control_sheet_profile_id", Kind::text},
             {"product_profile_id", Kind::text},
             {"price_profile_id", Kind::text},
             {"template_id", Kind::text},
             {"version", Kind::count},
             {"watermark", Kind::object},
             {"qr", Kind::object},
             {"texts", Kind::object},
             {"matrix_order", Kind::text_list}});
    const Json& qr = jv::member(*j, "qr");
    // frames_per_sheet is the only key inside qr that is examined here. Its range is not checked,
    // since frames_per_sheet() clamps it on use.
    if (qr.is_object()) c.check(CONTROL_SHEET_PROFILE_FILE, "qr.", qr, {{"frames_per_sheet", Kind::count}});
  }
  if (auto j = c.open(folder, RECOGNITION_PROFILE_FILE)) {
    c.check(RECOGNITION_PROFILE_FILE, "", *j,
            {{"recognition_profile_id", Kind::text},
             {"compatible_template_ids", Kind::text_list},
             {"scan_cfg", Kind::object},
             {"dewarp_cfg", Kind::object},
             {"roi_cfg", Kind::object},
             {"version", Kind::count}});
  }
  if (auto j = c.open(folder, PROFILE_BUNDLE_FILE)) {
    c.check(PROFILE_BUNDLE_FILE, "", *j,
            {{"bundle_id", Kind::text},
             {"company_profile_id", Kind::text},
             {"product_profile_id", Kind::text},
             {"price_profile_id", Kind::text},
             {"order_sheet_template_id", Kind::text},
             {"control_sheet_profile_id", Kind::text},
             {"recognition_profile_id", Kind::text},
             {"version", Kind::count}});
  }
  // Only the template's top level is checked; the contents of its lists and nested objects are not
  // examined here.
  if (auto j = c.open(folder, ORDER_SHEET_TEMPLATE_FILE)) {
    c.check(ORDER_SHEET_TEMPLATE_FILE, "", *j,
            {{"template_id", Kind::text},
             {"grid", Kind::object},
             {"mark_boxes", Kind::array},
             {"slots", Kind::array},
             {"qr", Kind::object},
             {"sheet", Kind::object},
             {"sheet_dewarp", Kind::object},
             {"table_dewarp", Kind::object},
             {"scan", Kind::object},
             {"normalized_width", Kind::count},
             {"normalized_height", Kind::count}});
  }
  // An empty list means that no wrong type was found, not that the profile is complete: a missing
  // file adds nothing here.
  return c.errors;
}

}  // namespace pixmerel::profiles
