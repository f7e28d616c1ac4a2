#pragma once
// Fetches the release manifest, from a configured manifest URL or the API path
// "/updates/latest?channel=...", and parses it.
#include <memory>
#include <optional>
#include <string>

#include "common/json.h"
#include "infrastructure/api/api_client.h"
#include "infrastructure/api/transport_policy.h"

namespace pixmerel::updates {

struct UpdateManifestData {
  std::string version;
  std::string channel;
  std::string archive_url;
  std::string archive_sha256;
  long long archive_size_bytes = 0;  // 0: the size is not checked
  std::string notes_url;
  std::string min_supported_version;
  std::string published_at_utc;
};

// None when the value is not an object or lacks "version", "archive_url" (a web
// URL) or "archive_sha256". `requested_channel` is the default of "channel".
std::optional<UpdateManifestData> parse_update_manifest(const Json& manifest, const std::string& requested_channel);

// Why a manifest must not be acted on, or "" when nothing speaks against it:
// "manifest_sha256_invalid" (not 64 hex digits), "manifest_version_invalid" (not a
// plain dotted version), "manifest_channel_mismatch" (another release channel).
std::string manifest_refusal(const Json& manifest, const std::string& requested_channel);

class UpdateGateway {
 public:
  UpdateGateway(std::shared_ptr<const ApiClient> api_client = nullptr, std::string manifest_url = {},
                bool release_mode = false, std::optional<TransportPolicy> transport_policy = std::nullopt);
  virtual ~UpdateGateway() = default;

  virtual std::optional<UpdateManifestData> fetch_latest(const std::string& channel = "stable") const;
  // Why the last fetch_latest gave none ("backend_disabled", "http_500", "invalid_backend_json",
  // "manifest_invalid", ...); empty after a success or when not known.
  virtual std::string last_error() const { return last_error_; }

  const std::string& manifest_url() const { return manifest_url_; }
  const std::string& transport_error() const { return transport_error_; }

 private:
  std::shared_ptr<const ApiClient> api_client_;
  std::string manifest_url_;
  bool release_mode_;
  std::string transport_error_;
  mutable std::string last_error_;  // the calls run on one thread (the GUI thread)
};

}  // namespace pixmerel::updates
