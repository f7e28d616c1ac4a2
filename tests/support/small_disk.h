#pragma once
// A small tmpfs of its own for tests of a full disk, so the real disk is never
// filled. Mounting needs the right to mount (root, as CI runs); without it
// mounted() is false and the test skips.
#include <filesystem>

namespace pixmerel::testing {

class SmallDisk {
 public:
  // Mounts a tmpfs of `size` (as mount's size option: "128k") on `where`.
  SmallDisk(const std::filesystem::path& where, const char* size);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return mounted_; }
  // Writes a filler file until the disk is full.
  void fill() const;

 private:
  std::filesystem::path dir_;
  bool mounted_ = false;
};

}  // namespace pixmerel::testing
