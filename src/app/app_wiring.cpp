// Production wiring of the shell's collaborators. Each subsystem adds its part here.
#include "app/app_services.h"
#include "app/blanks/blanks_mode_window.h"
#include "app/profile/profile_settings_window.h"
#include "app/service/service_dialog.h"
#include "app/sorting/main_window.h"
#include "app/sorting/sorting_window_parts.h"
#include "application/services/update_runtime.h"
#include "infrastructure/config/profile_loader.h"

namespace pixmerel::app {

namespace {

// Updates: the version gate, the start-up notice, the audit log and the service
// dialog over the same update service.
void wire_updates(AppServices& s) {
  auto updates = std::make_shared<updates::UpdateRuntime>(updates::build_update_runtime());
  s.check_feature = [updates](const std::string& feature) -> FeatureAccess {
    try {
      const updates::VersionGateDecision d = updates->version_gate->check(feature);
      return {d.allowed, d.message};
    } catch (const std::exception&) {
      // Only the audit record of a refusal can fail; the refusal itself stands.
      const updates::UpdateCheckResult r = updates->update_service->current_cached_result(
          updates->version_gate->current_version(), updates->version_gate->release_channel());
      return {false, updates::VersionGate::blocked_message(r.min_supported_version)};
    }
  };
  s.take_update_result = [updates]() -> std::optional<UpdateNotice> {
    const std::optional<updates::UpdateResult> r = updates->result_store->consume();
    if (!r) return std::nullopt;
    return UpdateNotice{r->status, r->package, r->stage, r->backup, r->rollback_script};
  };
  s.confirm_update = [updates](const std::string& package, const std::string& version, const std::string& channel) {
    updates->health_store->record_confirmed(package, version, channel);
  };
  s.audit = [updates](const std::string& event_type, const std::string& status, const Json& details) {
    try {
      updates->audit->append(event_type, status, details);
    } catch (const std::exception&) {
      // An unwritable log must not stop the start-up notice from being shown.
    }
  };
  s.run_service_dialog = [updates](QWidget* parent) {
    // The dialog reads the support link from the configuration as it stands now.
    ServiceDialog dialog(parent, updates->view_service, ServiceDialogOptions{});
    dialog.exec();
  };
}

// Control sheets: the mode window asks the same version gate before each run.
void wire_blanks(AppServices& s) {
  s.create_blanks_window = [check = s.check_feature]() -> ModeWindow* {
    blanks::BlanksModeServices b;
    b.check_feature = check;
    return new blanks::BlanksModeWindow(std::move(b));
  };
}

}  // namespace

AppServices default_app_services() {
  AppServices s;
  s.active_profile_id = [] { return profiles::get_active_profile_id(); };
  s.run_profile_dialog = [](QWidget* parent, const std::function<void()>& on_profile_changed) {
    profile::run_profile_settings_dialog(parent, profiles::get_active_profile_id(), on_profile_changed);
  };
  wire_updates(s);
  wire_blanks(s);
  s.create_sorting_window = [check = s.check_feature]() -> ModeWindow* {
    sorting::SortingWindowServices services;
    services.check_feature = check;
    sorting::SortingServices outputs;
    outputs.check_feature = check;
    return new sorting::MainWindow(std::move(services), sorting::make_sorting_window_parts(std::move(outputs)));
  };
  return s;
}

}  // namespace pixmerel::app
