#pragma once
// Reading JSON files forgivingly and writing files atomically.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/json_reader.h"

namespace pixmerel {

// A path from UTF-8 text and back, the same on every platform.
std::filesystem::path path_from_utf8(std::string_view utf8);
std::string path_to_utf8(const std::filesystem::path& p);

// Largest file the program reads whole (images included).
inline constexpr std::size_t FILE_READ_MAX_BYTES = 512u * 1024 * 1024;

struct FileReadResult {
  std::optional<std::string> bytes;
  std::string error;  // why it was not read: "not a regular file", "larger than N bytes", the system's text
};

// The whole file when it is a regular file (after following links) of at most
// `max_bytes`; devices, FIFOs and folders are refused without blocking.
FileReadResult read_regular_file(const std::filesystem::path& path, std::size_t max_bytes = FILE_READ_MAX_BYTES);

// The parsed file, or nullopt when it is missing, unreadable, not JSON or beyond
// the reader's limits.
std::optional<Json> try_read_json_file(const std::filesystem::path& path);
// The same with the reason: "file_unreadable: <why>" or a JSON reader code.
JsonReadResult read_json_file_checked(const std::filesystem::path& path, const JsonLimits& limits = {});
// The parsed file, or `fallback` on any error.
Json read_json_file(const std::filesystem::path& path, const Json& fallback = Json::object());
// The parsed file when its top level is an object, else an empty object.
Json read_json_object_file(const std::filesystem::path& path);

// The whole file as bytes; nullopt when it cannot be read (see read_regular_file).
std::optional<std::string> read_file_bytes(const std::filesystem::path& path,
                                           std::size_t max_bytes = FILE_READ_MAX_BYTES);

// JSON text as the files carry it: UTF-8, non-ASCII as is, `indent` spaces per
// level (negative: one line), invalid UTF-8 replaced by U+FFFD.
std::string dump_json(const Json& value, int indent);

// Our temporary files: the target's name + ".tmp<digits>_<digits>", in the target's
// folder, so a rename puts them in place.
std::filesystem::path temporary_path_for(const std::filesystem::path& target);
bool is_own_temporary_name(std::string_view file_name);
// Removes the files of our temporary pattern in `folder` that were last changed
// at least `min_age_seconds` ago (left behind by a process that was killed);
// younger ones may belong to a write in progress. Errors are ignored. Returns
// the number removed.
int remove_stale_temporary_files(const std::filesystem::path& folder, int min_age_seconds = 60);
// The same for the whole tree under `root`, whatever their age: for a caller that
// holds the tree's lock, so no other run can be writing there. Links to folders
// are not followed. Returns the number removed.
int remove_temporary_files_under(const std::filesystem::path& root);

// Why `path` may not be replaced by a written file: "" when it is missing or a
// regular file (a link to one included); else "not a regular file (a device, FIFO,
// folder or socket)". A rename over a device node would replace the system's device.
std::string replace_target_problem(const std::filesystem::path& path);

// Writes `bytes` to `path` through a temporary file in the same folder, flushed
// and renamed into place, so readers see the old file or the new one, never a torn
// one. Creates missing parent folders and first removes stale temporary files of
// ours there. Refuses a target that exists and is not a regular file. Throws
// std::filesystem::filesystem_error.
void write_file_atomic(const std::filesystem::path& path, std::string_view bytes);
// dump_json + write_file_atomic; `trailing_newline` appends "\n".
void write_json_file_atomic(const std::filesystem::path& path, const Json& value, int indent,
                            bool trailing_newline = false);

}  // namespace pixmerel
