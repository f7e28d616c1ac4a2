#include "application/services/update_runtime.h"

#include "infrastructure/packaging/version.h"

namespace pixmerel::updates {

UpdateRuntime build_update_runtime() {
  UpdateRuntime r;
  r.config = CommercialConfigStore().load();
  r.audit = std::make_shared<audit::AuditEventStore>();
  r.result_store = std::make_shared<UpdateResultStore>();
  r.health_store = std::make_shared<UpdateHealthStore>();
  // The operator may edit the configuration while the program runs: every check
  // reads it afresh (the results stay cached per version and channel).
  const auto load = [] { return CommercialConfigStore().load(); };
  r.update_service = build_update_service(load);
  r.version_gate = std::make_shared<VersionGate>(r.update_service, APP_VERSION, APP_RELEASE_CHANNEL, r.audit);
  r.view_service =
      std::make_shared<UpdateViewService>(r.update_service, r.result_store, r.health_store, APP_VERSION,
                                          r.config.release_channel, [load] { return load().release_channel; });
  return r;
}

}  // namespace pixmerel::updates
