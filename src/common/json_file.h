#pragma once
// Reading JSON files forgivingly and writing files atomically.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"

namespace pixmerel {

// A path from UTF-8 text and back, the same on every platform.
std::filesystem::path path_from_utf8(std::string_view utf8);
std::string path_to_utf8(const std::filesystem::path& p);

// The parsed file, or nullopt when it is missing, unreadable or not JSON.
std::optional<Json> try_read_json_file(const std::filesystem::path& path);
// The parsed file, or `fallback` on any error.
Json read_json_file(const std::filesystem::path& path, const Json& fallback = Json::object());
// The parsed file when its top level is an object, else an empty object.
Json read_json_object_file(const std::filesystem::path& path);

// The whole file as bytes; nullopt when it cannot be read.
std::optional<std::string> read_file_bytes(const std::filesystem::path& path);

// JSON text as the files carry it: UTF-8, non-ASCII as is, `indent` spaces per
// level (negative: one line), invalid UTF-8 replaced by U+FFFD.
std::string dump_json(const Json& value, int indent);

// Writes `bytes` to `path` through a temporary file in the same folder, flushed
// and renamed into place, so readers see the old file or the new one, never a torn
// one. Creates missing parent folders. Throws std::filesystem::filesystem_error.
void write_file_atomic(const std::filesystem::path& path, std::string_view bytes);
// dump_json + write_file_atomic; `trailing_newline` appends "\n".
void write_json_file_atomic(const std::filesystem::path& path, const Json& value, int indent,
                            bool trailing_newline = false);

}  // namespace pixmerel
