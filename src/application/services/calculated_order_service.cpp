/*
 * Reads stored order records, checks them and packs them into bundle files that can be verified
 * later. A record names the files; the order snapshot is checked by its own service and compared
 * with the pricing snapshot, and the findings are gathered as issue codes, where an empty list
 * means valid. A bundle adds a size and SHA-256 for the files, and validating it means rebuilding
 * it from them and comparing the two. The "last" methods start from store_, the "recent" ones from
 * history_, the "by_path" ones from a given path.
 */
#include "application/services/calculated_order_service.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <algorithm>
#include <cstdio>
#include <set>
#include <stdexcept>
#include <system_error>

#include "application/services/order_record_values.h"
#include "common/json_file.h"
#include "common/json_values.h"
#include "common/text_rules.h"
#include "common/utc_time.h"

namespace pixmerel::application {
namespace ov = order_values;
using persistence::CalculatedOrderRecord;

namespace {

// These keys name the entries of both "paths" and "artifacts" in a bundle and are part of the
// issue codes, so renaming one changes the file format and the codes together.
const char* const PATH_KEYS[] = {"calculated_order", "report", "pricing_snapshot", "saved_order_bundle"};

// `ok` has to be set before the list is moved out of the parameter.
CalculatedOrderSnapshotValidation make_validation(std::vector<std::string> issues) {
  CalculatedOrderSnapshotValidation v;
  v.ok = issues.empty();
  v.issues = std::move(issues);
  return v;
}

// Here `ok` is taken from the list after unique_issues has been through it, so the flag and the
// stored codes agree.
CalculatedOrderBundleValidation bundle_validation(std::vector<std::string> issues) {
  CalculatedOrderBundleValidation v;
  v.issues = ov::unique_issues(issues);
  v.ok = v.issues.empty();
  return v;
}

// Fills the pricing section of a bundle when the pricing snapshot could not be loaded, and carries
// the reason with it.
Json unavailable_pricing_summary() { return ov::validation_json(false, {"pricing_snapshot_unavailable"}); }

// A non-negative limit; booleans and non-numbers give the default.
std::size_t read_limit(const Json& limit) {
  if (!limit.is_number()) return DEFAULT_RECENT_LIMIT;
  return static_cast<std::size_t>(ov::non_negative(limit, DEFAULT_RECENT_LIMIT));
}

void append_escaped(std::string& out, const std::string& s) {
  out.push_back('"');
  for (const char ch : s) {
    // Where char is signed, UTF-8 bytes above 0x7F are negative and would pass the `< 0x20` test
    // as control characters.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (c < 0x20) {
          // A backslash, `u`, four digits and the terminator need 7 bytes.
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
          out += buf;
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
}

// Writes a value in one fixed form, with sorted keys and no spaces: {"b": 1, "a": [true]} becomes
// {"a":[true],"b":1}. Two equal values thus give equal text and an equal digest, however the file
// was indented. A change to this form would make the digests stored in existing bundles stop
// matching.
void append_canonical(std::string& out, const Json& v) {
  switch (v.type()) {
    case Json::value_t::object: {
      // UTF-8 byte order is code-point order.
      std::vector<const std::string*> keys;
      for (const auto& [key, value] : v.items()) keys.push_back(&key);
      // Sorted here so that the result does not depend on the order in which the Json type keeps
      // its keys.
      std::sort(keys.begin(), keys.end(), [](const auto* a, const auto* b) { return *a < *b; });
      out.push_back('{');
      bool first = true;
      for (const auto* key : keys) {
        if (!first) out.push_back(',');
        first = false;
        append_escaped(out, *key);
        out.push_back(':');
        append_canonical(out, v.at(*key));
      }
      out.push_back('}');
      break;
    }
    case Json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& e : v) {
        if (!first) out.push_back(',');
        first = false;
        append_canonical(out, e);
      }
      out.push_back(']');
      break;
    }
    case Json::value_t::string:
      append_escaped(out, v.get_ref<const std::string&>());
      break;
    // Numbers, booleans and null have no inner layout, so the library's own text is used.
    default:
      out += v.dump();
  }
}

const Json& section(const Json& bundle, const char* key) { return jv::member(bundle, key); }

// A missing or non-string path reads as an empty one, so comparison_issues does not tell the two
// apart.
std::string path_entry(const Json& bundle, const char* key) {
  const Json& v = jv::member(jv::member(bundle, "paths"), key);
  return v.is_string() ? v.get<std::string>() : std::string();
}

// Digest objects compared key by key; a non-object counts as empty.
bool same_fingerprint(const Json& a, const Json& b) {
  const Json ea = a.is_object() ? a : Json::object();
  const Json eb = b.is_object() ? b : Json::object();
  // Keys of both sides are collected, so an entry that only one side has is looked at too.
  std::set<std::string> keys;
  for (const auto& [k, v] : ea.items()) keys.insert(k);
  for (const auto& [k, v] : eb.items()) keys.insert(k);
  for (const auto& k : keys) {
    if (jv::member(ea, k) != jv::member(eb, k)) return false;
  }
  return true;
}

// Keeps "key absent" apart from "key present and null": the first gives nullopt, the second a Json
// null, and the two do not compare equal.
std::optional<Json> optional_member(const Json& obj, const char* key) {
  if (!obj.is_object() || !obj.contains(key)) return std::nullopt;
  return obj.at(key);
}

// Looks at structure only and opens no file. It collects the faults instead of stopping at the
// first, and validate_bundle goes on only when the list is empty, since the later steps index into
// "paths" and "artifacts" as objects.
std::vector<std::string> shape_issues(const Json& b) {
  std::vector<std::string> issues;
  const Json& schema = jv::member(b, "schema_version");
  // The type is tested first, so to_integer sees integers only; a version written as 1.0 is a
  // float and is refused.
  if (!(schema.is_number_integer() && jv::to_integer(schema) == BUNDLE_SCHEMA_VERSION)) {
    issues.push_back("unsupported_bundle_schema_version");
  }
  if (!section(b, "paths").is_object()) issues.push_back("bundle_paths_missing");
  for (const char* key : {"created_at_utc", "profile_id", "bundle_id", "company_name"}) {
    if (!jv::member(b, key).is_string()) issues.push_back(std::string("bundle_") + key + "_missing");
  }
  if (!jv::member(b, "profile_version").is_number_integer()) issues.push_back("bundle_profile_version_missing");
  for (const char* key : {"calculated_order", "pricing_snapshot", "validation", "consistency", "artifacts"}) {
    if (!section(b, key).is_object()) issues.push_back(std::string("bundle_") + key + "_missing");
  }
  const Json& artifacts = section(b, "artifacts");
  // When the section itself is missing that has already been reported, and four more codes for its
  // entries would add nothing.
  if (artifacts.is_object()) {
    for (const char* key : PATH_KEYS) {
      const std::string prefix = std::string("bundle_") + key + "_fingerprint";
      const Json& d = jv::member(artifacts, key);
      if (!d.is_object()) {
        issues.push_back(prefix + "_missing");
        // The fields of an entry that is not an object are not reported one by one.
        continue;
      }
      if (!jv::member(d, "exists").is_boolean()) issues.push_back(prefix + "_exists_invalid");
      if (!jv::member(d, "size_bytes").is_number_integer()) issues.push_back(prefix + "_size_invalid");
      if (!jv::member(d, "sha256").is_string()) issues.push_back(prefix + "_sha256_invalid");
    }
  }
  if (!jv::member(b, "valid").is_boolean()) issues.push_back("bundle_valid_missing");
  if (!jv::member(b, "issues").is_array()) issues.push_back("bundle_issues_missing");
  const Json& co_path = jv::member(section(b, "paths"), "calculated_order");
  // The rebuild starts from this path, so a blank one is refused here as well as a missing one.
  if (!co_path.is_string() || text::trim(co_path.get_ref<const std::string&>()).empty()) {
    issues.push_back("bundle_calculated_order_path_missing");
  }
  return issues;
}

// Compares a stored bundle with one just rebuilt from the files. Expects `stored` with its paths
// already resolved, because the rebuilt paths are absolute. The creation time is left out on
// purpose of the comparison: a rebuild carries the current time and would never match.
std::vector<std::string> comparison_issues(const Json& stored, const Json& rebuilt) {
  std::vector<std::string> issues;
  for (const char* key : PATH_KEYS) {
    if (path_entry(stored, key) != path_entry(rebuilt, key)) {
      issues.push_back(std::string("bundle_") + key + "_path_mismatch");
    }
  }
  if (jv::member(stored, "valid") != jv::member(rebuilt, "valid")) issues.push_back("bundle_validity_mismatch");
  // Both lists go through unique_issues first, so they are compared in the same form.
  if (ov::unique_issues(jv::member(stored, "issues")) != ov::unique_issues(jv::member(rebuilt, "issues"))) {
    issues.push_back("bundle_issues_mismatch");
  }
  for (const char* key : {"profile_id", "bundle_id", "company_name", "profile_version"}) {
    // optional_member is used so that a field missing on one side differs from one that is null on
    // the other.
    if (optional_member(stored, key) != optional_member(rebuilt, key)) {
      issues.push_back(std::string("bundle_") + key + "_mismatch");
    }
  }
  for (const char* key : {"calculated_order", "pricing_snapshot"}) {
    if (optional_member(section(stored, key), "total") != optional_member(section(rebuilt, key), "total")) {
      issues.push_back(std::string("bundle_") + key + "_total_mismatch");
    }
  }
  for (const char* key : PATH_KEYS) {
    if (!same_fingerprint(jv::member(section(stored, "artifacts"), key),
                          jv::member(section(rebuilt, "artifacts"), key))) {
      issues.push_back(std::string("bundle_") + key + "_fingerprint_mismatch");
    }
  }
  return issues;
}

// A record path as an absolute path. Records of older versions hold paths
// relative to wherever that run was started; they are looked up beside the file
// that names them (`base_dir`): as written, else by their file name alone, since
// the order records sit together in one output folder.
std::string resolve_record_path(const std::string& path, const std::filesystem::path& base_dir) {
  namespace fs = std::filesystem;
  const std::string trimmed = text::trim(path);
  // A blank path means that no file was recorded. It stays blank, as joining it to the folder
  // would yield the folder itself.
  if (trimmed.empty()) return path;
  const fs::path p = path_from_utf8(trimmed);
  std::error_code ec;
  if (p.is_absolute()) return path_to_utf8(p.lexically_normal());
  // With no folder to look in, the working folder is the base; if that cannot be determined, the
  // text is returned as it came.
  if (base_dir.empty()) {
    const fs::path abs = fs::absolute(p, ec);
    return ec ? path : path_to_utf8(abs.lexically_normal());
  }
  // With base_dir /orders/7 and the path out/report.pdf, /orders/7/out/report.pdf is tried first
  // and /orders/7/report.pdf second.
  const fs::path beside = (base_dir / p).lexically_normal();
  if (fs::exists(beside, ec)) return path_to_utf8(beside);
  const fs::path by_name = base_dir / p.filename();
  // A path ending in a slash has no file name; without the first test base_dir itself would exist
  // and be returned as the record.
  if (p.has_filename() && fs::exists(by_name, ec)) return path_to_utf8(by_name);
  // Neither candidate exists, so the path as written is kept and names the place where the file is
  // missing.
  return path_to_utf8(beside);
}

// The absolute folder of a file path (the working folder for a bare name).
std::filesystem::path absolute_folder_of(const std::string& file_path) {
  std::error_code ec;
  const auto abs = std::filesystem::absolute(path_from_utf8(text::trim(file_path)), ec);
  // An empty result makes resolve_record_path fall back to the working folder.
  return ec ? std::filesystem::path() : abs.lexically_normal().parent_path();
}

std::string absolute_path_text(const std::string& path) { return resolve_record_path(path, {}); }

// weakly_canonical follows links and removes ".." in the part of a path that exists, so a target
// that has not been written yet can be compared, and two spellings of one file are recognised.
bool same_file_path(const std::filesystem::path& target, const std::string& other) {
  if (text::trim(other).empty()) return false;
  std::error_code ec1;
  std::error_code ec2;
  const auto a = std::filesystem::weakly_canonical(target, ec1);
  const auto b = std::filesystem::weakly_canonical(path_from_utf8(other), ec2);
  return !ec1 && !ec2 && a == b;
}

// Takes the pricing snapshot already loaded, so one load can serve both this comparison and the
// pricing section of a bundle. Without it there is a single issue and no field is compared.
CalculatedOrderSnapshotValidation consistency_with(const CalculatedOrderSnapshot& s,
                                                   const std::optional<OrderPricingSnapshot>& pricing) {
  if (!pricing) return make_validation({"pricing_snapshot_unavailable"});
  std::vector<std::string> issues;
  if (s.profile_id != pricing->profile_id) issues.push_back("pricing_snapshot_profile_id_mismatch");
  if (s.profile_version != pricing->profile_version) issues.push_back("pricing_snapshot_profile_version_mismatch");
  if (s.total != pricing->total) issues.push_back("pricing_snapshot_total_mismatch");
  // The size is cast to a signed type to match line_count, which avoids a mixed signed and
  // unsigned comparison.
  if (s.line_count != static_cast<long long>(pricing->lines.size())) {
    issues.push_back("pricing_snapshot_line_count_mismatch");
  }
  if (s.catalog_count != static_cast<long long>(pricing->catalog_items.size())) {
    issues.push_back("pricing_snapshot_catalog_count_mismatch");
  }
  return make_validation(std::move(issues));
}

}  // namespace

