#pragma once
// Delivers a priced order as files: prints into their product folder (with a
// copies sub-folder when more than one copy is wanted), digital copies into a
// folder per child, free digital copies into a folder of their own. Sources are
// only read; an existing different file is never overwritten.
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "worker/records/order_records.h"

namespace pixmerel::orders {

inline constexpr const char* DIGITAL_FOLDER = "Электронный вид";
inline constexpr const char* FREE_DIGITAL_FOLDER = "Бесплатный электронный вид";
inline constexpr const char* UNKNOWN_PART = "unknown";

// Told before each file is placed how many of the run's files are done and how
// many there are, and once more with done == total at the end. Returning false
// before a file stops the run there (the final call's answer is not read).
using SortProgress = std::function<bool(int done, int total)>;

// Copies (or hard-links, with sort mode "hardlink") the ordered photos under
// output_root. Per-file failures become error lines in the result; failing to
// create the output root or a destination folder throws
// std::filesystem::filesystem_error. page_child_names: page index -> trimmed
// child name typed for that page.
// A stop asked through `progress` ends the run between two files; the files
// placed so far stay, each complete.
SortingResult sort_files(const std::vector<OrderItem>& items, const std::string& output_root,
                         const AppSettings& settings, const std::vector<int>& free_digital_frames,
                         const std::map<int, std::string>& page_child_names = {}, const SortProgress& progress = {});

// The destination parts as placed: each part made a safe single name, empty
// parts dropped except the last, which becomes "unknown".
std::vector<std::string> normalize_destination_parts(const std::vector<std::string>& parts);

}  // namespace pixmerel::orders
