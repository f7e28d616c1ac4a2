// Production wiring of the shell's collaborators. Each subsystem adds its part here.
#include "app/app_services.h"
#include "infrastructure/config/profile_loader.h"

namespace pixmerel::app {

AppServices default_app_services() {
  AppServices s;
  s.active_profile_id = [] { return profiles::get_active_profile_id(); };
  return s;
}

}  // namespace pixmerel::app