// shape_issues checks for these three names and comparison_issues compares them, so they are part
// of the bundle format.
Json to_json(const FileFingerprint& f) {
  Json j = Json::object();
  j["exists"] = f.exists;
  j["size_bytes"] = f.size_bytes;
  j["sha256"] = f.sha256;
  return j;
}

// Gives 64 lower-case hex digits. The view hands the bytes to Qt without copying them.
std::string sha256_hex(std::string_view bytes) {
  const QByteArray digest = QCryptographicHash::hash(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())),
                                                     QCryptographicHash::Sha256);
  return digest.toHex().toStdString();
}

// A blank path or a file that cannot be read gives the default fingerprint, not an error. An empty
// file is different: it exists, has size 0 and the digest of no bytes.
FileFingerprint file_fingerprint(const std::string& path) {
  if (text::trim(path).empty()) return {};
  const auto bytes = read_file_bytes(path_from_utf8(path));
  if (!bytes) return {};
  // Size and digest come from the same bytes in memory, so they agree even if the file changes
  // meanwhile.
  return {true, static_cast<long long>(bytes->size()), sha256_hex(*bytes)};
}

std::string canonical_json_text(const Json& value) {
  std::string out;
  append_canonical(out, value);
  return out;
}

// A digest cannot include itself, so the bundle's own entry is reset to the default before
// hashing. The digest comes from the canonical text of the JSON in memory, while the size is that
// of the file on disk; indentation therefore affects the size but not the digest.
FileFingerprint bundle_self_fingerprint(const std::string& bundle_path, const Json& bundle) {
  if (text::trim(bundle_path).empty()) return {};
  std::error_code ec;
  const auto p = path_from_utf8(bundle_path);
  if (!std::filesystem::is_regular_file(p, ec)) return {};
  const auto size = std::filesystem::file_size(p, ec);
  if (ec) return {};
  // Works on a copy, so the caller's bundle keeps its own entry.
  Json copy = bundle;
  if (copy.is_object() && copy.contains("artifacts") && copy["artifacts"].is_object()) {
    copy["artifacts"]["saved_order_bundle"] = to_json(FileFingerprint{});
  }
  return {true, static_cast<long long>(size), sha256_hex(canonical_json_text(copy))};
}

