#pragma once
// Runs a check as an ordinary user, so permission-based failures can be tested
// when the suite runs as root (as CI does): root reads and writes every folder.
#include <functional>

namespace pixmerel::testing {

// Runs `check` and returns its result. As root, it runs in a child process that
// has dropped to the "nobody" user first; the child's result (0..255) comes back
// as the exit code, -1 when the child could not drop its rights or crashed.
// Outside root it simply runs `check` in this process.
int run_unprivileged(const std::function<int()>& check);

}  // namespace pixmerel::testing
