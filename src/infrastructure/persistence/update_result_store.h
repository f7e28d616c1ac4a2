#pragma once
// "last_update_result.txt": the outcome the apply script left for the next start,
// as key=value lines. Also the shared reader of such key=value files.
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace pixmerel::updates {

inline constexpr const char* UPDATE_RESULT_FILE_NAME = "last_update_result.txt";
inline constexpr const char* UPDATE_HEALTH_FILE_NAME = "last_update_health.txt";

// key=value lines: lines without "=" skipped, split at the first "=", both sides
// trimmed, a later key wins. None when the file is missing or unreadable.
std::optional<std::map<std::string, std::string>> read_key_value_file(const std::filesystem::path& path);

struct UpdateResult {
  std::string status;  // "applied" or "failed"
  std::string package;
  std::string stage;  // "backup" or "copy" for a failure
  std::string backup;
  std::string rollback_script;
};

class UpdateResultStore {
 public:
  // Defaults: the user configuration folder, and the install folder's "config"
  // copy the apply script writes (removed on consume so the notice shows once).
  explicit UpdateResultStore(std::optional<std::filesystem::path> path = std::nullopt,
                             std::optional<std::filesystem::path> install_copy_path = std::nullopt);

  const std::filesystem::path& path() const;
  std::optional<UpdateResult> load() const;
  // Loads and deletes the record (deletion failures are ignored).
  std::optional<UpdateResult> consume();

 private:
  mutable std::optional<std::filesystem::path> path_;
  mutable std::optional<std::filesystem::path> install_copy_path_;
  bool use_default_install_copy_;
};

}  // namespace pixmerel::updates
