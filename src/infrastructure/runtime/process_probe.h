#pragma once
// Whether a process with a given PID is running.

namespace pixmerel::runtime {

// PID 0 or below never exists. Windows: query-limited-information handle and
// STILL_ACTIVE exit code. Elsewhere: kill(pid, 0), where EPERM still means alive.
bool process_exists(long long pid);

long long current_pid();

}  // namespace pixmerel::runtime
