#pragma once
// A fresh folder per test, removed afterwards.
#include <filesystem>
#include <string>

namespace pixmerel::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Writes text to a file, creating parent folders.
void write_text(const std::filesystem::path& path, const std::string& text);
std::string read_text(const std::filesystem::path& path);

// The build tree (where the executables and the copied profiles live).
std::filesystem::path binary_dir();
std::filesystem::path source_dir();

}  // namespace pixmerel::testing
