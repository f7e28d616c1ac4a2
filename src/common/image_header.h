#pragma once
// Image size from the file header alone, so a decompression bomb (a small file
// that decodes to billions of pixels) is refused before any decoder allocates.
// Knows PNG, JPEG, GIF, BMP, WebP, TIFF and the PNM family.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pixmerel {

// Default pixel limit of decoded images: phone photos reach 200 megapixels.
inline constexpr double DEFAULT_MAX_IMAGE_MEGAPIXELS = 250.0;

struct ImageDimensions {
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::string format;  // "png", "jpeg", "gif", "bmp", "webp", "tiff", "pnm"
};

// The dimensions the header declares; nullopt for an unknown format or a header
// that is cut short or names no size.
std::optional<ImageDimensions> read_image_dimensions(std::string_view bytes);

// Formats whose header makes OpenCV's imdecode take a decoder of its own. Bytes
// no decoder of its own claims (any GIF; a WebP header its WebP decoder does
// not accept) it hands to GDAL, which probes every driver it has on them and
// can abort the whole process on a crafted file: those never go to imdecode
// (Qt's readers serve GIF and WebP).
bool decoded_by_opencv_itself(const std::string& format);

// "" when `dims` is within `max_megapixels`; otherwise "image_too_large".
// Unknown dimensions give "image_size_unknown".
std::string check_image_pixels(const std::optional<ImageDimensions>& dims,
                               double max_megapixels = DEFAULT_MAX_IMAGE_MEGAPIXELS);

}  // namespace pixmerel
