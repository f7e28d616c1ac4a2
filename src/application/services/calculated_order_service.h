#pragma once
// Saved order bundles: one self-checking JSON document tying together the
// calculated-order snapshot, the pricing snapshot and the PDF report (paths,
// file digests, validations and a digest of the bundle itself), plus the
// summaries of the last and recent calculated orders shown in the diagnostics.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "application/services/calculated_order_snapshot_service.h"
#include "application/services/order_pricing_snapshot_service.h"
#include "common/json.h"
#include "infrastructure/persistence/calculated_order_store.h"

namespace pixmerel::application {

inline constexpr const char* SAVED_ORDER_BUNDLE_FILE_NAME = "saved_order_bundle.json";
inline constexpr int BUNDLE_SCHEMA_VERSION = 1;
inline constexpr int DEFAULT_RECENT_LIMIT = 5;

// A file digest; the empty digest (exists false, size 0, no hash) stands for a
// missing or unreadable file.
struct FileFingerprint {
  bool exists = false;
  long long size_bytes = 0;
  std::string sha256;  // lower-case hex

  bool operator==(const FileFingerprint&) const = default;
};

Json to_json(const FileFingerprint& fingerprint);
// The digest of the file's bytes; the empty digest for an empty path or a file
// that cannot be read.
FileFingerprint file_fingerprint(const std::string& path);
std::string sha256_hex(std::string_view bytes);
// Compact JSON with keys sorted by code point at every level and only the quote,
// backslash and control characters escaped; what the bundle's self digest hashes.
std::string canonical_json_text(const Json& value);
// The bundle's own digest: the size of the file at `bundle_path` and the hash of
// the canonical text of `bundle` with its own digest field emptied.
FileFingerprint bundle_self_fingerprint(const std::string& bundle_path, const Json& bundle);

struct CalculatedOrderSummary {
  int schema_version = 0;
  std::string calculated_order_path;
  std::string report_path;
  std::string pricing_snapshot_path;
  std::string saved_order_bundle_path;
  std::string created_at_utc;
  long long total = 0;
  std::string profile_id;
  std::string bundle_id;
  std::string company_name;
  int profile_version = 0;
  int line_count = 0;
  int catalog_count = 0;
  int page_count = 0;
  int missing_frame_count = 0;
  int conflict_count = 0;
  bool valid = false;
  std::vector<std::string> issues;
};

Json to_json(const CalculatedOrderSummary& summary);

struct CalculatedOrderBundleValidation {
  bool ok = true;
  std::vector<std::string> issues;
};

class CalculatedOrderService {
 public:
  explicit CalculatedOrderService(std::shared_ptr<persistence::CalculatedOrderStore> store = nullptr,
                                  std::shared_ptr<CalculatedOrderSnapshotService> snapshots = nullptr,
                                  std::shared_ptr<OrderPricingSnapshotService> pricing = nullptr,
                                  std::shared_ptr<persistence::CalculatedOrderHistoryStore> history = nullptr);

  std::optional<CalculatedOrderSnapshot> load_snapshot_by_path(const std::string& path) const;
  std::optional<CalculatedOrderSnapshot> load_last_snapshot() const;
  // `limit` is read as a non-negative integer; a boolean or a non-number gives 5.
  std::vector<CalculatedOrderSnapshot> load_recent_snapshots(const Json& limit = DEFAULT_RECENT_LIMIT) const;

  std::optional<CalculatedOrderSummary> load_summary_by_path(const std::string& path) const;
  std::optional<Json> export_summary_by_path(const std::string& path) const;
  std::optional<CalculatedOrderSummary> load_last_summary() const;
  std::optional<Json> export_last_summary() const;
  std::vector<CalculatedOrderSummary> load_recent_summaries(const Json& limit = DEFAULT_RECENT_LIMIT) const;
  Json export_recent_summaries(const Json& limit = DEFAULT_RECENT_LIMIT) const;

  // A freshly built bundle, or nothing when the calculated order cannot be read.
  std::optional<Json> export_bundle_by_path(const std::string& calculated_order_path,
                                            const std::string& saved_order_bundle_path = {}) const;
  // Writes the bundle with its self digest settled and gives the path; nothing for
  // a blank target or an unreadable calculated order. Throws filesystem_error, and
  // std::invalid_argument("bundle_target_is_order_record") for a target that is
  // the calculated order, the report or the pricing snapshot itself.
  std::optional<std::filesystem::path> write_bundle_by_path(const std::string& calculated_order_path,
                                                            const std::string& target_path) const;
  std::optional<std::filesystem::path> write_last_bundle(const std::string& target_path) const;
  // Bundles of stored records, with "source" ("file" or "rebuilt") and "source_issues".
  std::optional<Json> export_last_bundle() const;
  Json export_recent_bundles(const Json& limit = DEFAULT_RECENT_LIMIT) const;

  std::optional<Json> load_bundle(const std::string& path) const;
  CalculatedOrderBundleValidation validate_bundle(const Json& payload,
                                                  const std::string& saved_order_bundle_path = {}) const;
  CalculatedOrderBundleValidation validate_bundle_by_path(const std::string& path) const;
  Json export_bundle_validation_by_path(const std::string& path) const;

  // The snapshot's own validation only.
  CalculatedOrderSnapshotValidation validate_snapshot_by_path(const std::string& path) const;
  CalculatedOrderSnapshotValidation validate_last_snapshot() const;
  // Own validation followed by the consistency issues, as {"valid", "issues"}.
  Json export_validation(const CalculatedOrderSnapshot& snapshot) const;
  Json export_validation_by_path(const std::string& path) const;
  Json export_last_validation() const;

  // Consistency with the pricing snapshot named in the snapshot, or at the given path.
  CalculatedOrderSnapshotValidation validate_snapshot_consistency(const CalculatedOrderSnapshot& snapshot) const;
  CalculatedOrderSnapshotValidation validate_snapshot_consistency_by_path(
      const std::string& pricing_snapshot_path, const CalculatedOrderSnapshot& snapshot) const;
  CalculatedOrderSnapshotValidation validate_last_snapshot_consistency() const;
  Json export_consistency(const CalculatedOrderSnapshot& snapshot) const;
  Json export_consistency_by_path(const std::string& pricing_snapshot_path,
                                  const CalculatedOrderSnapshot& snapshot) const;
  Json export_last_consistency() const;

 private:
  CalculatedOrderSnapshotValidation full_validation(const CalculatedOrderSnapshot& snapshot) const;
  CalculatedOrderSnapshotValidation full_validation(const CalculatedOrderSnapshot& snapshot,
                                                    const CalculatedOrderSnapshotValidation& consistency) const;
  CalculatedOrderSummary summary_of(const persistence::CalculatedOrderRecord& record) const;
  // `snapshot` null: the "snapshot_unavailable" summary.
  CalculatedOrderSummary summary_of(const persistence::CalculatedOrderRecord& record,
                                    const CalculatedOrderSnapshot* snapshot,
                                    const CalculatedOrderSnapshotValidation& validation) const;
  std::optional<Json> bundle_for_record(const persistence::CalculatedOrderRecord& record) const;

  std::shared_ptr<persistence::CalculatedOrderStore> store_;
  std::shared_ptr<CalculatedOrderSnapshotService> snapshots_;
  std::shared_ptr<OrderPricingSnapshotService> pricing_;
  std::shared_ptr<persistence::CalculatedOrderHistoryStore> history_;
};

}  // namespace pixmerel::application
