#pragma once
// Which files a drop on the sheet list adds: files as they are, a folder's
// images (the add dialog's extensions, any case) in natural name order.
#include <string>
#include <vector>

namespace pixmerel::app::sorting {

// "Page2" before "Page10": runs of digits compare by value, letters ignore case.
bool natural_less(const std::string& a, const std::string& b);

bool has_sheet_image_extension(const std::string& path);

// Each path: a folder gives its image files (not its subfolders) in natural
// order; a file is kept as it is. Paths are UTF-8.
std::vector<std::string> expand_dropped_paths(const std::vector<std::string>& paths);

}  // namespace pixmerel::app::sorting
