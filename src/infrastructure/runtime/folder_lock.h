#pragma once
// An advisory lock on an output folder for the length of one run, so two runs
// never write into the same folder at once. The lock is the lock file
// FOLDER_LOCK_FILE_NAME held open with an exclusive lock; the system lets it go
// when the process ends, however it ends, so a killed run blocks nobody.
#include <filesystem>
#include <memory>
#include <string>

namespace pixmerel::storage {

inline constexpr const char* FOLDER_LOCK_FILE_NAME = ".pixmerel.lock";

class FolderLock {
 public:
  // Takes the lock of `folder` (created when missing) without waiting. On
  // failure `error()` says why, naming the process that holds it when known.
  explicit FolderLock(const std::filesystem::path& folder);
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  bool held() const { return held_; }
  const std::string& error() const { return error_; }

 private:
  std::filesystem::path file_;
  bool held_ = false;
  std::string error_;
#ifdef _WIN32
  void* handle_ = nullptr;
#else
  int fd_ = -1;
#endif
};

}  // namespace pixmerel::storage
