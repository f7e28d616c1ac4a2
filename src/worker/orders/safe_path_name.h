#pragma once
// Names typed or read from folders (products, groups, children) become folder
// names under the output root. safe_path_name turns one such text into a single
// name that every file system we deliver to accepts and that cannot leave its
// parent folder:
//   - the ends are trimmed of Unicode whitespace;
//   - path separators, the characters Windows refuses (< > : " | ? *) and control
//     characters become "_";
//   - trailing dots and blanks are removed (Windows drops them silently);
//   - "." and ".." (and names that are only dots) become empty;
//   - reserved device names (CON, PRN, AUX, NUL, COM1-9, LPT1-9, also with an
//     extension, any case) get a "_" in front.
// A name that is already safe comes back unchanged (Cyrillic included). An empty
// result means "no name"; the caller decides what to put there.
#include <string>
#include <string_view>

namespace pixmerel::orders {

std::string safe_path_name(std::string_view name);

}  // namespace pixmerel::orders
