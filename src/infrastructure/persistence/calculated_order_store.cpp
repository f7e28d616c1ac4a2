#include "infrastructure/persistence/calculated_order_store.h"

#include <QLockFile>
#include <QString>

#include <algorithm>

#include "common/json.h"
#include "common/json_file.h"
#include "common/json_values.h"
#include "common/text_rules.h"
#include "common/utc_time.h"
#include "infrastructure/runtime/storage.h"

namespace pixmerel::persistence {
namespace {

constexpr int HISTORY_LOCK_WAIT_MS = 30000;
constexpr int HISTORY_LOCK_STALE_MS = 60000;

// Worked out on every call rather than kept, so the configuration folder is asked for only when no
// path was given.
std::filesystem::path config_file(const std::filesystem::path& given, const char* name) {
  return given.empty() ? storage::app_config_dir() / name : given;
}

// A stored path value: trimmed text, anything that is not text empty.
std::string trimmed_value(const Json& obj, const char* key) {
  const Json& v = jv::member(obj, key);
  return v.is_string() ? text::trim(v.get_ref<const std::string&>()) : std::string();
}

// Shared by the single-record store and the history, so both trim alike; the history relies on the
// trimmed path to find duplicates.
CalculatedOrderRecord make_record(const std::string& calculated_order_path, const std::string& report_path,
                                  const std::string& pricing_snapshot_path,
                                  const std::string& saved_order_bundle_path) {
  CalculatedOrderRecord r;
  r.calculated_order_path = text::trim(calculated_order_path);
  r.report_path = text::trim(report_path);
  r.pricing_snapshot_path = text::trim(pricing_snapshot_path);
  r.saved_order_bundle_path = text::trim(saved_order_bundle_path);
  r.created_at_utc = utc::now_iso_seconds();
  return r;
}

// The key names must match those in record_from_json: a name changed on one side only would load
// as an empty field, and for calculated_order_path the whole record would be refused.
Json record_json(const CalculatedOrderRecord& r) {
  Json j = Json::object();
  j["calculated_order_path"] = r.calculated_order_path;
  j["report_path"] = r.report_path;
  j["pricing_snapshot_path"] = r.pricing_snapshot_path;
  j["saved_order_bundle_path"] = r.saved_order_bundle_path;
  j["created_at_utc"] = r.created_at_utc;
  return j;
}

// Only calculated_order_path is required; another field that is not text becomes empty. An object
// with " a.json " as that path and the number 5 as report_path loads as "a.json" with an empty
// report path.
std::optional<CalculatedOrderRecord> record_from_json(const Json& j) {
  if (!j.is_object()) return std::nullopt;
  CalculatedOrderRecord r;
  r.calculated_order_path = trimmed_value(j, "calculated_order_path");
  // Tested after trimming, so a path made of blanks counts as missing.
  if (r.calculated_order_path.empty()) return std::nullopt;
  r.report_path = trimmed_value(j, "report_path");
  r.pricing_snapshot_path = trimmed_value(j, "pricing_snapshot_path");
  r.saved_order_bundle_path = trimmed_value(j, "saved_order_bundle_path");
  r.created_at_utc = trimmed_value(j, "created_at_utc");
  return r;
}

}  // namespace

// --- CalculatedOrderStore ---------------------------------------------------

CalculatedOrderStore::CalculatedOrderStore(std::filesystem::path file_path) : file_path_(std::move(file_path)) {}

std::filesystem::path CalculatedOrderStore::file_path() const {
  return config_file(file_path_, LAST_CALCULATED_ORDER_FILE_NAME);
}

CalculatedOrderRecord CalculatedOrderStore::record(const std::string& calculated_order_path,
                                                   const std::string& report_path,
                                                   const std::string& pricing_snapshot_path,
                                                   const std::string& saved_order_bundle_path) const {
  CalculatedOrderRecord r =
      make_record(calculated_order_path, report_path, pricing_snapshot_path, saved_order_bundle_path);
  write_json_file_atomic(file_path(), record_json(r), 2);
  return r;
}

// Gives nothing both when no JSON can be read and when record_from_json refuses it; the caller
// cannot tell the two apart.
std::optional<CalculatedOrderRecord> CalculatedOrderStore::load() const {
  const auto j = try_read_json_file(file_path());
  if (!j) return std::nullopt;
  return record_from_json(*j);
}

// --- CalculatedOrderHistoryStore --------------------------------------------

CalculatedOrderHistoryStore::CalculatedOrderHistoryStore(std::filesystem::path file_path)
    : file_path_(std::move(file_path)) {}

std::filesystem::path CalculatedOrderHistoryStore::file_path() const {
  return config_file(file_path_, CALCULATED_ORDER_HISTORY_FILE_NAME);
}

CalculatedOrderHistoryRecord CalculatedOrderHistoryStore::append(const std::string& calculated_order_path,
                                                                 const std::string& report_path,
                                                                 const std::string& pricing_snapshot_path,
                                                                 const std::string& saved_order_bundle_path) const {
  CalculatedOrderHistoryRecord r =
      make_record(calculated_order_path, report_path, pricing_snapshot_path, saved_order_bundle_path);
  // Runs that finish at once each read, change and write the history: one at a
  // time, or a run's entry is lost. A lock left by a killed run goes stale.
  const std::filesystem::path file = file_path();
  std::filesystem::create_directories(file.parent_path());
  QLockFile lock(QString::fromStdString(path_to_utf8(file) + ".lock"));
  lock.setStaleLockTime(HISTORY_LOCK_STALE_MS);
  if (!lock.tryLock(HISTORY_LOCK_WAIT_MS))
    throw std::filesystem::filesystem_error("the order history is locked by another run", file,
                                            std::make_error_code(std::errc::device_or_resource_busy));
  std::vector<CalculatedOrderHistoryRecord> entries = load();
  std::erase_if(entries, [&](const auto& e) { return e.calculated_order_path == r.calculated_order_path; });
  entries.insert(entries.begin(), r);
  if (entries.size() > static_cast<std::size_t>(MAX_HISTORY_ITEMS)) entries.resize(MAX_HISTORY_ITEMS);
  Json out = Json::array();
  for (const auto& e : entries) out.push_back(record_json(e));
  write_json_file_atomic(file_path(), out, 2);
  return r;
}

std::vector<CalculatedOrderHistoryRecord> CalculatedOrderHistoryStore::load() const {
  std::vector<CalculatedOrderHistoryRecord> out;
  const auto j = try_read_json_file(file_path());
  if (!j || !j->is_array()) return out;
  for (const auto& entry : *j) {
    // Refused entries are skipped and do not count towards the limit: 3 bad entries followed by 20
    // good ones still give 20.
    if (auto r = record_from_json(entry)) out.push_back(std::move(*r));
    if (out.size() >= static_cast<std::size_t>(MAX_HISTORY_ITEMS)) break;
  }
  return out;
}

// --- ReportArtifactStore ------------------------------------------------------

ReportArtifactStore::ReportArtifactStore(std::filesystem::path file_path) : file_path_(std::move(file_path)) {}

std::filesystem::path ReportArtifactStore::file_path() const {
  return config_file(file_path_, LAST_REPORT_ARTIFACTS_FILE_NAME);
}

// load() finds the fields by the names written here, so the order of the lines is free but the
// spelling is not.
ReportArtifactsRecord ReportArtifactStore::record(const std::string& report_path,
                                                  const std::string& pricing_snapshot_path,
                                                  const std::string& calculated_order_path,
                                                  const std::string& saved_order_bundle_path) const {
  ReportArtifactsRecord r;
  r.report_path = text::trim(report_path);
  r.pricing_snapshot_path = text::trim(pricing_snapshot_path);
  r.calculated_order_path = text::trim(calculated_order_path);
  r.saved_order_bundle_path = text::trim(saved_order_bundle_path);
  r.created_at_utc = utc::now_iso_seconds();
  std::string body;
  body += "report_path=" + r.report_path + "\n";
  body += "pricing_snapshot_path=" + r.pricing_snapshot_path + "\n";
  body += "calculated_order_path=" + r.calculated_order_path + "\n";
  body += "saved_order_bundle_path=" + r.saved_order_bundle_path + "\n";
  body += "created_at_utc=" + r.created_at_utc + "\n";
  write_file_atomic(file_path(), body);
  return r;
}

std::optional<ReportArtifactsRecord> ReportArtifactStore::load() const {
  const auto bytes = read_file_bytes(file_path());
  // One invalid UTF-8 sequence rejects the whole file, not just its line.
  if (!bytes || !text::is_valid_utf8(*bytes)) return std::nullopt;
  ReportArtifactsRecord r;
  std::size_t start = 0;
  // For "a=b\n" (4 bytes) lines start at 0 and 4; the second is empty and skipped, then start
  // becomes 5 and the loop ends. Without a final line break the end falls back to the size, so the
  // last line is still read.
  while (start <= bytes->size()) {
    std::size_t end = bytes->find('\n', start);
    if (end == std::string::npos) end = bytes->size();
    const std::string_view line(bytes->data() + start, end - start);
    start = end + 1;
    // Split at the first "=", so later ones stay in the value: "report_path=/tmp/a=b.html" gives
    // "/tmp/a=b.html".
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string key = text::trim(line.substr(0, eq));
    const std::string value = text::trim(line.substr(eq + 1));
    // Unknown keys have no effect, and a key that appears twice keeps its last value.
    if (key == "report_path")
      r.report_path = value;
    else if (key == "pricing_snapshot_path")
      r.pricing_snapshot_path = value;
    else if (key == "calculated_order_path")
      r.calculated_order_path = value;
    else if (key == "saved_order_bundle_path")
      r.saved_order_bundle_path = value;
    else if (key == "created_at_utc")
      r.created_at_utc = value;
  }
  // Checked only after the loop, because the key may stand on any line.
  if (r.report_path.empty()) return std::nullopt;
  return r;
}

}  // namespace pixmerel::persistence
