/*
 * Judges a file by its name alone, comparing the lower-cased text from the last dot on with the
 * known extensions.
 */
#include "infrastructure/imaging/image_formats.h"

#include <algorithm>
#include <string>

namespace pixmerel::imaging {
namespace {

// "scan.01.JPG" gives ".jpg"; a name without a dot gives an empty string, which matches no
// extension.
std::string lower_extension(std::string_view filename) {
  const auto dot = filename.rfind('.');
  if (dot == std::string_view::npos) return {};
  std::string ext(filename.substr(dot));
  // Only A to Z change, independent of the locale, so bytes of non-ASCII characters pass through
  // untouched.
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return ext;
}

}  // namespace

bool is_photo_file_name(std::string_view filename) {
  const std::string ext = lower_extension(filename);
  return std::any_of(std::begin(PHOTO_EXTENSIONS), std::end(PHOTO_EXTENSIONS),
                     [&](std::string_view e) { return ext == e; });
}

bool is_sheet_file_name(std::string_view filename) {
  return is_photo_file_name(filename) || lower_extension(filename) == ".pdf";
}

}  // namespace pixmerel::imaging
