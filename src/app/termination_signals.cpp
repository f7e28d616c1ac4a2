/*
 * Turns a termination signal into a byte on a local socket, which wakes the event loop; quit()
 * then runs there and not inside the signal handler.
 */
#include "app/termination_signals.h"

#include <QCoreApplication>

#ifndef _WIN32
#include <QSocketNotifier>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace pixmerel::app {

#ifndef _WIN32
namespace {
// The handler writes to end 0 and the notifier reads end 1; -1 means not set up yet.
int g_signal_pipe[2] = {-1, -1};

void on_signal(int) {
  const char c = 1;
  (void)!::write(g_signal_pipe[0], &c, 1);  // async-signal-safe hand-over to the event loop
}
}  // namespace

void quit_on_termination_signals(QCoreApplication* app) {
  // A repeated call keeps the first setup.
  if (g_signal_pipe[0] >= 0) return;
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signal_pipe) != 0) return;
  auto* notifier = new QSocketNotifier(g_signal_pipe[1], QSocketNotifier::Read, app);
  QObject::connect(notifier, &QSocketNotifier::activated, app, [app] {
    char c;
    (void)!::read(g_signal_pipe[1], &c, 1);
    app->quit();
  });
  // Installed last, so the handler always finds an open socket.
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &sa, nullptr);
}
#else
void quit_on_termination_signals(QCoreApplication*) {}
#endif

}  // namespace pixmerel::app
