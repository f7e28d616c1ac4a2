/*
 * Reads the outcome of an update from a key=value file and, when consumed, deletes it so that it
 * is reported once. The parser turns the file into a map, load() builds a result from it, and
 * consume() calls load() before it removes anything. A second copy in the install folder is
 * removed along with the record if the two are identical.
 */
#include "infrastructure/persistence/update_result_store.h"

#include <system_error>

#include "common/json_file.h"
#include "common/text_rules.h"
#include "infrastructure/runtime/storage.h"

namespace pixmerel::updates {

namespace fs = std::filesystem;

std::optional<std::map<std::string, std::string>> read_key_value_file(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  const std::optional<std::string> bytes = read_file_bytes(path);
  if (!bytes) return std::nullopt;
  std::string_view body(*bytes);
  // Drops a UTF-8 byte order mark, which would otherwise become part of the first key and hide it
  // from lookups.
  if (body.size() >= 3 && body.substr(0, 3) == "\xEF\xBB\xBF") body.remove_prefix(3);
  std::map<std::string, std::string> values;
  std::size_t pos = 0;
  while (pos < body.size()) {
    std::size_t end = body.find('\n', pos);
    if (end == std::string_view::npos) end = body.size();
    const std::string_view line = body.substr(pos, end - pos);
    pos = end + 1;
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    values[text::trim(line.substr(0, eq))] = text::trim(line.substr(eq + 1));
  }
  return values;
}

UpdateResultStore::UpdateResultStore(std::optional<fs::path> path, std::optional<fs::path> install_copy_path)
    : path_(std::move(path)), install_copy_path_(std::move(install_copy_path)) {
  // Must be decided here, since path() fills path_ later. A store given only its own path leaves
  // the install folder alone.
  use_default_install_copy_ = !path_ && !install_copy_path_;
}

const fs::path& UpdateResultStore::path() const {
  if (!path_) path_ = storage::app_config_dir() / UPDATE_RESULT_FILE_NAME;
  return *path_;
}

std::optional<UpdateResult> UpdateResultStore::load() const {
  const auto values = read_key_value_file(path());
  if (!values) return std::nullopt;
  const auto get = [&](const char* key) {
    const auto it = values->find(key);
    return it == values->end() ? std::string() : it->second;
  };
  UpdateResult r;
  r.status = get("status");
  if (r.status.empty()) return std::nullopt;
  // Any other non-empty status counts as a failure.
  if (r.status != "applied") r.status = "failed";
  r.package = get("package");
  r.stage = get("stage");
  r.backup = get("backup");
  r.rollback_script = get("rollback_script");
  return r;
}

std::optional<UpdateResult> UpdateResultStore::consume() {
  const std::optional<UpdateResult> r = load();
  if (!r) return r;
  std::error_code ec;
  // The install folder's copy would be carried over again at the next start;
  // it goes too, but only while it still holds the record just taken.
  if (use_default_install_copy_ && !install_copy_path_) {
    install_copy_path_ = storage::install_dir() / "config" / UPDATE_RESULT_FILE_NAME;
  }
  // Read before anything is deleted, as the copy is compared with these bytes.
  const std::optional<std::string> taken = read_file_bytes(path());
  // When both paths name the same file this step is skipped, and the removal below deals with it.
  // A copy with different content stays.
  if (install_copy_path_ && !fs::equivalent(*install_copy_path_, path(), ec)) {
    ec.clear();
    const std::optional<std::string> copy = read_file_bytes(*install_copy_path_);
    if (copy && taken && *copy == *taken) fs::remove(*install_copy_path_, ec);
  }
  ec.clear();
  fs::remove(path(), ec);
  return r;
}

}  // namespace pixmerel::updates
