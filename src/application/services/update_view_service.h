#pragma once
// What the update dialogs and the diagnostics export show: the check result for
// the configured channel and the history of the last installation.
#include <functional>
#include <memory>
#include <string>

#include "application/services/update_service.h"
#include "infrastructure/persistence/update_health_store.h"
#include "infrastructure/persistence/update_result_store.h"

namespace pixmerel::updates {

struct UpdateViewData {
  std::string current_version;
  std::string release_channel;
  std::string status_label;
  bool checked = false;
  bool update_available = false;
  std::string latest_version;
  std::string archive_url;
  std::string archive_sha256;
  long long archive_size_bytes = 0;
  std::string notes_url;
  std::string min_supported_version;
  std::string published_at_utc;
};

struct UpdateHistoryViewData {
  std::string last_result_status;
  std::string last_result_label;
  std::string last_result_package;
  std::string last_result_stage;
  std::string last_result_backup;
  std::string last_result_rollback_script;
  std::string last_confirmed_package;
  std::string last_confirmed_version;
  std::string last_confirmed_channel;
  std::string last_confirmed_at_utc;
};

UpdateViewData to_update_view(const UpdateCheckResult& result, const std::string& fallback_channel);

class UpdateViewService {
 public:
  UpdateViewService(std::shared_ptr<UpdateService> update_service = nullptr,
                    std::shared_ptr<UpdateResultStore> result_store = nullptr,
                    std::shared_ptr<UpdateHealthStore> health_store = nullptr, std::string current_version = {},
                    std::string release_channel = "stable", std::function<std::string()> channel_source = nullptr);

  // The cached result, without network access.
  UpdateViewData current_update_view() const;
  // Always a forced check.
  UpdateViewData check_for_updates();
  // The result record (not consumed) and the health record.
  UpdateHistoryViewData current_update_history_view() const;

  const std::string& current_version() const { return current_version_; }
  // The configured channel: `channel_source` asked afresh when given, else the
  // channel given at construction.
  std::string release_channel() const;

 private:
  std::shared_ptr<UpdateService> update_service_;
  std::shared_ptr<UpdateResultStore> result_store_;
  std::shared_ptr<UpdateHealthStore> health_store_;
  std::string current_version_;
  std::string release_channel_;
  std::function<std::string()> channel_source_;
};

}  // namespace pixmerel::updates
