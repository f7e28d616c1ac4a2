#pragma once
// The update collaborators of one application run: the audit log, the update
// records, the one UpdateService built from the HTTP/update configuration, and
// the VersionGate and UpdateViewService that share it.
#include <memory>

#include "application/services/update_service.h"
#include "application/services/update_view_service.h"
#include "application/services/version_gate.h"
#include "infrastructure/config/commercial_config_store.h"
#include "infrastructure/persistence/audit_event_store.h"
#include "infrastructure/persistence/update_health_store.h"
#include "infrastructure/persistence/update_result_store.h"

namespace pixmerel::updates {

struct UpdateRuntime {
  CommercialConfig config;  // as read at start
  std::shared_ptr<audit::AuditEventStore> audit;
  std::shared_ptr<UpdateResultStore> result_store;
  std::shared_ptr<UpdateHealthStore> health_store;
  std::shared_ptr<UpdateService> update_service;
  std::shared_ptr<VersionGate> version_gate;        // APP_VERSION, APP_RELEASE_CHANNEL
  std::shared_ptr<UpdateViewService> view_service;  // APP_VERSION, the configured channel
};

// Reads the configuration (creating it with defaults when missing) and builds
// everything over the default stores. The update checks and the dialogs' channel
// read the configuration again each time, so edits apply without a restart.
UpdateRuntime build_update_runtime();

}  // namespace pixmerel::updates
