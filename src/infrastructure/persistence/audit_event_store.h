#pragma once
// The append-only audit log: one JSON object per line in "audit_events.jsonl".
// Every text is normalised, shortened (limits in code points) and, for sensitive
// keys, masked before it reaches the disk, and again when it is read back.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace pixmerel::audit {

inline constexpr std::size_t FIELD_LIMIT = 120;
inline constexpr std::size_t DETAIL_KEY_LIMIT = 80;
inline constexpr std::size_t DETAIL_VALUE_LIMIT = 512;
inline constexpr std::size_t DETAIL_COUNT_LIMIT = 20;
inline constexpr const char* MASK = "***";
inline constexpr const char* AUDIT_FILE_NAME = "audit_events.jsonl";

struct AuditEvent {
  std::string event_type;
  std::string status;
  std::string created_at_utc;
  Json details = Json::object();  // string -> string, in the caller's order

  Json to_json() const;
};

// Whitespace runs collapsed, trimmed, empty -> `fallback`, longer than `limit`
// code points -> cut to limit - 3 and "..." appended. Non-strings give `fallback`.
std::string normalize_text(const Json& value, std::size_t limit, std::string_view fallback = {});
// Empty stays empty; up to 6 code points -> "***"; else first 3 + "***" + last 3.
std::string mask_identifier(std::string_view value);
std::string mask_email(std::string_view value);
// Keeps at most 20 string entries with non-empty keys, masked by key.
Json normalize_details(const Json& details);

class AuditEventStore {
 public:
  // Without a path the log lives in the application's configuration folder.
  explicit AuditEventStore(std::optional<std::filesystem::path> path = std::nullopt);

  const std::filesystem::path& path() const;

  // Appends one line. Folder creation and write failures throw
  // std::filesystem::filesystem_error.
  AuditEvent append(std::string_view event_type, std::string_view status, const Json& details = Json::object());
  // The last `limit` events in file order; every read problem gives fewer events.
  std::vector<AuditEvent> recent(long long limit = 20) const;

 private:
  mutable std::optional<std::filesystem::path> path_;
};

}  // namespace pixmerel::audit
