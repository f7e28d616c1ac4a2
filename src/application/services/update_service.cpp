/*
 * Decides whether a newer version exists by fetching a manifest through a gateway, comparing
 * versions and caching the outcome. Both constructors reduce to a gateway source, so a fixed
 * gateway and one rebuilt from fresh configuration follow the same path through the check. The
 * cache lock is held for lookups and stores but not during the fetch. Version comparison works on
 * digit strings and looks at pre-release identifiers only when the release parts are equal.
 */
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
  // One separator is enough after this: "2026-04-17" becomes "2026.04.17" and yields the parts
  // "2026", "4" and "17".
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
    // Doubled or trailing separators add no part, so "1..2" equals "1.2".
    if (part.empty()) continue;
    std::string digits;
    for (const char ch : part) {
      if (ch >= '0' && ch <= '9') digits.push_back(ch);
    }
    const std::size_t nz = digits.find_first_not_of('0');
    // Zero is stored as an empty string. The padding in compare_versions adds empty strings too,
    // which is why "1.0" equals "1".
    parts.push_back(nz == std::string::npos ? std::string() : digits.substr(nz));
  }
  if (parts.empty()) parts.emplace_back();
  return parts;
}

// A version split into its release part and its pre-release identifiers.
struct SplitVersion {
  std::string release;
  std::vector<std::string> pre;  // empty: a release
};

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool all_digits(const std::string& s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos; }

SplitVersion split_version(const std::string& value) {
  SplitVersion v;
  std::string t = text::trim(value);
  const std::size_t plus = t.find('+');
  // Build metadata goes first; otherwise a dash inside it, as in "1.0+a-b", would be taken for the
  // start of a pre-release.
  if (plus != std::string::npos) t.resize(plus);
  // The first "-" followed by a letter starts the pre-release; other dashes stay
  // separators of the release part ("2026-04-17").
  std::size_t cut = std::string::npos;
  // In "2026-04-17-rc1" the first two dashes precede digits and are passed over; the third starts
  // the pre-release "rc1".
  for (std::size_t i = 0; i + 1 < t.size(); ++i) {
    if (t[i] == '-' && is_letter(t[i + 1])) {
      cut = i;
      break;
    }
  }
  if (cut == std::string::npos) {
    v.release = t;
    return v;
  }
  v.release = t.substr(0, cut);
  const std::string pre = t.substr(cut + 1);
  std::size_t pos = 0;
  while (pos <= pre.size()) {
    // Both "rc.1" and "rc-1" give the identifiers "rc" and "1", while "rc1" stays a single word.
    std::size_t end = pre.find_first_of(".-", pos);
    if (end == std::string::npos) end = pre.size();
    if (end > pos) v.pre.push_back(pre.substr(pos, end - pos));
    pos = end + 1;
  }
  if (v.pre.empty()) v.pre.push_back(pre);
  return v;
}

int compare_part(const std::string& a, const std::string& b);

// Semantic-version order of pre-release identifiers: numbers by value and below
// words, words by their characters, a shorter list first when it is a prefix.
int compare_pre_release(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    const bool na = all_digits(a[i]), nb = all_digits(b[i]);
    int c = 0;
    if (na && nb) {
      // compare_part ranks by length first, so leading zeros must go or "010" would rank above
      // "11".
      const auto strip = [](const std::string& s) {
        const std::size_t nz = s.find_first_not_of('0');
        return nz == std::string::npos ? std::string() : s.substr(nz);
      };
      c = compare_part(strip(a[i]), strip(b[i]));
    } else if (na != nb) {
      c = na ? -1 : 1;
    } else {
      // Words compare character by character, so "rc10" orders below "rc2"; written as "rc.10" and
      // "rc.2", the numbers decide and 10 is higher.
      const int s = a[i].compare(b[i]);
      c = s < 0 ? -1 : (s > 0 ? 1 : 0);
    }
    if (c != 0) return c;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

// Expects digits without leading zeros: the longer string is then the larger number, and equal
// lengths compare correctly as text. "10" beats "9" by length, and no part can overflow an
// integer.
int compare_part(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// The starting point of every result: checked stays false until a manifest fills in the rest.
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
  if (!error.empty()) j["error"] = error;
  return j;
}

// For "1.2" against "1.2.0-rc1" the release parts tie after padding to three, and the side without
// a pre-release wins, giving 1.
int compare_versions(const std::string& a, const std::string& b) {
  const SplitVersion va = split_version(a);
  const SplitVersion vb = split_version(b);
  std::vector<std::string> pa = version_parts(va.release);
  std::vector<std::string> pb = version_parts(vb.release);
  const std::size_t n = std::max(pa.size(), pb.size());
  pa.resize(n);
  pb.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const int c = compare_part(pa[i], pb[i]);
    if (c != 0) return c;
  }
  if (va.pre.empty() != vb.pre.empty()) return va.pre.empty() ? 1 : -1;
  return compare_pre_release(va.pre, vb.pre);
}

