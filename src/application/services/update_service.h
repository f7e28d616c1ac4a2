#pragma once
// The update check with its per-run cache keyed by (current version, channel),
// and the version comparison it uses.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "common/json.h"
#include "infrastructure/api/update_gateway.h"
#include "infrastructure/config/commercial_config_store.h"

namespace pixmerel::updates {

struct UpdateCheckResult {
  bool checked = false;  // a manifest was obtained
  bool update_available = false;
  std::string current_version;
  std::string latest_version;
  std::string channel;
  std::string archive_url;
  std::string archive_sha256;
  long long archive_size_bytes = 0;
  std::string notes_url;
  std::string min_supported_version;
  std::string published_at_utc;
  bool minimum_version_blocked = false;
  // Why no manifest was obtained (the gateway's code); empty when checked.
  std::string error;

  Json to_json() const;
};

// -1, 0 or 1. Parts split at ".", "-" and "_"; each part is the number formed by
// its digits (none: 0); the shorter list is padded with zeros. A suffix after
// "-" that starts with a letter ("2026.04.17-rc1") is a pre-release: it orders
// below the release itself and pre-releases compare as semantic versions do;
// "+build" metadata is ignored.
int compare_versions(const std::string& a, const std::string& b);

// The cache is guarded, so the dialogs may check on a worker thread while the
// GUI thread reads the cached result.
class UpdateService {
 public:
  // Gives the gateway a check fetches through; asked again for every fetch, so
  // that a check follows the configuration as it stands then.
  using GatewaySource = std::function<std::shared_ptr<const UpdateGateway>()>;

  explicit UpdateService(std::shared_ptr<const UpdateGateway> gateway = nullptr);
  explicit UpdateService(GatewaySource gateway_source);

  // The cached result for the key, or an unchecked one; never touches the network.
  UpdateCheckResult current_cached_result(const std::string& current_version,
                                          const std::string& channel = "stable") const;
  // Without `force` a cached result (failed checks included) is returned as it is.
  UpdateCheckResult check_for_updates(const std::string& current_version, const std::string& channel = "stable",
                                      bool force = false);

 private:
  GatewaySource gateway_source_;
  mutable std::mutex cache_mutex_;
  std::map<std::pair<std::string, std::string>, UpdateCheckResult> cache_;
};

// The gateway over the HTTP/update configuration: API client, manifest URL and
// transport policy of its release mode.
std::shared_ptr<UpdateGateway> build_update_gateway(const CommercialConfig& config);
// An update service that always fetches with `config`.
std::shared_ptr<UpdateService> build_update_service(const CommercialConfig& config);
// The update service of a run: each fetch reads the configuration afresh through
// `load_config`, so a changed address, channel or switch applies to the next check.
std::shared_ptr<UpdateService> build_update_service(std::function<CommercialConfig()> load_config);

}  // namespace pixmerel::updates
