#include "app/memory_release.h"

#include <cstdlib>  // defines __GLIBC__ where glibc is the C library

#if defined(_WIN32)
#include <malloc.h>
#include <windows.h>
// After windows.h.
#include <psapi.h>
#elif defined(__GLIBC__)
#include <malloc.h>
#include <unistd.h>

#include <fstream>
#endif

namespace pixmerel::app {

void release_free_memory() {
#if defined(_WIN32)
  _heapmin();
#elif defined(__GLIBC__)
  // The freed chunks of every arena (worker threads have their own) go back.
  malloc_trim(0);
#endif
}

long resident_memory_mb() {
#if defined(_WIN32)
  PROCESS_MEMORY_COUNTERS counters{};
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters))) return 0;
  return static_cast<long>(counters.WorkingSetSize / (1024 * 1024));
#elif defined(__GLIBC__)
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  if (!(statm >> pages >> resident)) return 0;
  return resident * sysconf(_SC_PAGESIZE) / (1024 * 1024);
#else
  return 0;
#endif
}

}  // namespace pixmerel::app
