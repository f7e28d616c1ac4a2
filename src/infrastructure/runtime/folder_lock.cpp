#include "infrastructure/runtime/folder_lock.h"

#include <cerrno>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "common/json_file.h"
#include "common/text_rules.h"

namespace pixmerel::storage {

namespace fs = std::filesystem;

namespace {

std::string busy_message(const fs::path& folder, const std::string& holder) {
  const std::string pid = text::trim(holder);
  return "the output folder is in use by another run" + (pid.empty() ? std::string() : " (process " + pid + ")") +
         ": " + path_to_utf8(folder);
}

}  // namespace

FolderLock::FolderLock(const fs::path& folder) : file_(folder / FOLDER_LOCK_FILE_NAME) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) {
    error_ = "cannot create the output folder: " + path_to_utf8(folder) + ": " + ec.message();
    return;
  }
#ifdef _WIN32
  // No sharing: a second open fails while this handle lives; the file goes with it.
  HANDLE h = CreateFileW(file_.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                         nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD err = GetLastError();
    if (err == ERROR_SHARING_VIOLATION) {
      error_ = busy_message(folder, read_file_bytes(file_, 64).value_or(""));
    } else {
      error_ = "cannot lock the output folder: " + std::system_category().message(static_cast<int>(err));
    }
    return;
  }
  const std::string pid = std::to_string(GetCurrentProcessId());
  DWORD written = 0;
  WriteFile(h, pid.data(), static_cast<DWORD>(pid.size()), &written, nullptr);
  handle_ = h;
  held_ = true;
#else
  for (int attempt = 0; attempt < 8; ++attempt) {
    const int fd = ::open(file_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
      error_ = "cannot lock the output folder: " + path_to_utf8(folder) + ": " + std::generic_category().message(errno);
      return;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int err = errno;
      ::close(fd);
      error_ = err == EWOULDBLOCK ? busy_message(folder, read_file_bytes(file_, 64).value_or(""))
                                  : "cannot lock the output folder: " + std::generic_category().message(err);
      return;
    }
    // The holder before us may have removed the file between our open and our
    // lock: then the lock is on a file nobody else sees, and we start over.
    struct stat held {
    }, named{};
    if (::fstat(fd, &held) == 0 && ::stat(file_.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
        held.st_dev == named.st_dev) {
      const std::string pid = std::to_string(::getpid());
      if (::ftruncate(fd, 0) == 0 && ::write(fd, pid.data(), pid.size()) < 0) {
        // the process id is only a hint for the message of a second run
      }
      fd_ = fd;
      held_ = true;
      return;
    }
    ::close(fd);
  }
  error_ = "cannot lock the output folder: " + path_to_utf8(folder);
#endif
}

FolderLock::~FolderLock() {
  if (!held_) return;
#ifdef _WIN32
  CloseHandle(static_cast<HANDLE>(handle_));
#else
  ::unlink(file_.c_str());  // while still locked, so no one locks the old file
  ::close(fd_);
#endif
}

}  // namespace pixmerel::storage
