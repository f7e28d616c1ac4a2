#pragma once
// Which files a drop on the sheet list adds (files as they are, a folder's
// images in natural name order), and what adding learns of each file before it
// is listed: a digest of its content and why it cannot be read.
#include <string>
#include <vector>

namespace pixmerel::app::sorting {

// "Page2" before "Page10": runs of digits compare by value, letters ignore case.
bool natural_less(const std::string& a, const std::string& b);

bool has_sheet_image_extension(const std::string& path);

// Each path: a folder gives its image files (not its subfolders) in natural
// order; a file is kept as it is. Paths are UTF-8.
std::vector<std::string> expand_dropped_paths(const std::vector<std::string>& paths);

struct SheetFileCheck {
  std::string path;
  // SHA-256 of the file's bytes (hex); empty when the file could not be read.
  std::string digest;
  // Empty when the file looks like a whole image; else "file_unreadable" (cannot
  // be opened), "file_empty", "format_unknown" (no image we decode) or
  // "file_truncated" (a JPEG or PNG that ends before its image does).
  std::string problem;
};

// Reads the file once: digest, format and, for JPEG and PNG, whether the
// image is complete (a cut-off JPEG decodes to a grey lower part that must not
// be read as a page). A format we do not recognise by its first bytes is tried
// with the image loader. Safe off the GUI thread.
SheetFileCheck inspect_sheet_file(const std::string& path);

// A JPEG or PNG file that ends before its image does (false for other files and
// for files that cannot be read).
bool sheet_file_cut_off(const std::string& path);

// The words after "Файл не читается: " for a problem code.
std::string file_problem_text(const std::string& problem);

// Whether the bytes hold a JPEG (PNG) that runs to its end marker (IEND chunk).
bool jpeg_is_complete(const std::string& bytes);
bool png_is_complete(const std::string& bytes);

}  // namespace pixmerel::app::sorting
