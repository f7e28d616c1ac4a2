/*
 * Points the program's storage folders at a temporary directory for as long as a sandbox object
 * lives. The overrides are set through a free function rather than held by the object, and the
 * destructor resets them to defaults instead of the earlier values, so sandboxes should not
 * overlap. Profile files are read and written by id under the profiles folder.
 */
#include "support/profile_sandbox.h"

#include "common/json_file.h"
#include "infrastructure/runtime/storage.h"

namespace fs = std::filesystem;

namespace pixmerel::testing {

ProfileSandbox::ProfileSandbox(bool with_default_profile) {
  fs::create_directories(temp_.path() / "install");
  storage::StorageOverrides o;
  o.data_root = temp_.path() / "data";
  o.install_dir = temp_.path() / "install";
  o.development_run = false;
  storage::set_overrides(o);
  if (with_default_profile) install_shipped_profile();
}

// Runs before temp_ is destroyed, so the overrides are gone before the folder object is.
ProfileSandbox::~ProfileSandbox() { storage::set_overrides({}); }

fs::path ProfileSandbox::data_dir() const { return temp_.path() / "data"; }
fs::path ProfileSandbox::profiles() const { return data_dir() / "profiles"; }
fs::path ProfileSandbox::config() const { return data_dir() / "config"; }

fs::path ProfileSandbox::install_shipped_profile(const std::string& id) const {
  const fs::path target = profiles() / path_from_utf8(id);
  fs::create_directories(profiles());
  // Recursive copy fails on files that already exist, so an earlier profile with this id is
  // cleared first, along with any edits.
  fs::remove_all(target);
  fs::copy(shipped_default_profile_dir(), target, fs::copy_options::recursive);
  return target;
}

void ProfileSandbox::write_json(const std::string& id, const std::string& file, const Json& value) const {
  write_raw(id, file, dump_json(value, 4));
}

void ProfileSandbox::write_raw(const std::string& id, const std::string& file, const std::string& text) const {
  write_text(profiles() / path_from_utf8(id) / file, text);
}

Json ProfileSandbox::read_json(const std::string& id, const std::string& file) const {
  return read_json_file(profiles() / path_from_utf8(id) / file, Json());
}

fs::path shipped_default_profile_dir() { return source_dir() / "resources" / "profiles" / "default"; }

}  // namespace pixmerel::testing