// Also forms the "calculated_order" section of a bundle, where "issues" and "total" are read back
// by name, so those two keys cannot be renamed here alone.
Json to_json(const CalculatedOrderSummary& s) {
  Json j = Json::object();
  j["schema_version"] = s.schema_version;
  j["calculated_order_path"] = s.calculated_order_path;
  j["report_path"] = s.report_path;
  j["pricing_snapshot_path"] = s.pricing_snapshot_path;
  j["saved_order_bundle_path"] = s.saved_order_bundle_path;
  j["created_at_utc"] = s.created_at_utc;
  j["total"] = s.total;
  j["profile_id"] = s.profile_id;
  j["bundle_id"] = s.bundle_id;
  j["company_name"] = s.company_name;
  j["profile_version"] = s.profile_version;
  j["line_count"] = s.line_count;
  j["catalog_count"] = s.catalog_count;
  j["page_count"] = s.page_count;
  j["missing_frame_count"] = s.missing_frame_count;
  j["conflict_count"] = s.conflict_count;
  j["valid"] = s.valid;
  j["issues"] = s.issues;
  return j;
}

// Each dependency may be null and is then replaced by a default one, so the methods use the
// pointers without a check.
CalculatedOrderService::CalculatedOrderService(std::shared_ptr<persistence::CalculatedOrderStore> store,
                                               std::shared_ptr<CalculatedOrderSnapshotService> snapshots,
                                               std::shared_ptr<OrderPricingSnapshotService> pricing,
                                               std::shared_ptr<persistence::CalculatedOrderHistoryStore> history)
    : store_(store ? std::move(store) : std::make_shared<persistence::CalculatedOrderStore>()),
      snapshots_(snapshots ? std::move(snapshots) : std::make_shared<CalculatedOrderSnapshotService>()),
      pricing_(pricing ? std::move(pricing) : std::make_shared<OrderPricingSnapshotService>()),
      history_(history ? std::move(history) : std::make_shared<persistence::CalculatedOrderHistoryStore>()) {}

