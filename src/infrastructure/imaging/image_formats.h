#pragma once
// The one list of photo file formats: the photos the control sheets show, the
// source photos an order sorts, and the scanned sheets that are read.
#include <string_view>

namespace pixmerel::imaging {

// Photo extensions, lower case: ".jpg", ".jpeg", ".png", ".bmp", ".tif",
// ".tiff", ".webp", ".heic", ".heif".
inline constexpr std::string_view PHOTO_EXTENSIONS[] = {".jpg",  ".jpeg", ".png",  ".bmp", ".tif",
                                                        ".tiff", ".webp", ".heic", ".heif"};

// Whether the file name ends in a photo extension (compared ignoring ASCII case).
// The name is taken as bytes, so a name that is not valid UTF-8 is judged alike.
bool is_photo_file_name(std::string_view filename);

// Scanned sheets: the photo formats and PDF.
bool is_sheet_file_name(std::string_view filename);

}  // namespace pixmerel::imaging
