/*
 * Checks how profile folders are named, listed, created, loaded and validated. Each test that
 * touches the disk builds a ProfileSandbox, rewrites one or more JSON files in it, and then calls
 * the loaders, which find the folder without being passed its path. The files are read anew on
 * each call, since several tests change a file and expect the next load to show it. Most odd
 * values are repaired or dropped while loading, whereas a missing required file or broken JSON
 * throws ProfileFileError.
 */
#include "infrastructure/config/profile_loader.h"

#include <gtest/gtest.h>

#include <limits>

#include "common/json_file.h"
#include "support/profile_sandbox.h"

namespace fs = std::filesystem;

namespace pixmerel::profiles {
namespace {

using testing::ProfileSandbox;

Json parse(const char* text) { return Json::parse(text); }

TEST(SanitizeProfileId, keeps_unicode_letters_digits_hyphen_underscore) {
  struct Case {
    std::string input;
    std::string expected;
  };
  // Characters outside the allowed set are removed, not replaced: "Сад №5" loses the blank and the
  // sign and becomes "Сад5". Dots and slashes go the same way, which turns a path into one plain
  // name. The fallback is used only when nothing is left.
  const Case cases[] = {
      {"  Сад №5  ", "Сад5"},
      {"a b", "ab"},
      {"!!!...", "default"},
      {"", "default"},
      {"../../etc/passwd", "etcpasswd"},
      {"..\\..\\Windows", "Windows"},
      {"group-1_A", "group-1_A"},
      {"Ёлка", "Ёлка"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_profile_id(c.input), c.expected) << c.input;
  EXPECT_EQ(sanitize_profile_id("***", "custom"), "custom");
  // A JSON number is not turned into text: 5 gives the fallback, not "5".
  EXPECT_EQ(sanitize_profile_id_json(Json(5)), "default");
  EXPECT_EQ(sanitize_profile_id_json(Json("x y")), "xy");
}

TEST(ProfileDir, never_leaves_the_profiles_folder) {
  ProfileSandbox box;
  // With dots and slashes removed, "../../outside" is just "outside", so the result stays a direct
  // child of the profiles folder.
  const fs::path dir = profile_dir("../../outside");
  EXPECT_EQ(dir.parent_path(), profiles_dir());
  EXPECT_EQ(dir.filename(), "outside");
}

TEST(ListProfileIds, default_first_then_case_insensitive_with_sanitised_names) {
  ProfileSandbox box(false);
  // The default profile is listed even before this test has created any folder.
  EXPECT_EQ(list_profile_ids(), std::vector<std::string>{"default"});
  // "a b" is listed under its sanitised name "ab". "!!!" sanitises to "default", which is already
  // in the list, so it adds no entry.
  for (const char* name : {"b", "A", "default", "a b", "!!!"}) fs::create_directories(box.profiles() / name);
  // Only folders count as profiles; a plain file beside them is left out.
  testing::write_text(box.profiles() / "zfile.json", "{}");
  EXPECT_EQ(list_profile_ids(), (std::vector<std::string>{"default", "A", "ab", "b"}));
  // A folder whose sanitised name is already listed appears once.
  fs::create_directories(box.profiles() / "ab");
  fs::create_directories(box.profiles() / "Я");
  EXPECT_EQ(list_profile_ids(), (std::vector<std::string>{"default", "A", "ab", "b", "Я"}));
}

TEST(ActiveProfile, falls_back_to_default_for_every_bad_pointer) {
  ProfileSandbox box;
  const fs::path pointer = box.config() / "active_profile.json";
  EXPECT_EQ(get_active_profile_id(), "default");  // no pointer file
  // In turn: wrong root type, broken JSON, a profile with no folder, an id that is not a string,
  // and an empty file. None of them may throw, because the caller always needs a usable id.
  for (const char* text : {"[]", "{broken", "{\"profile_id\": \"gone\"}", "{\"profile_id\": 7}", ""}) {
    testing::write_text(pointer, text);
    EXPECT_EQ(get_active_profile_id(), "default") << text;
  }
}

TEST(ActiveProfile, set_creates_sanitised_copy_of_default_and_writes_pointer) {
  ProfileSandbox box;
  // The returned id is the sanitised one; callers have to go on with it and not with the text they
  // passed in.
  EXPECT_EQ(set_active_profile_id("  Сад №5 "), "Сад5");
  EXPECT_TRUE(fs::exists(box.profiles() / "Сад5" / "price_profile.json"));
  // Compares the exact bytes: four spaces of indent, Cyrillic letters left unescaped and no
  // newline at the end.
  EXPECT_EQ(testing::read_text(box.config() / "active_profile.json"), "{\n    \"profile_id\": \"Сад5\"\n}");
  EXPECT_EQ(get_active_profile_id(), "Сад5");
}

TEST(EnsureProfileExists, missing_source_fails_and_leaves_nothing) {
  ProfileSandbox box;
  try {
    ensure_profile_exists("new", "nosuch");
    FAIL() << "expected an error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "profile_source_missing:nosuch");
  }
  // A folder left behind by the failed call would be taken for an existing profile the next time
  // and never filled.
  EXPECT_FALSE(fs::exists(box.profiles() / "new"));
  testing::write_text(box.config() / "active_profile.json", "{\"profile_id\": \"default\"}");
  // Without the default folder there is nothing to copy from, so switching to a new profile has to
  // fail.
  fs::remove_all(box.profiles() / "default");
  EXPECT_THROW(set_active_profile_id("other"), std::runtime_error);
  // The pointer is written only after the profile exists. A failed switch therefore keeps the
  // previous choice.
  EXPECT_EQ(testing::read_text(box.config() / "active_profile.json"), "{\"profile_id\": \"default\"}");
}

TEST(EnsureProfileExists, copies_whole_folder_and_keeps_existing) {
  ProfileSandbox box;
  // A file in a subfolder shows that the copy goes down the whole tree and is not limited to the
  // known profile files.
  box.write_raw("default", "extra/notes.txt", "hello");
  const fs::path dir = ensure_profile_exists("copy");
  EXPECT_EQ(testing::read_text(dir / "extra" / "notes.txt"), "hello");
  box.write_raw("copy", "price_profile.json", "{}");
  // The second call finds the folder and must not copy again, or the user's edited "{}" would be
  // overwritten by the default prices.
  ensure_profile_exists("copy");
  EXPECT_EQ(testing::read_text(dir / "price_profile.json"), "{}");
}

TEST(LoadProductProfile, keep_rules_for_products) {
  ProfileSandbox box;
  // Of two rows with one code the first wins. Rows without a code or a label, rows with an unknown
  // kind, and entries that are not objects are dropped. Kinds are case-sensitive, so "Print" is
  // unknown, while a missing kind means "print". The text "no" switches a product off, but the
  // number 0 does not. Runs of blanks shrink to one.
  box.write_json("default", "product_profile.json", parse(R"({
    "product_profile_id": "  p  id ",
    "products": [
      {"product_code": "10x15", "label": "10x15", "kind": "print"},
      {"product_code": "10x15", "label": "duplicate", "kind": "print"},
      {"product_code": "A", "label": "Upper kind", "kind": "Print"},
      {"product_code": "B", "label": "No kind"},
      {"product_code": "C", "label": "  Холст   30x40 ", "kind": "canvas", "is_active": "no"},
      {"product_code": "D", "label": "Zero", "kind": "digital", "is_active": 0, "default_output_folder": "  "},
      {"product_code": "", "label": "No code"},
      {"product_code": "E", "kind": "print"},
      "not an object",
      {"product_code": "F", "label": "Folder", "default_output_folder": "out"}
    ],
    "version": "3"
  })"));
  const ProductProfile p = load_product_profile();
  EXPECT_EQ(p.product_profile_id, "p id");
  EXPECT_EQ(p.version, 3);
  // The fourth value is the output folder: the label stands in when the folder is missing or
  // blank, as for D, and F keeps its own "out".
  const std::vector<ProductDefinition> expected{
      {"10x15", "10x15", "print", "10x15", true},
      {"B", "No kind", "print", "No kind", true},
      {"C", "Холст 30x40", "canvas", "Холст 30x40", false},
      {"D", "Zero", "digital", "Zero", true},
      {"F", "Folder", "print", "out", true},
  };
  EXPECT_EQ(p.products, expected);
}

TEST(LoadPriceProfile, price_map_rules) {
  ProfileSandbox box;
  // Negative and unreadable prices become 0, and 2.9 is cut to 2. Codes are trimmed first, so "
  // 30x45 " and "30x45" are the same product: the later value true replaces 700 with 1, while the
  // entry keeps its earlier place. A blank code is dropped.
  box.write_json("default", "price_profile.json", parse(R"({
    "prices_by_product_code": {"10x15": -5, "20x30": "abc", " 30x45 ": "700", "x": 2.9, "  ": 5, "30x45": true,
                               "n": null, "big": 5000000000},
    "promo_rules": "not an object"
  })"));
  const PriceProfile p = load_price_profile();
  // A null price is no price (reported as missing), never a price of 0.
  const std::vector<std::pair<std::string, long long>> expected{
      {"10x15", 0}, {"20x30", 0}, {"30x45", 1}, {"x", 2}, {"big", 5'000'000'000LL}};
  using Entries = std::vector<std::pair<std::string, long long>>;
  // Copied to a vector so that the comparison also covers the order, which follows the file and
  // not the alphabet: "x" comes before "big".
  const Entries entries(p.prices_by_product_code.begin(), p.prices_by_product_code.end());
  EXPECT_EQ(entries, expected);
  EXPECT_EQ(p.promo_rules, Json::object());
  EXPECT_EQ(p.version, 1);
}

TEST(LoadProfileBackedAppSettings, frames_per_sheet_clamped) {
  struct Case {
    const char* qr;
    int expected;
  };
  // The result is held between 3 and 12, and 6 is used when there is no usable value. A number
  // with a fraction is cut, 8.9 to 8, but a string has to be a whole number: "7" is read, "8.5"
  // falls back to 6.
  const Case cases[] = {{R"({"frames_per_sheet": 2})", 3},   {R"({"frames_per_sheet": 40})", 12},
                        {R"({"frames_per_sheet": "7"})", 7}, {R"({})", 6},
                        {R"({"frames_per_sheet": 8.9})", 8}, {R"({"frames_per_sheet": "8.5"})", 6}};
  ProfileSandbox box;
  for (const auto& c : cases) {
    Json cs = box.read_json("default", "control_sheet_profile.json");
    cs["qr"] = parse(c.qr);
    box.write_json("default", "control_sheet_profile.json", cs);
    EXPECT_EQ(load_profile_backed_app_settings().columns_per_page, c.expected) << c.qr;
  }
}

TEST(LoadProfileBackedAppSettings, products_prices_overrides_and_promo) {
  ProfileSandbox box;
  box.write_json("default", "product_profile.json", parse(R"({"products": [
      {"product_code": "10x15", "label": "10x15"},
      {"product_code": "off", "label": "Off", "is_active": false},
      {"product_code": "dig", "label": "Эл.вид", "kind": "digital", "default_output_folder": "digital"}]})"));
  box.write_json("default", "price_profile.json", parse(R"({"prices_by_product_code": {"10x15": 300}})"));
  // The override wins over the product's own folder "digital" and has its blanks tidied, giving
  // "Эл вид". The label "Эл.вид" is not touched.
  box.write_json("default", "company_profile.json",
                 parse(R"({"output_rules": {"product_output_overrides": {"dig": "  Эл   вид "}}})"));
  const AppSettings s = load_profile_backed_app_settings("default");
  // The inactive product is left out altogether, and the one without a price stays in with 0.
  const std::vector<ProductConfig> expected{{"10x15", "10x15", "10x15", 300, "print"},
                                            {"dig", "Эл.вид", "Эл вид", 0, "digital"}};
  EXPECT_EQ(s.products, expected);
  // With no promo rules in the price file the promo settings are the plain defaults.
  EXPECT_EQ(s.promo, PromoConfig{});
  EXPECT_EQ(s.template_path, path_to_utf8(box.profiles() / "default" / "order_sheet_template.json"));
  EXPECT_EQ(s.start_frame, 1);
  EXPECT_EQ(s.sort_mode, "copy");
}

TEST(LoadProfiles, missing_required_files_and_broken_json_fail_naming_the_file) {
  ProfileSandbox box;
  fs::remove(box.profiles() / "default" / "price_profile.json");
  try {
    load_price_profile();
    FAIL();
  } catch (const ProfileFileError& e) {
    EXPECT_NE(std::string(e.what()).find("price_profile.json"), std::string::npos);
  }
  // One missing required file stops the combined settings as well; they are not built from the
  // remaining files.
  EXPECT_THROW(load_profile_backed_app_settings(), ProfileFileError);
  box.write_raw("default", "company_profile.json", "{\"company_name\": ");
  EXPECT_THROW(load_company_profile(), ProfileFileError);
  // A failed load must leave the broken file as it was, so that its contents can still be
  // recovered by hand.
  EXPECT_EQ(testing::read_text(box.profiles() / "default" / "company_profile.json"), "{\"company_name\": ");
  // The bytes 0xff 0xfe are not valid UTF-8, so this file fails although its JSON structure is
  // complete.
  box.write_raw("default", "product_profile.json", "{\"product_profile_id\": \"\xff\xfe\"}");
  EXPECT_THROW(load_product_profile(), ProfileFileError);
  // Well-formed JSON with the wrong root is treated differently from broken JSON: the bundle loads
  // with empty values and nothing is thrown.
  box.write_raw("default", "profile_bundle.json", "[1, 2]");
  EXPECT_EQ(load_profile_bundle().bundle_id, "");
}

TEST(LoadProfiles, optional_files_default_and_matrix_rows_follow_product_order) {
  ProfileSandbox box;
  // These two files are optional: their loaders return defaults where the price and product
  // loaders throw.
  fs::remove(box.profiles() / "default" / "control_sheet_profile.json");
  fs::remove(box.profiles() / "default" / "recognition_profile.json");
  const ControlSheetProfile cs = load_control_sheet_profile();
  EXPECT_EQ(cs.version, 1);
  EXPECT_TRUE(cs.matrix_order.empty());
  EXPECT_EQ(cs.qr, Json::object());
  // With an empty matrix order the rows follow the order of the products, each pairing a label
  // with a price text.
  const auto rows = build_control_sheet_matrix_rows();
  ASSERT_EQ(rows.size(), 7u);
  EXPECT_EQ(rows.front(), (std::pair<std::string, std::string>{"10x15", "300р"}));
  EXPECT_EQ(rows[4], (std::pair<std::string, std::string>{"Эл.вид !1 фото!", "500р"}));
  EXPECT_EQ(rows.back(), (std::pair<std::string, std::string>{"Холст 60x90", "5000р"}));
  const RecognitionProfile r = load_recognition_profile();
  EXPECT_EQ(r.recognition_profile_id, "legacy_default_recognition");
  EXPECT_EQ(r.compatible_template_ids, std::vector<std::string>{"default_order_sheet"});
}

TEST(BuildControlSheetMatrixRows, matrix_order_skips_unknown_and_inactive_codes) {
  ProfileSandbox box;
  Json products = box.read_json("default", "product_profile.json");
  products["products"][1]["is_active"] = false;  // 15x23
  box.write_json("default", "product_profile.json", products);
  Json cs = box.read_json("default", "control_sheet_profile.json");
  // The listed order decides the rows. The unknown "nosuch" and the inactive 15x23, matched after
  // trimming, are skipped, while a code listed twice gives two rows.
  cs["matrix_order"] = parse(R"(["canvas_30x40", "nosuch", " 15x23 ", "10x15", "10x15"])");
  box.write_json("default", "control_sheet_profile.json", cs);
  Json prices = box.read_json("default", "price_profile.json");
  // An active product without a price keeps its row and shows "0р".
  prices["prices_by_product_code"].erase("10x15");
  box.write_json("default", "price_profile.json", prices);
  const std::vector<std::pair<std::string, std::string>> expected{
      {"Холст 30x40", "2500р"}, {"10x15", "0р"}, {"10x15", "0р"}};
  EXPECT_EQ(build_control_sheet_matrix_rows(), expected);
}

TEST(LoadProfileBundle, recognition_id_defaults_through_recognition_profile) {
  ProfileSandbox box;
  // This file has no id of its own, so the loader supplies the legacy one, and a bundle without
  // the key must report the same id.
  box.write_json("default", "recognition_profile.json", parse(R"({"compatible_template_ids": []})"));
  Json bundle = box.read_json("default", "profile_bundle.json");
  bundle.erase("recognition_profile_id");
  box.write_json("default", "profile_bundle.json", bundle);
  EXPECT_EQ(load_recognition_profile().recognition_profile_id, "legacy_default_recognition");
  EXPECT_EQ(load_profile_bundle().recognition_profile_id, "legacy_default_recognition");
  // A key that is present but not a string gives an empty id. The fallback applies only when the
  // key is absent.
  bundle["recognition_profile_id"] = 5;
  box.write_json("default", "profile_bundle.json", bundle);
  EXPECT_EQ(load_profile_bundle().recognition_profile_id, "");
}

// Money is 64-bit: a price of a thousand million roubles is valid and kept whole;
// a price the program cannot hold fails validation instead of being clamped; a
// null price is a missing one.
TEST(ValidateProfileBundle, regression_large_and_null_prices) {
  // The limit is inclusive: 1000000000000 passes and one more is an error. Loading does not
  // enforce it, so the settings still carry the larger number; 1e19 does not fit into 64 bits and
  // loads as the largest long long. A null price only warns and loads as 0.
  struct Case {
    const char* price;
    std::vector<std::string> errors;
    std::vector<std::string> warnings;
    long long loaded;  // the 10x15 price of the sorting settings
  } cases[] = {
      {"1000000000", {}, {}, 1'000'000'000LL},
      {"3000000000", {}, {}, 3'000'000'000LL},
      {"1000000000000", {}, {}, 1'000'000'000'000LL},
      {"1000000000001", {"price too large for product: 10x15"}, {}, 1'000'000'000'001LL},
      {"1e19", {"price too large for product: 10x15"}, {}, std::numeric_limits<long long>::max()},
      {"null", {}, {"active product has no explicit price: 10x15"}, 0},
  };
  ProfileSandbox box;
  for (const Case& c : cases) {
    Json prices = box.read_json("default", "price_profile.json");
    prices["prices_by_product_code"]["10x15"] = parse(c.price);
    box.write_json("default", "price_profile.json", prices);
    const ProfileValidationResult r = validate_profile_bundle("default");
    // Only errors make a profile invalid; the null row has a warning and is still ok.
    EXPECT_EQ(r.ok, c.errors.empty()) << c.price;
    EXPECT_EQ(r.errors, c.errors) << c.price;
    EXPECT_EQ(r.warnings, c.warnings) << c.price;
    const AppSettings s = load_profile_backed_app_settings();
    // Stops here if the list is empty, since the next lines index its first element.
    ASSERT_FALSE(s.products.empty());
    EXPECT_EQ(s.products[0].key, "10x15");
    EXPECT_EQ(s.products[0].unit_price, c.loaded) << c.price;
  }
}

TEST(ValidateProfileBundle, shipped_default_is_clean_and_missing_template_fails) {
  ProfileSandbox box;
  const ProfileValidationResult r = validate_profile_bundle("default");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.errors, std::vector<std::string>{});
  EXPECT_EQ(r.warnings, std::vector<std::string>{});
  fs::remove(box.profiles() / "default" / "order_sheet_template.json");
  // A missing template is thrown and not listed in the result's errors, so callers have to handle
  // both ways of failing.
  EXPECT_THROW(validate_profile_bundle("default"), ProfileFileError);
}

}  // namespace
}  // namespace pixmerel::profiles
