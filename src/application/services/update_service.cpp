#include "application/services/update_service.h"

#include <vector>

#include "common/text_rules.h"
#include "infrastructure/api/api_client.h"
#include "infrastructure/api/transport_policy.h"

namespace pixmerel::updates {

namespace {

// Each part as its digits without leading zeros, so long parts compare exactly.
std::vector<std::string> version_parts(const std::string& value) {
  std::string t = text::trim(value);
  for (char& ch : t) {
    if (ch == '-' || ch == '_') ch = '.';
  }
  std::vector<std::string> parts;
  std::size_t pos = 0;
  while (pos <= t.size()) {
    std::size_t end = t.find('.', pos);
    if (end == std::string::npos) end = t.size();
    const std::string part = t.substr(pos, end - pos);
    pos = end + 1;
    if (part.empty()) continue;
    std::string digits;
    for (const char ch : part) {
      if (ch >= '0' && ch <= '9') digits.push_back(ch);
    }
    const std::size_t nz = digits.find_first_not_of('0');
    parts.push_back(nz == std::string::npos ? std::string() : digits.substr(nz));
  }
  if (parts.empty()) parts.emplace_back();
  return parts;
}

int compare_part(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

UpdateCheckResult unchecked(const std::string& current_version, const std::string& channel) {
  UpdateCheckResult r;
  r.current_version = current_version;
  r.channel = channel;
  return r;
}

}  // namespace

Json UpdateCheckResult::to_json() const {
  Json j = Json::object();
  j["checked"] = checked;
  j["update_available"] = update_available;
  j["current_version"] = current_version;
  j["latest_version"] = latest_version;
  j["channel"] = channel;
  j["archive_url"] = archive_url;
  j["archive_sha256"] = archive_sha256;
  j["archive_size_bytes"] = archive_size_bytes;
  j["notes_url"] = notes_url;
  j["min_supported_version"] = min_supported_version;
  j["published_at_utc"] = published_at_utc;
  j["minimum_version_blocked"] = minimum_version_blocked;
  return j;
}

int compare_versions(const std::string& a, const std::string& b) {
  std::vector<std::string> pa = version_parts(a);
  std::vector<std::string> pb = version_parts(b);
  const std::size_t n = std::max(pa.size(), pb.size());
  pa.resize(n);
  pb.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const int c = compare_part(pa[i], pb[i]);
    if (c != 0) return c;
  }
  return 0;
}

UpdateService::UpdateService(std::shared_ptr<const UpdateGateway> gateway) : gateway_(std::move(gateway)) {
  if (!gateway_) gateway_ = std::make_shared<UpdateGateway>();
}

UpdateCheckResult UpdateService::current_cached_result(const std::string& current_version,
                                                       const std::string& channel) const {
  const std::string version = text::trim(current_version);
  const std::string ch = normalize_channel(channel);
  const std::lock_guard<std::mutex> lock(cache_mutex_);
  const auto it = cache_.find({version, ch});
  return it != cache_.end() ? it->second : unchecked(version, ch);
}

UpdateCheckResult UpdateService::check_for_updates(const std::string& current_version, const std::string& channel,
                                                   bool force) {
  const std::string version = text::trim(current_version);
  const std::string ch = normalize_channel(channel);
  const auto key = std::make_pair(version, ch);
  if (!force) {
    const std::lock_guard<std::mutex> lock(cache_mutex_);
    const auto it = cache_.find(key);
    if (it != cache_.end()) return it->second;
  }
  const std::optional<UpdateManifestData> m = gateway_->fetch_latest(ch);
  UpdateCheckResult r = unchecked(version, ch);
  if (m) {
    r.checked = true;
    r.latest_version = m->version;
    r.update_available = compare_versions(m->version, version) > 0;
    r.channel = m->channel;
    r.archive_url = m->archive_url;
    r.archive_sha256 = m->archive_sha256;
    r.archive_size_bytes = m->archive_size_bytes;
    r.notes_url = m->notes_url;
    r.published_at_utc = m->published_at_utc;
    r.min_supported_version = m->min_supported_version;
    r.minimum_version_blocked =
        !m->min_supported_version.empty() && compare_versions(version, m->min_supported_version) < 0;
  }
  const std::lock_guard<std::mutex> lock(cache_mutex_);
  cache_[key] = r;
  return r;
}

std::shared_ptr<UpdateService> build_update_service(const CommercialConfig& config) {
  auto client = std::make_shared<ApiClient>(config.api_base_url, config.request_timeout_seconds, config.backend_enabled,
                                            config.release_mode, TransportPolicy(config.release_mode));
  auto gateway = std::make_shared<UpdateGateway>(client, config.update_manifest_url, config.release_mode,
                                                 TransportPolicy(config.release_mode));
  return std::make_shared<UpdateService>(gateway);
}

}  // namespace pixmerel::updates
