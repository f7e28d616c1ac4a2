#pragma once
class QCoreApplication;

namespace pixmerel::app {

// SIGTERM, SIGINT and SIGHUP (a session ending, Ctrl+C in a terminal) ask the
// application to quit through its event loop, so the normal shutdown runs and the
// instance lock is released. No-op on Windows, where windows get close events.
void quit_on_termination_signals(QCoreApplication* app);

}  // namespace pixmerel::app
