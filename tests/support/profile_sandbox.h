#pragma once
// A private data root for profile tests: the storage folders point into a
// temporary folder (with an empty installation folder, so nothing is migrated in)
// and the shipped default profile is copied into its profiles folder.
#include <filesystem>
#include <string>

#include "common/json.h"
#include "support/temp_dir.h"

namespace pixmerel::testing {

class ProfileSandbox {
 public:
  explicit ProfileSandbox(bool with_default_profile = true);
  ~ProfileSandbox();
  ProfileSandbox(const ProfileSandbox&) = delete;
  ProfileSandbox& operator=(const ProfileSandbox&) = delete;

  const std::filesystem::path& root() const { return temp_.path(); }
  std::filesystem::path data_dir() const;
  std::filesystem::path profiles() const;
  std::filesystem::path config() const;

  // Copies the shipped default profile into the profiles folder as `id`.
  std::filesystem::path install_shipped_profile(const std::string& id = "default") const;
  // Writes `value` (four-space JSON) or raw `text` as a file of profile `id`.
  void write_json(const std::string& id, const std::string& file, const Json& value) const;
  void write_raw(const std::string& id, const std::string& file, const std::string& text) const;
  Json read_json(const std::string& id, const std::string& file) const;

 private:
  TempDir temp_;
};

// The shipped default profile folder in the source tree.
std::filesystem::path shipped_default_profile_dir();

}  // namespace pixmerel::testing
