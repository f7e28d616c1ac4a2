#pragma once
// Refuses the sorting and control-sheet functions while the running version is
// below the manifest's minimum supported version.
#include <memory>
#include <string>

#include "application/services/update_service.h"
#include "infrastructure/persistence/audit_event_store.h"

namespace pixmerel::updates {

struct VersionGateDecision {
  bool allowed = true;
  std::string message;  // empty when allowed
};

class VersionGate {
 public:
  VersionGate(std::shared_ptr<UpdateService> update_service, std::string current_version,
              std::string release_channel, std::shared_ptr<audit::AuditEventStore> audit_store = nullptr);

  // Only the first check of a run goes to the network. A refusal is recorded in
  // the audit log; a failure to write it propagates.
  VersionGateDecision check(const std::string& feature_label);

  static std::string blocked_message(const std::string& min_supported_version);

  UpdateService& update_service() { return *update_service_; }
  const std::string& current_version() const { return current_version_; }
  const std::string& release_channel() const { return release_channel_; }

 private:
  std::shared_ptr<UpdateService> update_service_;
  std::string current_version_;
  std::string release_channel_;
  std::shared_ptr<audit::AuditEventStore> audit_;
};

}  // namespace pixmerel::updates
