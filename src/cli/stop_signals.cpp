/*
 * Turns SIGINT and SIGTERM into one process-wide flag; a scope clears it and installs the handler,
 * and its destructor puts the earlier handlers back.
 */
#include "cli/stop_signals.h"

#include <atomic>
#include <csignal>

namespace pixmerel::cli {

namespace {

std::atomic<bool> g_stop{false};

extern "C" void on_stop_signal(int) { g_stop.store(true); }

}  // namespace

StopSignalScope::StopSignalScope() {
  g_stop.store(false);
  previous_int_ = std::signal(SIGINT, on_stop_signal);
  previous_term_ = std::signal(SIGTERM, on_stop_signal);
}

StopSignalScope::~StopSignalScope() {
  // SIG_ERR means that installing failed; it is no handler, so the default action is set.
  std::signal(SIGINT, previous_int_ == SIG_ERR ? SIG_DFL : previous_int_);
  std::signal(SIGTERM, previous_term_ == SIG_ERR ? SIG_DFL : previous_term_);
}

bool StopSignalScope::stop_requested() { return g_stop.load(); }

}  // namespace pixmerel::cli
