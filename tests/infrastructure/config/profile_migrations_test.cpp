/*
 * Checks the functions that bring older or partial profile data up to the full set of keys. Each
 * one takes a JSON value and returns a completed copy, so the tests compare both the result and
 * the untouched input. Missing keys get defaults, while a key that is present is usually kept even
 * when its value is odd.
 */
#include "infrastructure/config/profile_migrations.h"

#include <gtest/gtest.h>

#include <functional>

namespace pixmerel::profiles {
namespace {

Json parse(const char* text) { return Json::parse(text); }

TEST(ProfileMigrations, fill_defaults_and_normalise_without_touching_input) {
  struct Case {
    const char* name;
    // A common signature lets one loop run every migration; the two that need a second argument
    // are wrapped in lambdas that supply it.
    std::function<Json(const Json&)> migrate;
    const char* input;
    const char* expected;
  };
  // The product rows show the order for the output folder: label first, then product code, then
  // empty text. An explicit null counts as present and stays null, and the bare 7 is dropped from
  // the list. A version of "x" is also kept, but products that are not an array become an empty
  // one. A non-object input such as [1, 2] is handled like {}.
  const Case cases[] = {
      {"company", migrate_company_profile_data, R"({"branding": 5})",
       R"({"branding": 5, "version": 1, "output_rules": {}})"},
      {"product", migrate_product_profile_data,
       R"({"products": [{"product_code": "10x15"}, 7, {"label": "L", "is_active": "No"},
                        {"is_active": 1}, {"default_output_folder": null, "label": "X"}]})",
       R"({"products": [{"product_code": "10x15", "is_active": true, "default_output_folder": "10x15"},
                        {"label": "L", "is_active": false, "default_output_folder": "L"},
                        {"is_active": true, "default_output_folder": ""},
                        {"default_output_folder": null, "label": "X", "is_active": true}],
           "version": 1})"},
      {"product non-array", migrate_product_profile_data, R"({"products": {"a": 1}, "version": "x"})",
       R"({"products": [], "version": "x"})"},
      {"price", migrate_price_profile_data, R"({})",
       R"({"version": 1, "prices_by_product_code": {}, "promo_rules": {}})"},
      {"control sheet", migrate_control_sheet_profile_data, R"({"matrix_order": ["  10x15 ", "", 5, "20x30"]})",
       R"({"matrix_order": ["10x15", "20x30"], "version": 1, "watermark": {}, "qr": {}, "texts": {}})"},
      {"recognition", [](const Json& d) { return migrate_recognition_profile_data(d, "default_order_sheet"); }, R"({})",
       R"({"recognition_profile_id": "legacy_default_recognition", "version": 1,
           "compatible_template_ids": ["default_order_sheet"], "scan_cfg": {}, "dewarp_cfg": {}, "roi_cfg": {}})"},
      {"recognition present", [](const Json& d) { return migrate_recognition_profile_data(d, "T"); },
       R"({"recognition_profile_id": "", "compatible_template_ids": [], "scan_cfg": 1})",
       R"({"recognition_profile_id": "", "compatible_template_ids": [], "scan_cfg": 1, "version": 1,
           "dewarp_cfg": {}, "roi_cfg": {}})"},
      {"bundle", [](const Json& d) { return migrate_profile_bundle_data(d, "rec"); }, R"({"bundle_id": "b"})",
       R"({"bundle_id": "b", "version": 1, "recognition_profile_id": "rec"})"},
      {"non-object", migrate_price_profile_data, R"([1, 2])",
       R"({"version": 1, "prices_by_product_code": {}, "promo_rules": {}})"},
  };
  for (const auto& c : cases) {
    const Json input = parse(c.input);
    // A separate copy taken before the call, so a change made through the const reference or
    // shared data would show up in the last check.
    const Json before = input;
    const Json out = c.migrate(input);
    EXPECT_EQ(out, parse(c.expected)) << c.name << ": " << out.dump();
    EXPECT_EQ(input, before) << c.name;
  }
}

TEST(ProfileMigrations, nested_values_are_copies) {
  const Json input = parse(R"({"products": [{"product_code": "a", "label": "A"}]})");
  Json out = migrate_product_profile_data(input);
  // Writes into the nested product and not the top level, because a shallow copy would pass a
  // top-level check and still share this object with the input.
  out["products"][0]["label"] = "changed";
  EXPECT_EQ(input["products"][0]["label"], "A");
  EXPECT_FALSE(input["products"][0].contains("is_active"));
}

}  // namespace
}  // namespace pixmerel::profiles
