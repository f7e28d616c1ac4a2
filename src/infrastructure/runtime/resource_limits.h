#pragma once
// Resource limits of the process checked before the work starts, so that a
// limit set too low ends a run with a clear error instead of a signal from
// deep inside a library (an event loop that cannot make its pipes, a thread pool
// that cannot start its threads).
#include <string>

namespace pixmerel::storage {

// Open files a run of the program needs at least (event loop, fonts, images).
inline constexpr long long MIN_OPEN_FILES = 64;

// Raises the soft open-file limit towards MIN_OPEN_FILES when the hard limit
// allows it. Returns "" when enough files may be opened, else the reason.
std::string ensure_open_file_headroom(long long needed = MIN_OPEN_FILES);

// Under a cap on the address space every extra thread costs a stack and a
// memory arena, and a thread pool that cannot start a thread aborts the process:
// with such a cap the image library works on the calling thread only. Returns
// whether the work was made single-threaded.
bool fit_worker_threads_to_memory_limit();

}  // namespace pixmerel::storage
