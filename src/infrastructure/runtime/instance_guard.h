#pragma once
// One running copy per user: a lock file created exclusively that holds the
// owner's PID and lives as long as the owner keeps it.
//
// The PID is written to a private temporary file first and then linked into
// place (link fails when the lock exists), so the lock never exists without its
// PID and a second start can never mistake a just-created lock for a stale one.
#include <filesystem>
#include <optional>

namespace pixmerel::runtime {

class InstanceGuard {
 public:
  // Default lock: shared_runtime_dir()/pixmerel.instance.lock.
  explicit InstanceGuard(std::optional<std::filesystem::path> lock_path = std::nullopt);
  ~InstanceGuard();
  InstanceGuard(const InstanceGuard&) = delete;
  InstanceGuard& operator=(const InstanceGuard&) = delete;

  // True when this process now owns the lock.
  bool acquire();
  // Closes the handle and deletes the lock file; errors are swallowed; safe twice.
  void release();

  const std::filesystem::path& lock_path() const { return lock_path_; }
  bool held() const { return held_; }

 private:
  // True when another live instance owns the existing lock.
  bool owned_by_other();

  std::filesystem::path lock_path_;
  bool held_ = false;
#ifdef _WIN32
  void* handle_ = nullptr;
#else
  int fd_ = -1;
#endif
};

inline constexpr const char* INSTANCE_LOCK_NAME = "pixmerel.instance.lock";

}  // namespace pixmerel::runtime