// --- snapshots and summaries -----------------------------------------------------

std::optional<CalculatedOrderSnapshot> CalculatedOrderService::load_snapshot_by_path(const std::string& path) const {
  // Trimmed before the test, so a path made of spaces counts as no path and the snapshot service
  // is not asked.
  const std::string p = text::trim(path);
  if (p.empty()) return std::nullopt;
  return snapshots_->load_snapshot(p);
}

// nullopt covers both cases: no stored record, and a record whose snapshot cannot be loaded.
std::optional<CalculatedOrderSnapshot> CalculatedOrderService::load_last_snapshot() const {
  const auto record = store_->load();
  if (!record) return std::nullopt;
  return load_snapshot_by_path(record->calculated_order_path);
}

std::vector<CalculatedOrderSnapshot> CalculatedOrderService::load_recent_snapshots(const Json& limit) const {
  std::vector<CalculatedOrderSnapshot> out;
  const auto records = history_->load();
  // The limit applies to records, not to results: with a limit of 5 and two snapshots that cannot
  // be loaded, 3 come back.
  const std::size_t n = std::min(read_limit(limit), records.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (auto s = load_snapshot_by_path(records[i].calculated_order_path)) out.push_back(std::move(*s));
  }
  return out;
}

// Joins the snapshot's own issues with those of the pricing comparison, in that order. This
// overload takes the comparison ready-made, so that export_bundle_by_path does not load the
// pricing snapshot twice.
CalculatedOrderSnapshotValidation CalculatedOrderService::full_validation(
    const CalculatedOrderSnapshot& s, const CalculatedOrderSnapshotValidation& consistency) const {
  std::vector<std::string> issues = snapshots_->validate_snapshot(s).issues;
  issues.insert(issues.end(), consistency.issues.begin(), consistency.issues.end());
  return make_validation(std::move(issues));
}

