#pragma once
// The diagnostics file for support: runtime, HTTP/update configuration, update
// history, recent audit events (masked) and the health of the order records the
// sorting mode leaves behind. It only reads; the one file it writes is the export.
#include <filesystem>
#include <memory>
#include <string>

#include "application/services/calculated_order_service.h"
#include "application/services/calculated_order_snapshot_service.h"
#include "application/services/order_pricing_snapshot_service.h"
#include "application/services/update_view_service.h"
#include "common/json.h"
#include "infrastructure/config/commercial_config_store.h"
#include "infrastructure/persistence/audit_event_store.h"
#include "infrastructure/persistence/calculated_order_store.h"

namespace pixmerel::diagnostics {

inline constexpr int DIAGNOSTICS_SCHEMA_VERSION = 1;
inline constexpr std::size_t DIAGNOSTICS_TEXT_LIMIT = 160;
inline constexpr int DIAGNOSTICS_RECENT_EVENTS = 20;
inline constexpr std::size_t DIAGNOSTICS_RECENT_ITEMS = 5;

struct DiagnosticsExportResult {
  std::filesystem::path path;
  Json payload;
};

// Every collaborator may be left empty; it is then created with its defaults.
struct DiagnosticsDependencies {
  std::shared_ptr<updates::CommercialConfigStore> config_store;
  std::shared_ptr<updates::UpdateViewService> update_view_service;
  std::shared_ptr<audit::AuditEventStore> audit_store;
  std::shared_ptr<application::OrderPricingSnapshotService> pricing_snapshots;
  std::shared_ptr<application::CalculatedOrderSnapshotService> calculated_order_snapshots;
  std::shared_ptr<application::CalculatedOrderService> calculated_orders;
  std::shared_ptr<persistence::CalculatedOrderStore> calculated_order_store;
  std::shared_ptr<persistence::CalculatedOrderHistoryStore> history_store;
  std::shared_ptr<persistence::ReportArtifactStore> report_artifact_store;
};

// Text as the payload carries it: non-strings become `fallback`, whitespace runs
// one space, trimmed, longer than 160 code points cut to 157 and "...".
std::string payload_text(const Json& value, std::string_view fallback = {});

class DiagnosticsService {
 public:
  // Explicit snapshot paths override the ones taken from the stored records; a
  // blank path counts as absent.
  explicit DiagnosticsService(DiagnosticsDependencies dependencies = {}, std::string pricing_snapshot_path = {},
                              std::string calculated_order_path = {});

  // Throws std::invalid_argument("path_required") for a blank path and
  // std::invalid_argument("diagnostics_target_is_program_file") for a path in the
  // program's configuration, profiles, runtime or update folders or one of the
  // recorded order files; write errors (std::filesystem::filesystem_error) reach
  // the caller.
  DiagnosticsExportResult export_to(const std::filesystem::path& path) const;
  // Built fresh on every call. A summary number that cannot be read as a whole
  // number throws std::runtime_error.
  Json build_payload() const;

 private:
  bool is_program_file(const std::filesystem::path& target) const;
  Json runtime_section() const;
  Json security_section(const updates::UpdateHistoryViewData& history) const;
  Json last_report_artifacts_section() const;
  Json pricing_snapshot_section() const;
  Json calculated_order_section() const;

  DiagnosticsDependencies d_;
  std::string pricing_snapshot_path_;
  std::string calculated_order_path_;
};

}  // namespace pixmerel::diagnostics
