#pragma once
// Checks a folder of profile files from elsewhere and copies it, normalised,
// into the profiles folder under a new id. The import is staged in a temporary
// folder beside the target and moved into place only when every file is
// written, so a failure never leaves a half profile and an overwrite keeps the
// old profile until the new one is complete.
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "application/services/profile_file_writer.h"
#include "common/json.h"
#include "domain/profile_models.h"

namespace pixmerel::application {

// Files an import source must have ("recognition_profile.json" is optional).
const std::vector<std::string>& REQUIRED_PROFILE_FILES();

struct ProfileImportResult {
  bool imported = false;
  std::filesystem::path target_dir;  // the target folder, or the profile root without a source
  ProfileValidationResult validation;
  std::vector<std::string> copied_files;  // sorted; empty unless files were written
};

// The profile parts as the validator sees them: built from normalised objects
// without the loader's clamping, so negative prices and unknown kinds show.
struct ProfileParts {
  CompanyProfile company;
  ProductProfile products;
  PriceProfile prices;
  ControlSheetProfile control_sheet;
  RecognitionProfile recognition;
  ProfileBundle bundle;
  Json template_data = Json::object();
};

// File name -> normalised object, for all seven profile files.
using NormalizedProfileFiles = std::map<std::string, Json>;

// Reads and normalises a source folder (required files must exist); unreadable
// files and invalid JSON throw std::runtime_error.
NormalizedProfileFiles normalize_profile_source(const std::filesystem::path& source_dir);
ProfileParts build_profile_parts(const NormalizedProfileFiles& files);

class ProfileImportService {
 public:
  // The profile root defaults to the profiles folder.
  explicit ProfileImportService(std::optional<std::filesystem::path> profile_root = std::nullopt,
                                ProfileFileWriter writer = {});

  const std::filesystem::path& profile_root() const { return root_; }

  ProfileValidationResult validate_source(const std::filesystem::path& source_dir) const;
  // Throws std::invalid_argument("target_profile_id is required") when the id
  // sanitises to nothing; write errors propagate (nothing is left behind).
  ProfileImportResult import_profile(const std::filesystem::path& source_dir, const std::string& target_profile_id,
                                     bool overwrite = false) const;

 private:
  std::filesystem::path root_;
  ProfileFileWriter writer_;
};

}  // namespace pixmerel::application