CalculatedOrderSnapshotValidation CalculatedOrderService::full_validation(const CalculatedOrderSnapshot& s) const {
  return full_validation(s, validate_snapshot_consistency(s));
}

// Gives a summary even when the snapshot cannot be loaded, so a history entry stays visible with
// its paths and the reason.
CalculatedOrderSummary CalculatedOrderService::summary_of(const CalculatedOrderRecord& record) const {
  const auto snapshot = load_snapshot_by_path(record.calculated_order_path);
  if (!snapshot) return summary_of(record, nullptr, {});
  return summary_of(record, &*snapshot, full_validation(*snapshot));
}

// `snapshot` may be null, and `v` is then ignored; otherwise `v` has to be the validation of that
// same snapshot.
CalculatedOrderSummary CalculatedOrderService::summary_of(const CalculatedOrderRecord& record,
                                                          const CalculatedOrderSnapshot* snapshot,
                                                          const CalculatedOrderSnapshotValidation& v) const {
  CalculatedOrderSummary s;
  s.calculated_order_path = record.calculated_order_path;
  s.report_path = record.report_path;
  s.pricing_snapshot_path = record.pricing_snapshot_path;
  s.saved_order_bundle_path = record.saved_order_bundle_path;
  s.created_at_utc = record.created_at_utc;
  // Paths and time come from the record and are already set; the remaining fields keep their
  // defaults.
  if (!snapshot) {
    s.issues = {"snapshot_unavailable"};
    return s;
  }
  s.schema_version = snapshot->schema_version;
  s.total = snapshot->total;
  s.profile_id = snapshot->profile_id;
  s.bundle_id = snapshot->bundle_id;
  s.company_name = snapshot->company_name;
  s.profile_version = snapshot->profile_version;
  s.line_count = snapshot->line_count;
  s.catalog_count = snapshot->catalog_count;
  // Pages are counted by their subtotals, one entry for each page.
  s.page_count = static_cast<int>(snapshot->subtotals_by_page.size());
  s.missing_frame_count = static_cast<int>(snapshot->missing_frames.size());
  s.conflict_count = static_cast<int>(snapshot->conflicts.size());
  s.valid = v.ok;
  s.issues = v.issues;
  return s;
}

namespace {
// The record a path stands for: the snapshot's own paths and time, no bundle.
CalculatedOrderRecord record_for_path(const std::string& path, const CalculatedOrderSnapshot& snapshot) {
  CalculatedOrderRecord record;
  record.calculated_order_path = path;
  record.report_path = snapshot.report_path;
  record.pricing_snapshot_path = snapshot.pricing_snapshot_path;
  record.created_at_utc = snapshot.created_at_utc;
  return record;
}
}  // namespace

// Unlike summary_of for a stored record, a snapshot that cannot be loaded gives nullopt: there is
// no record here whose paths could still be shown.
std::optional<CalculatedOrderSummary> CalculatedOrderService::load_summary_by_path(const std::string& path) const {
  const auto snapshot = load_snapshot_by_path(path);
  if (!snapshot) return std::nullopt;
  return summary_of(record_for_path(path, *snapshot), &*snapshot, full_validation(*snapshot));
}

std::optional<Json> CalculatedOrderService::export_summary_by_path(const std::string& path) const {
  const auto s = load_summary_by_path(path);
  if (!s) return std::nullopt;
  return to_json(*s);
}

std::optional<CalculatedOrderSummary> CalculatedOrderService::load_last_summary() const {
  const auto record = store_->load();
  if (!record) return std::nullopt;
  return summary_of(*record);
}

std::optional<Json> CalculatedOrderService::export_last_summary() const {
  const auto s = load_last_summary();
  if (!s) return std::nullopt;
  return to_json(*s);
}

std::vector<CalculatedOrderSummary> CalculatedOrderService::load_recent_summaries(const Json& limit) const {
  std::vector<CalculatedOrderSummary> out;
  const auto records = history_->load();
  const std::size_t n = std::min(read_limit(limit), records.size());
  // Each record within the limit gives an entry, so the list is not shortened by missing snapshots
  // as in load_recent_snapshots.
  for (std::size_t i = 0; i < n; ++i) out.push_back(summary_of(records[i]));
  return out;
}

Json CalculatedOrderService::export_recent_summaries(const Json& limit) const {
  Json out = Json::array();
  for (const auto& s : load_recent_summaries(limit)) out.push_back(to_json(s));
  return out;
}

