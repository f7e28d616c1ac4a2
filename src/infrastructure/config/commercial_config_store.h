#pragma once
// The HTTP/update configuration "commercial_settings.json": backend switch, API
// base URL, timeout, release mode and channel, an optional manifest URL, and the
// support chat that the service dialog links to.
#include <filesystem>
#include <optional>
#include <string>

#include "common/json.h"

namespace pixmerel::updates {

inline constexpr const char* COMMERCIAL_SETTINGS_FILE_NAME = "commercial_settings.json";
inline constexpr int DEFAULT_REQUEST_TIMEOUT_SECONDS = 15;
inline constexpr const char* DEFAULT_SUPPORT_CHAT_URL = "https://t.me/velantrix_support";

struct CommercialConfig {
  std::string api_base_url;
  int request_timeout_seconds = DEFAULT_REQUEST_TIMEOUT_SECONDS;
  bool backend_enabled = false;
  bool release_mode = false;
  std::string release_channel = "stable";
  std::string update_manifest_url;
  // A web link (https:// or http://); anything else gives the default.
  std::string support_chat_url = DEFAULT_SUPPORT_CHAT_URL;
};

// "stable" or "beta" after trimming; anything else "stable".
std::string normalize_channel(const Json& value);
std::string normalize_channel(const std::string& value);
// Trimmed; kept only when it begins with "https://" or "http://".
std::string normalize_web_url(const Json& value);
bool is_web_url(const std::string& value);

CommercialConfig commercial_config_from_json(const Json& object);
Json commercial_config_to_json(const CommercialConfig& config);

class CommercialConfigStore {
 public:
  // Without a path the file lives in the application's configuration folder.
  explicit CommercialConfigStore(std::optional<std::filesystem::path> path = std::nullopt);

  const std::filesystem::path& path() const;
  // A missing file is created with the defaults; an unreadable one gives the
  // defaults and is left alone.
  CommercialConfig load() const;
  // Throws std::filesystem::filesystem_error when the file cannot be written.
  void save(const CommercialConfig& config) const;

 private:
  mutable std::optional<std::filesystem::path> path_;
};

}  // namespace pixmerel::updates
