#include "infrastructure/runtime/resource_limits.h"

#include <opencv2/core/utility.hpp>

#ifndef _WIN32
#include <sys/resource.h>
#endif

namespace pixmerel::storage {

std::string ensure_open_file_headroom(long long needed) {
#ifndef _WIN32
  struct rlimit lim {};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return {};
  if (lim.rlim_cur == RLIM_INFINITY || static_cast<long long>(lim.rlim_cur) >= needed) return {};
  const bool hard_allows = lim.rlim_max == RLIM_INFINITY || static_cast<long long>(lim.rlim_max) >= needed;
  struct rlimit raised = lim;
  raised.rlim_cur = hard_allows ? static_cast<rlim_t>(needed) : lim.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &raised) == 0 && hard_allows) return {};
  return "too few open files allowed: " + std::to_string(static_cast<long long>(lim.rlim_cur)) +
         " (ulimit -n); the program needs at least " + std::to_string(needed);
#else
  (void)needed;
  return {};
#endif
}

bool fit_worker_threads_to_memory_limit() {
#ifndef _WIN32
  struct rlimit lim {};
  if (::getrlimit(RLIMIT_AS, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY) return false;
  cv::setNumThreads(0);
  return true;
#else
  return false;
#endif
}

}  // namespace pixmerel::storage
