/*
 * Lets one process at a time hold a lock file that contains its process id. acquire() creates the
 * file exclusively; if one exists, owned_by_other() either finds its process alive or deletes the
 * file as stale, and the creation is tried again. release(), also run by the destructor, closes
 * the handle and deletes the file, but only for a guard that holds the lock.
 */
#include "infrastructure/runtime/instance_guard.h"

#include <string>
#include <system_error>

#include "common/json_file.h"
#include "common/text_rules.h"
#include "infrastructure/runtime/process_probe.h"
#include "infrastructure/runtime/storage.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace pixmerel::runtime {

namespace fs = std::filesystem;

InstanceGuard::InstanceGuard(std::optional<fs::path> lock_path)
    : lock_path_(lock_path ? *lock_path : storage::shared_runtime_dir() / INSTANCE_LOCK_NAME) {}

InstanceGuard::~InstanceGuard() { release(); }

// Not a pure test: with "4321" in the file and that process running it returns true, otherwise it
// deletes the file and returns false so that the caller can retry. A file without a usable number
// is treated as stale as well.
bool InstanceGuard::owned_by_other() {
  std::optional<long long> pid;
  if (auto bytes = read_file_bytes(lock_path_)) pid = text::parse_decimal_integer(*bytes);
  if (pid && *pid > 0 && process_exists(*pid)) return true;
  std::error_code ec;
  fs::remove(lock_path_, ec);
  // A stale lock that cannot be deleted counts as owned, since retrying would not help.
  return static_cast<bool>(ec) && ec != std::errc::no_such_file_or_directory;
}

#ifdef _WIN32

bool InstanceGuard::acquire() {
  if (held_) return true;
  std::error_code ec;
  fs::create_directories(lock_path_.parent_path(), ec);
  const std::string pid = std::to_string(current_pid());
  // Another start may take the name between the deletion and the next creation, so the retries are
  // bounded.
  for (int attempt = 0; attempt < 1000; ++attempt) {
    // Windows has no link-into-place for a fresh handle; the lock is opened without
    // sharing, so a second start cannot read it until the PID has been written.
    HANDLE h = CreateFileW(lock_path_.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      DWORD written = 0;
      WriteFile(h, pid.data(), static_cast<DWORD>(pid.size()), &written, nullptr);
      FlushFileBuffers(h);
      handle_ = h;
      held_ = true;
      return true;
    }
    if (GetLastError() != ERROR_FILE_EXISTS) return false;
    if (owned_by_other()) return false;
  }
  return false;
}

void InstanceGuard::release() {
  // Closed before the removal, because the handle was opened without delete sharing.
  if (handle_) {
    CloseHandle(static_cast<HANDLE>(handle_));
    handle_ = nullptr;
  }
  if (held_) {
    std::error_code ec;
    fs::remove(lock_path_, ec);
    held_ = false;
  }
}

#else

namespace {
// Serialises the create / stale-test / delete sequence between starting processes,
// so two starts can never both judge the same lock stale and both take it.
class GateLock {
 public:
  explicit GateLock(const fs::path& lock_path) {
    const fs::path gate = lock_path.parent_path() / (lock_path.filename().string() + ".gate");
    fd_ = ::open(gate.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ >= 0) {
      // A signal can interrupt the wait, which is then resumed.
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~GateLock() {
    if (fd_ >= 0) ::close(fd_);  // closing drops the flock
  }
  GateLock(const GateLock&) = delete;
  GateLock& operator=(const GateLock&) = delete;

 private:
  int fd_ = -1;
};
}  // namespace

bool InstanceGuard::acquire() {
  if (held_) return true;
  std::error_code ec;
  fs::create_directories(lock_path_.parent_path(), ec);
  // Needs the folder created above, and is held until acquire() returns on whichever path.
  const GateLock gate(lock_path_);
  const std::string pid = std::to_string(current_pid());
  // In the same folder because a hard link cannot cross file systems.
  const fs::path tmp = lock_path_.parent_path() / (lock_path_.filename().string() + "." + pid + ".tmp");
  for (int attempt = 0; attempt < 1000; ++attempt) {
    ::unlink(tmp.c_str());
    const int fd = ::open(tmp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    // The id is complete before the link gives the file its public name, so no other start reads a
    // half-written lock.
    bool written = ::write(fd, pid.data(), pid.size()) == static_cast<ssize_t>(pid.size());
    written = written && ::fsync(fd) == 0;
    if (!written) {
      ::close(fd);
      ::unlink(tmp.c_str());
      return false;
    }
    // link() is the exclusive creation: it fails with EEXIST when a lock exists.
    const int rc = ::link(tmp.c_str(), lock_path_.c_str());
    // Saved at once, as the unlink below may change errno.
    const int err = errno;
    ::unlink(tmp.c_str());
    if (rc == 0) {
      fd_ = fd;
      held_ = true;
      return true;
    }
    ::close(fd);
    if (err != EEXIST) return false;
    if (owned_by_other()) return false;
  }
  return false;
}

void InstanceGuard::release() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  // Without this test a guard that failed to acquire would delete another process's lock.
  if (held_) {
    std::error_code ec;
    fs::remove(lock_path_, ec);
    held_ = false;
  }
}

#endif

}  // namespace pixmerel::runtime
