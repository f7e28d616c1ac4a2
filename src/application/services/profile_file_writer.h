#pragma once
// How the profile services write one file; a seam so tests can make a write fail.
#include <filesystem>
#include <functional>
#include <string_view>

namespace pixmerel::application {

using ProfileFileWriter = std::function<void(const std::filesystem::path& path, std::string_view bytes)>;

// write_file_atomic.
ProfileFileWriter default_profile_file_writer();

}  // namespace pixmerel::application
