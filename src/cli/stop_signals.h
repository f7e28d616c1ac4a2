#pragma once
// Ctrl+C (SIGINT) and SIGTERM ask a batch command to stop at its next safe
// point instead of killing it mid-write; the previous handlers come back when
// the scope ends.
namespace pixmerel::cli {

class StopSignalScope {
 public:
  StopSignalScope();
  ~StopSignalScope();
  StopSignalScope(const StopSignalScope&) = delete;
  StopSignalScope& operator=(const StopSignalScope&) = delete;

  // True once a stop was asked during this scope.
  static bool stop_requested();

 private:
  void (*previous_int_)(int) = nullptr;
  void (*previous_term_)(int) = nullptr;
};

}  // namespace pixmerel::cli
