/*
 * Writes and reads a small key=value file confirming that a package and version started, with the
 * release channel and a UTC time. Values are cleaned before writing so that each stays on its own
 * line, and loading goes through the key=value reader declared with the update result store.
 * Writing is best effort.
 */
#include "infrastructure/persistence/update_health_store.h"

#include "common/json_file.h"
#include "common/text_rules.h"
#include "common/utc_time.h"
#include "infrastructure/persistence/update_result_store.h"
#include "infrastructure/runtime/storage.h"

namespace pixmerel::updates {

namespace fs = std::filesystem;

namespace {

// The match is exact after trimming: " beta " gives "beta", while "Beta" gives an empty text.
std::string known_channel(const std::string& value) {
  const std::string t = text::trim(value);
  return t == "stable" || t == "beta" ? t : std::string();
}

// One line per field: a line break inside a value would forge another field.
std::string one_line(const std::string& value) {
  std::string out;
  // Each break character becomes one space, so a CR LF pair leaves two.
  for (const char ch : text::trim(value)) out.push_back(ch == '\r' || ch == '\n' ? ' ' : ch);
  return out;
}

}  // namespace

UpdateHealthStore::UpdateHealthStore(std::optional<fs::path> path) : path_(std::move(path)) {}

const fs::path& UpdateHealthStore::path() const {
  if (!path_) path_ = storage::app_config_dir() / UPDATE_HEALTH_FILE_NAME;
  return *path_;
}

UpdateHealthRecord UpdateHealthStore::record_confirmed(const std::string& package, const std::string& app_version,
                                                       const std::string& release_channel) {
  UpdateHealthRecord r;
  r.package = one_line(package);
  r.app_version = one_line(app_version);
  r.release_channel = known_channel(release_channel);
  r.confirmed_at_utc = utc::now_iso_seconds();
  const std::string body = "status=" + r.status + "\npackage=" + r.package + "\napp_version=" + r.app_version +
                           "\nrelease_channel=" + r.release_channel + "\nconfirmed_at_utc=" + r.confirmed_at_utc + "\n";
  try {
    // path() is called inside the try, so a failure to find the configuration folder is swallowed
    // like a failed write.
    write_file_atomic(path(), body);
  } catch (const std::exception&) {
    // The start of the application goes on without the confirmation.
  }
  // Returned in both cases; it does not tell whether the record reached the disk.
  return r;
}

std::optional<UpdateHealthRecord> UpdateHealthStore::load() const {
  const auto values = read_key_value_file(path());
  if (!values) return std::nullopt;
  const auto get = [&](const char* key) {
    const auto it = values->find(key);
    return it == values->end() ? std::string() : it->second;
  };
  // Only the presence of a status is tested; its text is not copied, and the record keeps its
  // default "confirmed".
  if (get("status").empty()) return std::nullopt;
  UpdateHealthRecord r;
  r.package = get("package");
  r.app_version = get("app_version");
  r.release_channel = known_channel(get("release_channel"));
  r.confirmed_at_utc = get("confirmed_at_utc");
  return r;
}

}  // namespace pixmerel::updates
