#pragma once
// The source photo folder (group / child / photo files) indexed by frame number,
// and the turning of an order's frame numbers into source files.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "worker/records/order_records.h"

namespace pixmerel::orders {

// Child name used when the folder structure does not name the child.
inline constexpr const char* UNKNOWN_CHILD = "Неизвестно";

struct SourceEntry {
  std::string path;   // folder joined with the file name, UTF-8
  std::string group;  // may be empty
  std::string child;
  std::string filename;  // bare file name
};

struct SourceIndex {
  std::string garden_name;                        // last component of the chosen root
  std::vector<std::string> groups;                // distinct group names, sorted by code point
  int total_files = 0;                            // indexed photo files
  std::map<int, std::vector<SourceEntry>> index;  // frame -> files, in discovery order
};

// Whether the file name has one of the photo extensions (case-insensitive; the
// list the control sheets use too, imaging::PHOTO_EXTENSIONS).
bool is_image_file_name(std::string_view filename);

// The integer value of the last run of decimal digits (any Unicode Nd digit) in
// the name without its last extension; nullopt without digits or beyond int range.
std::optional<int> frame_number_from_file_name(std::string_view filename);

// One top-down walk of the tree. Unreadable folders are skipped, folder symlinks
// are not followed. child_mode "by_subfolder" takes the child from the second
// folder level; any other mode names every child UNKNOWN_CHILD.
// `skip_dir`, when it lies inside the root (the output folder of a sort), is not
// walked: the copies of an earlier run are no source photos.
SourceIndex build_source_index(const std::string& source_root, const std::string& child_mode = "by_subfolder",
                               const std::string& skip_dir = {});

// Drops the files that lie inside `folder` (an output folder chosen after the
// index was built) and the groups only they named. Returns whether any went.
bool exclude_folder(SourceIndex& source_index, const std::string& source_root, const std::string& folder);

// One entry per requested frame; several files for a frame: the first by path is
// the source, the others (in path order) are its conflict paths.
std::map<int, ResolvedFrame> resolve_frames(const std::vector<int>& frame_numbers, const SourceIndex& source_index);

// Ascending distinct frame numbers of every mark with copies above 0.
std::vector<int> get_all_frame_numbers(const std::vector<PageResult>& pages);

}  // namespace pixmerel::orders
