// Production wiring of the shell's collaborators. Each subsystem adds its part here.
#include "app/app_services.h"

namespace pixmerel::app {

AppServices default_app_services() {
  AppServices s;
  return s;
}

}  // namespace pixmerel::app