// --- bundles ---------------------------------------------------------------------

std::optional<Json> CalculatedOrderService::export_bundle_by_path(const std::string& given_calculated_order_path,
                                                                  const std::string& given_bundle_path) const {
  // Stored absolute, so the bundle checks from any working folder.
  const std::string calculated_order_path = absolute_path_text(given_calculated_order_path);
  const std::string saved_order_bundle_path = absolute_path_text(given_bundle_path);
  auto snapshot = load_snapshot_by_path(calculated_order_path);
  if (!snapshot) return std::nullopt;
  // Relative paths inside the snapshot are looked up beside the snapshot file, not in the folder
  // the program runs in.
  const std::filesystem::path snapshot_dir = absolute_folder_of(calculated_order_path);
  snapshot->report_path = resolve_record_path(snapshot->report_path, snapshot_dir);
  snapshot->pricing_snapshot_path = resolve_record_path(snapshot->pricing_snapshot_path, snapshot_dir);
  // Loaded only after its path has been resolved, then used for both the consistency check and the
  // pricing section.
  const auto pricing = pricing_->load_snapshot(snapshot->pricing_snapshot_path);
  const auto consistency = consistency_with(*snapshot, pricing);
  const auto validation = full_validation(*snapshot, consistency);
  const Json co_section =
      to_json(summary_of(record_for_path(calculated_order_path, *snapshot), &*snapshot, validation));
  const Json pricing_section = pricing ? to_json(pricing_->build_summary(*pricing)) : unavailable_pricing_summary();

  std::vector<std::string> all;
  for (const Json* sec : {&co_section, &pricing_section}) {
    for (const auto& i : ov::unique_issues(jv::member(*sec, "issues"))) all.push_back(i);
  }
  all.insert(all.end(), validation.issues.begin(), validation.issues.end());
  all.insert(all.end(), consistency.issues.begin(), consistency.issues.end());
  // One finding can arrive several times: a pricing total mismatch comes with the order section,
  // with the full validation and with the consistency list. unique_issues merges the repeats.
  const auto issues = ov::unique_issues(all);

  Json b = Json::object();
  b["schema_version"] = BUNDLE_SCHEMA_VERSION;
  b["created_at_utc"] = utc::now_iso_seconds();
  b["profile_id"] = snapshot->profile_id;
  b["bundle_id"] = snapshot->bundle_id;
  b["company_name"] = snapshot->company_name;
  b["profile_version"] = snapshot->profile_version;
  // Derived from the same list that is stored below, so flag and issues cannot contradict each
  // other.
  b["valid"] = issues.empty();
  b["issues"] = issues;
  Json paths = Json::object();
  paths["calculated_order"] = calculated_order_path;
  paths["report"] = snapshot->report_path;
  paths["pricing_snapshot"] = snapshot->pricing_snapshot_path;
  paths["saved_order_bundle"] = saved_order_bundle_path;
  b["paths"] = std::move(paths);
  b["calculated_order"] = co_section;
  b["pricing_snapshot"] = pricing_section;
  b["validation"] = ov::validation_json(validation.ok, validation.issues);
  b["consistency"] = ov::validation_json(consistency.ok, consistency.issues);
  Json artifacts = Json::object();
  artifacts["calculated_order"] = to_json(file_fingerprint(calculated_order_path));
  artifacts["report"] = to_json(file_fingerprint(snapshot->report_path));
  artifacts["pricing_snapshot"] = to_json(file_fingerprint(snapshot->pricing_snapshot_path));
  // The bundle may not be on disk yet, so its own entry starts at the default;
  // write_bundle_by_path and validate_bundle each replace it with the real one.
  artifacts["saved_order_bundle"] = to_json(FileFingerprint{});
  b["artifacts"] = std::move(artifacts);
  return b;
}

// Returns nullopt, with nothing written, for a blank target or an order snapshot that cannot be
// loaded. A target that is one of the order's records throws invalid_argument, and file errors may
// throw too, so callers need to handle both ways.
std::optional<std::filesystem::path> CalculatedOrderService::write_bundle_by_path(
    const std::string& calculated_order_path, const std::string& target_path) const {
  if (text::trim(target_path).empty()) return std::nullopt;
  auto bundle = export_bundle_by_path(calculated_order_path, target_path);
  if (!bundle) return std::nullopt;
  const std::filesystem::path target = path_from_utf8(target_path);
  // The bundle must never replace one of the records it vouches for.
  for (const char* key : {"calculated_order", "report", "pricing_snapshot"}) {
    // Tested before a folder is created or a byte written, so a refused target leaves the disk as
    // it was.
    if (same_file_path(target, path_entry(*bundle, key))) throw std::invalid_argument("bundle_target_is_order_record");
  }
  // A bare file name has no parent folder to create.
  if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path());
  // A reference into the bundle: assigning to `own` changes the JSON that the next write puts on
  // disk.
  Json& own = (*bundle)["artifacts"]["saved_order_bundle"];
  own = to_json(FileFingerprint{});
  // The first write is needed before the loop, because the fingerprint takes its size from the
  // file on disk.
  write_json_file_atomic(target, *bundle, 2);
  // Only the size depends on the file, so this settles once writing the digest
  // no longer changes the file's length.
  for (int attempt = 0; attempt < 3; ++attempt) {
    // Say the file has 5000 bytes, and 5066 once the digest is in it. Pass 0 records 5000 and the
    // file grows to 5066; pass 1 records 5066, which has as many digits, so the length stays; pass
    // 2 finds the same fingerprint and stops.
    const Json digest = to_json(bundle_self_fingerprint(target_path, *bundle));
    if (digest == own) break;
    own = digest;
    write_json_file_atomic(target, *bundle, 2);
  }
  write_json_file_atomic(target, *bundle, 2);
  return target;
}

