#pragma once
// The three small records in the configuration folder that remember where the
// latest order artefacts were written. They keep paths and a time only and never
// read the artefacts themselves.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace pixmerel::persistence {

inline constexpr const char* LAST_CALCULATED_ORDER_FILE_NAME = "last_calculated_order.json";
inline constexpr const char* CALCULATED_ORDER_HISTORY_FILE_NAME = "calculated_order_history.json";
inline constexpr const char* LAST_REPORT_ARTIFACTS_FILE_NAME = "last_report_artifacts.txt";
inline constexpr int MAX_HISTORY_ITEMS = 20;

struct CalculatedOrderRecord {
  std::string calculated_order_path;  // never empty in a stored record
  std::string report_path;
  std::string pricing_snapshot_path;
  std::string saved_order_bundle_path;
  std::string created_at_utc;

  bool operator==(const CalculatedOrderRecord&) const = default;
};

using CalculatedOrderHistoryRecord = CalculatedOrderRecord;

struct ReportArtifactsRecord {
  std::string report_path;  // never empty in a stored record
  std::string pricing_snapshot_path;
  std::string calculated_order_path;
  std::string saved_order_bundle_path;
  std::string created_at_utc;

  bool operator==(const ReportArtifactsRecord&) const = default;
};

// last_calculated_order.json: the newest calculated order.
class CalculatedOrderStore {
 public:
  // An empty path means the file in the configuration folder.
  explicit CalculatedOrderStore(std::filesystem::path file_path = {});

  // Overwrites the file with a record stamped now. Throws filesystem_error.
  CalculatedOrderRecord record(const std::string& calculated_order_path, const std::string& report_path = {},
                               const std::string& pricing_snapshot_path = {},
                               const std::string& saved_order_bundle_path = {}) const;
  std::optional<CalculatedOrderRecord> load() const;
  std::filesystem::path file_path() const;

 private:
  std::filesystem::path file_path_;
};

// calculated_order_history.json: newest first, one entry per calculated-order
// path, at most MAX_HISTORY_ITEMS.
class CalculatedOrderHistoryStore {
 public:
  explicit CalculatedOrderHistoryStore(std::filesystem::path file_path = {});

  // Puts a record stamped now first, dropping older entries of the same path.
  // Throws filesystem_error.
  CalculatedOrderHistoryRecord append(const std::string& calculated_order_path, const std::string& report_path = {},
                                      const std::string& pricing_snapshot_path = {},
                                      const std::string& saved_order_bundle_path = {}) const;
  std::vector<CalculatedOrderHistoryRecord> load() const;
  std::filesystem::path file_path() const;

 private:
  std::filesystem::path file_path_;
};

// last_report_artifacts.txt: five key=value lines naming the latest report and
// the records written beside it.
class ReportArtifactStore {
 public:
  explicit ReportArtifactStore(std::filesystem::path file_path = {});

  // Throws filesystem_error.
  ReportArtifactsRecord record(const std::string& report_path, const std::string& pricing_snapshot_path = {},
                               const std::string& calculated_order_path = {},
                               const std::string& saved_order_bundle_path = {}) const;
  std::optional<ReportArtifactsRecord> load() const;
  std::filesystem::path file_path() const;

 private:
  std::filesystem::path file_path_;
};

}  // namespace pixmerel::persistence