// The lambda holds the shared gateway, so every check reuses that one object; null is replaced by
// a default gateway here, once.
UpdateService::UpdateService(std::shared_ptr<const UpdateGateway> gateway) {
  if (!gateway) gateway = std::make_shared<UpdateGateway>();
  gateway_source_ = [gateway = std::move(gateway)] { return gateway; };
}

// An empty source would throw when called, so it becomes one that returns null, for which
// check_for_updates substitutes a default gateway.
UpdateService::UpdateService(GatewaySource gateway_source) : gateway_source_(std::move(gateway_source)) {
  if (!gateway_source_) gateway_source_ = [] { return std::shared_ptr<const UpdateGateway>(); };
}

UpdateCheckResult UpdateService::current_cached_result(const std::string& current_version,
                                                       const std::string& channel) const {
  // Version and channel must be normalized exactly as in check_for_updates, or the lookup would
  // miss results stored there.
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
  // The lock ends with this block, so readers of the cache never wait for the network. Two checks
  // running at once may therefore both fetch, and the one finishing last keeps its result in the
  // cache.
  if (!force) {
    const std::lock_guard<std::mutex> lock(cache_mutex_);
    const auto it = cache_.find(key);
    if (it != cache_.end()) return it->second;
  }
  std::shared_ptr<const UpdateGateway> gateway = gateway_source_();
  if (!gateway) gateway = std::make_shared<UpdateGateway>();
  const std::optional<UpdateManifestData> m = gateway->fetch_latest(ch);
  UpdateCheckResult r = unchecked(version, ch);
  if (!m) {
    r.error = gateway->last_error();
    if (r.error.empty()) r.error = "manifest_unavailable";
  }
  if (m) {
    r.checked = true;
    r.latest_version = m->version;
    // Only a strictly higher manifest version counts as an update; an equal or older one does not.
    r.update_available = compare_versions(m->version, version) > 0;
    // The result shows the manifest's channel, but the cache key keeps the requested one, so later
    // lookups with the same request still find it.
    r.channel = m->channel;
    r.archive_url = m->archive_url;
    r.archive_sha256 = m->archive_sha256;
    r.archive_size_bytes = m->archive_size_bytes;
    r.notes_url = m->notes_url;
    r.published_at_utc = m->published_at_utc;
    r.min_supported_version = m->min_supported_version;
    // An empty minimum blocks nothing. With a minimum of "2.0", version "2.0-rc1" is blocked
    // because a pre-release orders below its release.
    r.minimum_version_blocked =
        !m->min_supported_version.empty() && compare_versions(version, m->min_supported_version) < 0;
  }
  const std::lock_guard<std::mutex> lock(cache_mutex_);
  // Failures are stored as well, so a failed forced check replaces an earlier successful result.
  cache_[key] = r;
  return r;
}

// The release mode goes to the client, the gateway and both transport policies; keep them on the
// same value so that they apply the same rules.
std::shared_ptr<UpdateGateway> build_update_gateway(const CommercialConfig& config) {
  auto client = std::make_shared<ApiClient>(config.api_base_url, config.request_timeout_seconds, config.backend_enabled,
                                            config.release_mode, TransportPolicy(config.release_mode));
  return std::make_shared<UpdateGateway>(client, config.update_manifest_url, config.release_mode,
                                         TransportPolicy(config.release_mode));
}

std::shared_ptr<UpdateService> build_update_service(const CommercialConfig& config) {
  return std::make_shared<UpdateService>(build_update_gateway(config));
}

std::shared_ptr<UpdateService> build_update_service(std::function<CommercialConfig()> load_config) {
  // The loader runs inside the lambda, once per fetch and on the thread doing the check. An empty
  // loader gives a default configuration.
  return std::make_shared<UpdateService>(
      UpdateService::GatewaySource([load_config = std::move(load_config)]() -> std::shared_ptr<const UpdateGateway> {
        return build_update_gateway(load_config ? load_config() : CommercialConfig{});
      }));
}

}  // namespace pixmerel::updates
