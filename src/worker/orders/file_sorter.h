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

// Copies (or hard-links, with sort mode "hardlink") the ordered photos under
// output_root. Per-file failures become error lines in the result; failing to
// create the output root or a destination folder throws
// std::filesystem::filesystem_error. page_child_names: page index -> trimmed
// child name typed for that page.
// `should_stop`, asked before each file, ends the run between two files with
// SortingStopped; the files placed so far stay, each complete.
SortingResult sort_files(const std::vector<OrderItem>& items, const std::string& output_root,
                         const AppSettings& settings, const std::vector<int>& free_digital_frames,
                         const std::map<int, std::string>& page_child_names = {},
                         const std::function<bool()>& should_stop = {});

// A sort ended on request between two files; `partial` counts what was done.
class SortingStopped : public std::runtime_error {
 public:
  explicit SortingStopped(SortingResult partial_result)
      : std::runtime_error("sorting stopped"), partial(std::move(partial_result)) {}
  SortingResult partial;
};

// The destination parts as placed: each part made a safe single name, empty
// parts dropped except the last, which becomes "unknown".
std::vector<std::string> normalize_destination_parts(const std::vector<std::string>& parts);

}  // namespace pixmerel::orders
