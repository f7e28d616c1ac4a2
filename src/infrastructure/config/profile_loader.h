#pragma once
// Profile folders on disk, the active-profile pointer and the loaders that turn a
// profile's JSON files into records (field by field, with defaults). Nothing is
// cached: every call reads the files again.
//
// Errors: a missing required file ("company_profile.json",
// "product_profile.json", "price_profile.json", "profile_bundle.json"), an
// unreadable file or invalid JSON throws ProfileFileError naming the file; wrong
// types and values inside a file never fail.
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"
#include "domain/profile_models.h"
#include "worker/records/order_records.h"

namespace pixmerel::profiles {

class ProfileFileError : public std::runtime_error {
 public:
  ProfileFileError(const std::string& message, std::filesystem::path path)
      : std::runtime_error(message), path_(std::move(path)) {}
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Folders and the active profile.
std::filesystem::path profiles_dir();
// Trimmed; everything but Unicode letters, digits, "-" and "_" removed; empty
// gives `default_id`. A non-string JSON value gives `default_id`.
std::string sanitize_profile_id(std::string_view value, std::string_view default_id = DEFAULT_PROFILE_ID);
std::string sanitize_profile_id_json(const Json& value, std::string_view default_id = DEFAULT_PROFILE_ID);
// profiles_dir() / sanitised id; not created.
std::filesystem::path profile_dir(std::string_view profile_id = DEFAULT_PROFILE_ID);
// "default" first, the rest case-insensitively.
std::vector<std::string> list_profile_ids();
// Makes sure the profile folder exists, copying the source profile's folder
// when it does not. Throws std::runtime_error "profile_source_missing:<name>".
std::filesystem::path ensure_profile_exists(std::string_view profile_id,
                                            std::string_view source_profile_id = DEFAULT_PROFILE_ID);
// Never fails: "default" when unset, unreadable or gone.
std::string get_active_profile_id();
std::string set_active_profile_id(std::string_view profile_id);

// Reads one profile file as a JSON object: a non-object top level gives {}; a
// missing file gives {} unless `required`, then it throws like an unreadable or
// unparsable file does.
Json read_profile_object(const std::filesystem::path& path, bool required);

// Records from already-migrated objects (the field rules of the loaders).
CompanyProfile company_profile_from_json(const Json& migrated);
ProductProfile product_profile_from_json(const Json& migrated);
PriceProfile price_profile_from_json(const Json& migrated);
ControlSheetProfile control_sheet_profile_from_json(const Json& migrated);
RecognitionProfile recognition_profile_from_json(const Json& migrated);
ProfileBundle profile_bundle_from_json(const Json& migrated);

// Loaders (each reads the profile folder of the sanitised id).
CompanyProfile load_company_profile(std::string_view profile_id = DEFAULT_PROFILE_ID);
ProductProfile load_product_profile(std::string_view profile_id = DEFAULT_PROFILE_ID);
PriceProfile load_price_profile(std::string_view profile_id = DEFAULT_PROFILE_ID);
ControlSheetProfile load_control_sheet_profile(std::string_view profile_id = DEFAULT_PROFILE_ID);
RecognitionProfile load_recognition_profile(std::string_view profile_id = DEFAULT_PROFILE_ID);
ProfileBundle load_profile_bundle(std::string_view profile_id = DEFAULT_PROFILE_ID);

// The same loaders over any folder (an import source, a profile folder).
CompanyProfile load_company_profile_from(const std::filesystem::path& folder);
ProductProfile load_product_profile_from(const std::filesystem::path& folder);
PriceProfile load_price_profile_from(const std::filesystem::path& folder);
ControlSheetProfile load_control_sheet_profile_from(const std::filesystem::path& folder);
RecognitionProfile load_recognition_profile_from(const std::filesystem::path& folder);
ProfileBundle load_profile_bundle_from(const std::filesystem::path& folder);
ProfileValidationResult validate_profile_folder(const std::filesystem::path& folder);

// Loads the six records and the template (a missing template throws) and runs the validator.
ProfileValidationResult validate_profile_bundle(std::string_view profile_id = DEFAULT_PROFILE_ID);

// Frames per child of a control-sheet profile: "qr"/"frames_per_sheet" as a
// count (default 6), clamped to 3..12.
int frames_per_sheet(const ControlSheetProfile& control_sheet);

// The sorting settings built from the profile (its active products, prices,
// folder overrides, promotion rule, frames per sheet and template path).
AppSettings load_profile_backed_app_settings(std::string_view profile_id = DEFAULT_PROFILE_ID);

// (label, price text such as "300р") per table row of the printed control sheet.
std::vector<std::pair<std::string, std::string>> build_control_sheet_matrix_rows(
    std::string_view profile_id = DEFAULT_PROFILE_ID);

}  // namespace pixmerel::profiles
