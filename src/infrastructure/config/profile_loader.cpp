/*
 * Reads profile folders and turns their JSON files into typed records. The records share one path:
 * read_profile_object reads and parses a file, a migration step adjusts the object, and a
 * *_from_json function builds the record with defaults for what is absent. Ids are sanitised
 * before they become folder names. Around the loaders sit the functions that list, copy and
 * activate profiles, and those that validate a folder or combine several records into settings and
 * matrix rows.
 */
#include "infrastructure/config/profile_loader.h"

#include <QChar>
#include <algorithm>
#include <set>

#include "common/json_file.h"
#include "common/json_values.h"
#include "common/numeric.h"
#include "common/text_rules.h"
#include "domain/profile_validator.h"
#include "infrastructure/config/profile_migrations.h"
#include "infrastructure/config/profile_value_types.h"
#include "infrastructure/runtime/storage.h"

namespace fs = std::filesystem;

namespace pixmerel::profiles {
namespace {

// Clamps before narrowing, so with a 32-bit int 3000000000 becomes 2147483647 instead of wrapping
// to a negative number.
int to_int(long long v) {
  return static_cast<int>(std::clamp<long long>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

int count_of(const Json& obj, const char* key, int d) { return to_int(jv::read_count(obj, key, d)); }
std::string text_of(const Json& obj, const char* key, const std::string& d = {}) { return jv::read_text(obj, key, d); }

// Anything but an object gives an empty map. If two keys read as the same code, the one visited
// later overwrites the earlier.
PriceMap price_map(const Json& v) {
  PriceMap out;
  if (!v.is_object()) return out;
  for (auto it = v.begin(); it != v.end(); ++it) {
    std::string code = jv::read_text(Json(it.key()));
    // A null price is no price: the product is reported as unpriced, never free.
    if (code.empty() || it.value().is_null()) continue;
    out[code] = jv::read_count(it.value(), 0);
  }
  return out;
}

std::vector<std::string> text_list(const Json& obj, const char* key) {
  return jv::read_text_list(jv::member(obj, key));
}

Json load_raw(const fs::path& folder, const char* file, bool required) {
  return read_profile_object(folder / file, required);
}

// Copies `source` into a fresh sibling of `target` and renames it into place, so
// a failed copy never leaves a half profile under the target id.
void copy_folder_into_place(const fs::path& source, const fs::path& target) {
  fs::create_directories(target.parent_path());
  // The working folder is a sibling so that the rename stays within one directory, and its leading
  // dot keeps it out of list_profile_ids. For the target "shop" it is ".shop.copying".
  const fs::path tmp = target.parent_path() / path_from_utf8("." + path_to_utf8(target.filename()) + ".copying");
  std::error_code ec;
  // Clears what an interrupted earlier copy left behind; old files there would make the copy below
  // fail.
  fs::remove_all(tmp, ec);
  try {
    fs::copy(source, tmp, fs::copy_options::recursive);
    fs::rename(tmp, target);
  } catch (...) {
    // The error code form keeps a failed clean-up from replacing the exception that is rethrown.
    fs::remove_all(tmp, ec);
    throw;
  }
}

}  // namespace

fs::path profiles_dir() { return storage::app_profiles_dir(); }

// Characters are dropped, not replaced: "my shop/2" becomes "myshop2", so different inputs can
// share an id. Dots and path separators never survive, which keeps a non-empty result a single
// folder name; ".." leaves nothing and gives default_id, which is returned as passed. Filtering
// works on code points, so letters outside ASCII are kept.
std::string sanitize_profile_id(std::string_view value, std::string_view default_id) {
  std::u32string kept;
  for (const char32_t c : text::to_u32(text::trim(value))) {
    if (c == U'-' || c == U'_' || QChar::isLetterOrNumber(c)) kept.push_back(c);
  }
  if (kept.empty()) return std::string(default_id);
  return text::to_utf8(kept);
}

std::string sanitize_profile_id_json(const Json& value, std::string_view default_id) {
  if (!value.is_string()) return std::string(default_id);
  return sanitize_profile_id(value.get_ref<const std::string&>(), default_id);
}

fs::path profile_dir(std::string_view profile_id) {
  return profiles_dir() / path_from_utf8(sanitize_profile_id(profile_id));
}

// The default profile comes first even when its folder does not exist; the others follow, ordered
// without regard to case.
std::vector<std::string> list_profile_ids() {
  const fs::path root = profiles_dir();
  std::set<std::string> ids;
  std::error_code ec;
  if (fs::is_directory(root, ec)) {
    // The error code overloads keep this from throwing on a folder that cannot be read: the loop
    // ends and the ids found so far are used.
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code dir_ec;
      if (!it->is_directory(dir_ec)) continue;
      // Dot folders are work in progress of a copy or an import, never profiles.
      if (path_to_utf8(it->path().filename()).rfind('.', 0) == 0) continue;
      // The empty default makes a folder name without usable characters drop out instead of being
      // listed under the default id.
      std::string id = sanitize_profile_id(path_to_utf8(it->path().filename()), "");
      if (!id.empty()) ids.insert(std::move(id));
    }
  }
  // Removed here because it is put in front below and would otherwise appear twice.
  ids.erase(DEFAULT_PROFILE_ID);
  std::vector<std::string> rest(ids.begin(), ids.end());
  // Ids that differ only in case compare equal, and the stable sort leaves them in the order of
  // the set, so "ABC" stays before "abc" on every call.
  std::stable_sort(rest.begin(), rest.end(),
                   [](const std::string& a, const std::string& b) { return text::to_lower(a) < text::to_lower(b); });
  std::vector<std::string> out{DEFAULT_PROFILE_ID};
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

// An existing target is returned untouched and the source is not even looked at. Otherwise the
// source folder is copied, and a missing one throws; that includes asking for a profile that does
// not exist with itself as the source.
fs::path ensure_profile_exists(std::string_view profile_id, std::string_view source_profile_id) {
  const fs::path target = profile_dir(profile_id);
  if (fs::exists(target)) return target;
  const fs::path source = profile_dir(source_profile_id);
  if (!fs::is_directory(source)) throw std::runtime_error("profile_source_missing:" + path_to_utf8(source.filename()));
  copy_folder_into_place(source, target);
  return target;
}

std::string get_active_profile_id() {
  try {
    const Json pointer = read_json_object_file(storage::app_config_dir() / ACTIVE_PROFILE_FILE);
    const std::string id = pointer.contains("profile_id") ? sanitize_profile_id_json(pointer["profile_id"])
                                                          : std::string(DEFAULT_PROFILE_ID);
    // The pointer may name a profile whose folder has since been removed, so the id only counts
    // while its folder exists.
    std::error_code ec;
    if (!fs::is_directory(profile_dir(id), ec)) return DEFAULT_PROFILE_ID;
    return id;
  } catch (const std::exception&) {
    // Never fails: any problem with the pointer or the folders means "default".
    return DEFAULT_PROFILE_ID;
  }
}

std::string set_active_profile_id(std::string_view profile_id) {
  const std::string id = sanitize_profile_id(profile_id);
  // Must come before the pointer is written: if the copy throws, the previously active profile
  // stays selected. The returned id is the sanitised one and can differ from the argument.
  ensure_profile_exists(id, DEFAULT_PROFILE_ID);
  Json pointer = Json::object();
  pointer["profile_id"] = id;
  write_json_file_atomic(storage::app_config_dir() / ACTIVE_PROFILE_FILE, pointer, 4);
  return id;
}

// `required` only decides about a missing file: {} when optional, an exception otherwise. A file
// that exists but cannot be read or parsed throws in both cases. Valid JSON with another root,
// such as [1, 2], gives {}, so callers can rely on an object.
Json read_profile_object(const fs::path& path, bool required) {
  std::error_code ec;
  if (!fs::exists(path, ec)) {
    if (!required) return Json::object();
    throw ProfileFileError("missing required profile file: " + path_to_utf8(path), path);
  }
  const FileReadResult file = read_regular_file(path, JSON_FILE_MAX_BYTES);
  if (!file.bytes) throw ProfileFileError("cannot read profile file: " + path_to_utf8(path) + ": " + file.error, path);
  JsonReadResult parsed = parse_json_text(*file.bytes);
  if (!parsed.ok())
    throw ProfileFileError(
        "invalid JSON in profile file " + path_to_utf8(path) + ": " + describe_json_error(parsed.error), path);
  return parsed.value->is_object() ? std::move(*parsed.value) : Json::object();
}

CompanyProfile company_profile_from_json(const Json& m) {
  CompanyProfile r;
  r.company_profile_id = text_of(m, "company_profile_id");
  r.company_name = text_of(m, "company_name");
  r.branding = jv::read_object(m, "branding");
  r.output_rules = jv::read_object(m, "output_rules");
  r.version = count_of(m, "version", 1);
  return r;
}

// Unusable entries are left out without an error, and the first valid product with a code wins. A
// price that refers to a dropped product then shows up in validation as a reference to an unknown
// product.
ProductProfile product_profile_from_json(const Json& m) {
  ProductProfile r;
  r.product_profile_id = text_of(m, "product_profile_id");
  r.company_profile_id = text_of(m, "company_profile_id");
  r.version = count_of(m, "version", 1);
  std::set<std::string> codes;
  const Json& products = jv::member(m, "products");
  if (products.is_array()) {
    for (const auto& p : products) {
      if (!p.is_object()) continue;
      ProductDefinition d;
      d.product_code = text_of(p, "product_code");
      d.label = text_of(p, "label");
      d.kind = text_of(p, "kind", "print");
      // The label is the fallback for the folder, so it has to be read before this line.
      d.default_output_folder = text_of(p, "default_output_folder", d.label);
      d.is_active = jv::read_flag(p, "is_active", true);
      if (d.product_code.empty() || d.label.empty() || d.default_output_folder.empty()) continue;
      if (!is_allowed_product_kind(d.kind) || codes.count(d.product_code)) continue;
      // Recorded only once the entry has passed the checks, so a rejected entry does not block a
      // later valid one with the same code.
      codes.insert(d.product_code);
      r.products.push_back(std::move(d));
    }
  }
  return r;
}

PriceProfile price_profile_from_json(const Json& m) {
  PriceProfile r;
  r.price_profile_id = text_of(m, "price_profile_id");
  r.product_profile_id = text_of(m, "product_profile_id");
  r.prices_by_product_code = price_map(jv::member(m, "prices_by_product_code"));
  r.promo_rules = jv::read_object(m, "promo_rules");
  r.version = count_of(m, "version", 1);
  return r;
}

ControlSheetProfile control_sheet_profile_from_json(const Json& m) {
  ControlSheetProfile r;
  r.control_sheet_profile_id = text_of(m, "control_sheet_profile_id");
  r.product_profile_id = text_of(m, "product_profile_id");
  r.price_profile_id = text_of(m, "price_profile_id");
  r.template_id = text_of(m, "template_id");
  r.version = count_of(m, "version", 1);
  r.watermark = jv::read_object(m, "watermark");
  r.qr = jv::read_object(m, "qr");
  r.texts = jv::read_object(m, "texts");
  r.matrix_order = text_list(m, "matrix_order");
  return r;
}

RecognitionProfile recognition_profile_from_json(const Json& m) {
  RecognitionProfile r;
  r.recognition_profile_id = text_of(m, "recognition_profile_id");
  r.compatible_template_ids = text_list(m, "compatible_template_ids");
  r.scan_cfg = jv::read_object(m, "scan_cfg");
  r.dewarp_cfg = jv::read_object(m, "dewarp_cfg");
  r.roi_cfg = jv::read_object(m, "roi_cfg");
  r.version = count_of(m, "version", 1);
  return r;
}

ProfileBundle profile_bundle_from_json(const Json& m) {
  ProfileBundle r;
  r.bundle_id = text_of(m, "bundle_id");
  r.company_profile_id = text_of(m, "company_profile_id");
  r.product_profile_id = text_of(m, "product_profile_id");
  r.price_profile_id = text_of(m, "price_profile_id");
  r.order_sheet_template_id = text_of(m, "order_sheet_template_id");
  r.control_sheet_profile_id = text_of(m, "control_sheet_profile_id");
  r.recognition_profile_id = text_of(m, "recognition_profile_id");
  r.version = count_of(m, "version", 1);
  return r;
}

// The company, product, price and bundle files must exist, whereas the control sheet and
// recognition files are optional.
CompanyProfile load_company_profile_from(const fs::path& folder) {
  return company_profile_from_json(migrate_company_profile_data(load_raw(folder, COMPANY_PROFILE_FILE, true)));
}

ProductProfile load_product_profile_from(const fs::path& folder) {
  return product_profile_from_json(migrate_product_profile_data(load_raw(folder, PRODUCT_PROFILE_FILE, true)));
}

PriceProfile load_price_profile_from(const fs::path& folder) {
  return price_profile_from_json(migrate_price_profile_data(load_raw(folder, PRICE_PROFILE_FILE, true)));
}

// Without the file an empty object goes through the migration and the conversion, so the caller
// still gets a record.
ControlSheetProfile load_control_sheet_profile_from(const fs::path& folder) {
  return control_sheet_profile_from_json(
      migrate_control_sheet_profile_data(load_raw(folder, CONTROL_SHEET_PROFILE_FILE, false)));
}

RecognitionProfile load_recognition_profile_from(const fs::path& folder) {
  return recognition_profile_from_json(
      migrate_recognition_profile_data(load_raw(folder, RECOGNITION_PROFILE_FILE, false)));
}

ProfileBundle load_profile_bundle_from(const fs::path& folder) {
  // Loaded first because the bundle migration takes the recognition id as an input. A malformed
  // recognition file therefore makes loading the bundle throw, while a missing one does not.
  const RecognitionProfile recognition = load_recognition_profile_from(folder);
  return profile_bundle_from_json(
      migrate_profile_bundle_data(load_raw(folder, PROFILE_BUNDLE_FILE, true), recognition.recognition_profile_id));
}

CompanyProfile load_company_profile(std::string_view id) { return load_company_profile_from(profile_dir(id)); }
ProductProfile load_product_profile(std::string_view id) { return load_product_profile_from(profile_dir(id)); }
PriceProfile load_price_profile(std::string_view id) { return load_price_profile_from(profile_dir(id)); }
ControlSheetProfile load_control_sheet_profile(std::string_view id) {
  return load_control_sheet_profile_from(profile_dir(id));
}
RecognitionProfile load_recognition_profile(std::string_view id) {
  return load_recognition_profile_from(profile_dir(id));
}
ProfileBundle load_profile_bundle(std::string_view id) { return load_profile_bundle_from(profile_dir(id)); }

// Problems of content come back in the result, but a required file that is missing or any file
// that cannot be parsed by the loaders throws ProfileFileError, so callers have to handle both.
ProfileValidationResult validate_profile_folder(const fs::path& folder) {
  // Values of the wrong type come first: the records below only see defaults.
  const std::vector<std::string> type_errors = profile_value_type_errors(folder);
  const CompanyProfile company = load_company_profile_from(folder);
  const ProductProfile products = load_product_profile_from(folder);
  const PriceProfile prices = load_price_profile_from(folder);
  const ControlSheetProfile control_sheet = load_control_sheet_profile_from(folder);
  const RecognitionProfile recognition = load_recognition_profile_from(folder);
  const ProfileBundle bundle = load_profile_bundle_from(folder);
  // Kept as raw JSON without a migration, since the validator only looks at its template_id.
  const Json template_data = load_raw(folder, ORDER_SHEET_TEMPLATE_FILE, true);
  ProfileValidationResult r =
      ProfileValidator().validate(company, products, prices, control_sheet, recognition, bundle, template_data);
  r.errors.insert(r.errors.begin(), type_errors.begin(), type_errors.end());
  // The verdict from validate() did not know the type errors, so it is worked out again after they
  // are put in front.
  r.ok = r.errors.empty();
  return r;
}

ProfileValidationResult validate_profile_bundle(std::string_view id) {
  return validate_profile_folder(profile_dir(id));
}

// A missing value gives 6, and the result stays within 3 to 12: 1 becomes 3 and 20 becomes 12.
int frames_per_sheet(const ControlSheetProfile& control_sheet) {
  return num::clamp_value(count_of(control_sheet.qr, "frames_per_sheet", 6), 3, 12);
}

// Only part of the settings comes from the profile: the products, the promotion rules, the column
// count and the template path. The sorting options are fixed here. A missing or broken product,
// price or company file throws.
AppSettings load_profile_backed_app_settings(std::string_view profile_id) {
  const std::string id = sanitize_profile_id(profile_id);
  const ProductProfile products = load_product_profile(id);
  const PriceProfile prices = load_price_profile(id);
  const CompanyProfile company = load_company_profile(id);
  const ControlSheetProfile control_sheet = load_control_sheet_profile(id);

  // Taken as a copy so that a value of another type can be replaced by an empty object, which
  // leaves each product with its own default folder below.
  Json overrides = jv::member(company.output_rules, "product_output_overrides");
  if (!overrides.is_object()) overrides = Json::object();

  AppSettings s;
  s.start_frame = 1;
  s.columns_per_page = frames_per_sheet(control_sheet);
  s.per_page_frame_start_enabled = true;
  s.ocr_head_check = true;
  s.child_mode = "by_subfolder";
  s.sort_mode = "copy";
  s.conflict_policy = "suffix";
  s.group_packaging = false;
  // Made absolute so that a later change of the working directory does not alter which file it
  // names. Its existence is not checked here.
  s.template_path = path_to_utf8(fs::absolute(profile_dir(id) / ORDER_SHEET_TEMPLATE_FILE));
  s.promo.threshold = count_of(prices.promo_rules, "threshold", 2000);
  s.promo.scope = text_of(prices.promo_rules, "scope", "print_only");
  s.promo.cancel_paid_digital = jv::read_flag(prices.promo_rules, "cancel_paid_digital", true);
  for (const auto& p : products.products) {
    // Inactive products never reach the settings, which is why a catalogue built from them can
    // mark each product active.
    if (!p.is_active) continue;
    ProductConfig c;
    c.key = p.product_code;
    c.label = p.label;
    c.kind = p.kind;
    c.unit_price = prices.price_of(p.product_code, 0);
    // The folder override from the company profile goes before the folder of the product profile.
    c.output_folder = jv::read_text(jv::member(overrides, p.product_code), p.default_output_folder);
    s.products.push_back(std::move(c));
  }
  return s;
}

std::vector<std::pair<std::string, std::string>> build_control_sheet_matrix_rows(std::string_view profile_id) {
  const ProductProfile products = load_product_profile(profile_id);
  const PriceProfile prices = load_price_profile(profile_id);
  const ControlSheetProfile control_sheet = load_control_sheet_profile(profile_id);

  std::vector<std::string> order = control_sheet.matrix_order;
  // Without an explicit order the products appear in the order of the product profile.
  if (order.empty()) {
    for (const auto& p : products.products) order.push_back(p.product_code);
  }
  std::vector<std::pair<std::string, std::string>> rows;
  // The order list drives the rows: for B, X, A with X unknown and A inactive only B is shown, and
  // an active code listed twice gives two rows.
  for (const auto& code : order) {
    const auto it = std::find_if(products.products.begin(), products.products.end(),
                                 [&](const ProductDefinition& p) { return p.product_code == code; });
    if (it == products.products.end() || !it->is_active) continue;
    rows.emplace_back(it->label, std::to_string(prices.price_of(code, 0)) + "р");
  }
  return rows;
}

}  // namespace pixmerel::profiles