std::optional<std::filesystem::path> CalculatedOrderService::write_last_bundle(const std::string& target_path) const {
  const auto record = store_->load();
  if (!record) return std::nullopt;
  return write_bundle_by_path(record->calculated_order_path, target_path);
}

// Prefers the saved bundle file, provided it validates. Otherwise the bundle is rebuilt from the
// order files and the reasons for passing over the saved one travel along in "source_issues";
// "source" tells the reader which of the two was returned.
std::optional<Json> CalculatedOrderService::bundle_for_record(const CalculatedOrderRecord& record) const {
  std::vector<std::string> source_issues;
  if (!record.saved_order_bundle_path.empty()) {
    if (auto saved = load_bundle(record.saved_order_bundle_path)) {
      // Validated before the "source" fields are added: the digest covers the whole bundle, and
      // extra fields would make it differ from the stored one.
      const auto v = validate_bundle(*saved, record.saved_order_bundle_path);
      if (v.ok) {
        (*saved)["source"] = "file";
        (*saved)["source_issues"] = Json::array();
        return saved;
      }
      source_issues = v.issues;
    } else {
      source_issues = {"bundle_unavailable"};
    }
  }
  // Without an order path there is nothing to rebuild from.
  if (record.calculated_order_path.empty()) return std::nullopt;
  // Rebuilt in memory only; the file at the saved path is not replaced.
  auto rebuilt = export_bundle_by_path(record.calculated_order_path, record.saved_order_bundle_path);
  if (!rebuilt) return std::nullopt;
  (*rebuilt)["source"] = "rebuilt";
  (*rebuilt)["source_issues"] = source_issues;
  return rebuilt;
}

std::optional<Json> CalculatedOrderService::export_last_bundle() const {
  const auto record = store_->load();
  if (!record) return std::nullopt;
  return bundle_for_record(*record);
}

Json CalculatedOrderService::export_recent_bundles(const Json& limit) const {
  Json out = Json::array();
  const auto records = history_->load();
  const std::size_t n = std::min(read_limit(limit), records.size());
  for (std::size_t i = 0; i < n; ++i) {
    // Records that give neither a valid saved bundle nor a rebuilt one are skipped, so the array
    // can be shorter than the limit.
    if (auto b = bundle_for_record(records[i])) out.push_back(std::move(*b));
  }
  return out;
}

// Gives nullopt for a blank path, for a file that cannot be read as JSON and for JSON that is not
// an object. The content is not checked further; that is left to validate_bundle.
std::optional<Json> CalculatedOrderService::load_bundle(const std::string& path) const {
  const std::string p = text::trim(path);
  if (p.empty()) return std::nullopt;
  auto j = try_read_json_file(path_from_utf8(p));
  if (!j || !j->is_object()) return std::nullopt;
  return j;
}

// Works in stages: check the shape, resolve the paths, rebuild the bundle from the files, compare.
// `bundle_path` is needed to resolve relative paths and to fingerprint the bundle file itself.
CalculatedOrderBundleValidation CalculatedOrderService::validate_bundle(const Json& payload,
                                                                        const std::string& bundle_path) const {
  auto issues = shape_issues(payload);
  // The steps below rely on the shape, so a malformed bundle returns with its shape issues alone.
  if (!issues.empty()) return bundle_validation(std::move(issues));
  // Paths of older bundles, relative to where their run started, are taken
  // beside the bundle itself.
  const std::filesystem::path bundle_dir =
      text::trim(bundle_path).empty() ? std::filesystem::path() : absolute_folder_of(bundle_path);
  // Paths are resolved in a copy. The self digest further down must be taken from the payload as
  // it was written, since changed path texts would give another digest.
  Json resolved = payload;
  for (auto& [key, value] : resolved["paths"].items()) {
    if (value.is_string()) value = resolve_record_path(value.get<std::string>(), bundle_dir);
  }
  auto rebuilt = export_bundle_by_path(path_entry(resolved, "calculated_order"), bundle_path);
  // Without the order snapshot nothing can be rebuilt, so this one issue replaces the comparison.
  if (!rebuilt) return bundle_validation({"calculated_order_unavailable"});
  (*rebuilt)["artifacts"]["saved_order_bundle"] = to_json(bundle_self_fingerprint(bundle_path, payload));
  // A bundle that agrees with the files is still not valid when the rebuilt
  // bundle finds the records themselves broken (a deleted report, say).
  std::vector<std::string> all = comparison_issues(resolved, *rebuilt);
  for (const auto& i : ov::unique_issues(jv::member(*rebuilt, "issues"))) all.push_back(i);
  return bundle_validation(ov::unique_issues(all));
}

