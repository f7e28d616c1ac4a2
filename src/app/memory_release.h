#pragma once
// Hands memory the program has freed back to the system, so that the images of
// a closed window do not stay counted against the process.

namespace pixmerel::app {

void release_free_memory();

// The process's resident memory in MB (0 where it cannot be told).
long resident_memory_mb();

}  // namespace pixmerel::app
