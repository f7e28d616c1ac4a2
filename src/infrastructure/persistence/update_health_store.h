#pragma once
// "last_update_health.txt": the confirmation that an applied update started.
#include <filesystem>
#include <optional>
#include <string>

namespace pixmerel::updates {

struct UpdateHealthRecord {
  std::string status = "confirmed";
  std::string package;
  std::string app_version;
  std::string release_channel;  // "stable", "beta" or empty
  std::string confirmed_at_utc;
};

class UpdateHealthStore {
 public:
  explicit UpdateHealthStore(std::optional<std::filesystem::path> path = std::nullopt);

  const std::filesystem::path& path() const;
  // Writes the five lines (a write failure is ignored) and returns the record.
  UpdateHealthRecord record_confirmed(const std::string& package, const std::string& app_version,
                                      const std::string& release_channel);
  std::optional<UpdateHealthRecord> load() const;

 private:
  mutable std::optional<std::filesystem::path> path_;
};

}  // namespace pixmerel::updates