CalculatedOrderBundleValidation CalculatedOrderService::validate_bundle_by_path(const std::string& path) const {
  const std::string p = text::trim(path);
  const auto payload = load_bundle(p);
  if (!payload) return bundle_validation({"bundle_unavailable"});
  // The trimmed path goes along, so validation looks beside the very file that was loaded.
  return validate_bundle(*payload, p);
}

Json CalculatedOrderService::export_bundle_validation_by_path(const std::string& path) const {
  const auto v = validate_bundle_by_path(path);
  return ov::validation_json(v.ok, v.issues);
}

// --- validations -------------------------------------------------------------

CalculatedOrderSnapshotValidation CalculatedOrderService::validate_snapshot_by_path(const std::string& path) const {
  // Checks the snapshot by itself and does not compare it with the pricing snapshot;
  // export_validation_by_path does both.
  const auto s = load_snapshot_by_path(path);
  if (!s) return make_validation({"snapshot_unavailable"});
  return snapshots_->validate_snapshot(*s);
}

CalculatedOrderSnapshotValidation CalculatedOrderService::validate_last_snapshot() const {
  const auto s = load_last_snapshot();
  if (!s) return make_validation({"snapshot_unavailable"});
  return snapshots_->validate_snapshot(*s);
}

Json CalculatedOrderService::export_validation(const CalculatedOrderSnapshot& snapshot) const {
  // Covers the snapshot's own rules and the comparison with its pricing snapshot.
  const auto v = full_validation(snapshot);
  return ov::validation_json(v.ok, v.issues);
}

Json CalculatedOrderService::export_validation_by_path(const std::string& path) const {
  const auto s = load_snapshot_by_path(path);
  // A missing snapshot is answered in the same form as a failed check, so the reader of the JSON
  // needs no separate case.
  if (!s) return ov::validation_json(false, {"snapshot_unavailable"});
  return export_validation(*s);
}

Json CalculatedOrderService::export_last_validation() const {
  // Loaded once here and passed on, so both parts of the validation look at the same snapshot.
  const auto s = load_last_snapshot();
  if (!s) return ov::validation_json(false, {"snapshot_unavailable"});
  return export_validation(*s);
}

CalculatedOrderSnapshotValidation CalculatedOrderService::validate_snapshot_consistency(
    const CalculatedOrderSnapshot& snapshot) const {
  return validate_snapshot_consistency_by_path(snapshot.pricing_snapshot_path, snapshot);
}

// The path argument is used instead of the one inside the snapshot, so an order can be compared
// with a pricing file of the caller's choice.
CalculatedOrderSnapshotValidation CalculatedOrderService::validate_snapshot_consistency_by_path(
    const std::string& pricing_snapshot_path, const CalculatedOrderSnapshot& s) const {
  return consistency_with(s, pricing_->load_snapshot(pricing_snapshot_path));
}

CalculatedOrderSnapshotValidation CalculatedOrderService::validate_last_snapshot_consistency() const {
  const auto s = load_last_snapshot();
  // The same code stands for "no stored order" and "its snapshot cannot be loaded"; the caller
  // cannot tell them apart.
  if (!s) return make_validation({"snapshot_unavailable"});
  return validate_snapshot_consistency(*s);
}

// Reports the pricing comparison alone; issues in the snapshot itself appear only in
// export_validation.
Json CalculatedOrderService::export_consistency(const CalculatedOrderSnapshot& snapshot) const {
  const auto v = validate_snapshot_consistency(snapshot);
  return ov::validation_json(v.ok, v.issues);
}

Json CalculatedOrderService::export_consistency_by_path(const std::string& pricing_snapshot_path,
                                                        const CalculatedOrderSnapshot& snapshot) const {
  const auto v = validate_snapshot_consistency_by_path(pricing_snapshot_path, snapshot);
  return ov::validation_json(v.ok, v.issues);
}

Json CalculatedOrderService::export_last_consistency() const {
  const auto s = load_last_snapshot();
  if (!s) return ov::validation_json(false, {"snapshot_unavailable"});
  return export_consistency(*s);
}

}  // namespace pixmerel::application
