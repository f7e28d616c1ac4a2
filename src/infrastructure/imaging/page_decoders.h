#pragma once
// The decoders behind PageFile, one per kind of file. Internal to imaging.
#include <filesystem>
#include <memory>
#include <string>

#include "infrastructure/imaging/page_file.h"

namespace pixmerel::imaging::detail {

// A single image (JPEG, PNG, BMP, WebP, GIF, ...) through Qt's readers with the
// EXIF orientation applied, OpenCV's decoder as the fallback for the formats it
// decodes itself. The size is checked from the header before either runs.
// `apply_exif` false decodes the pixels as stored (a JPEG inside a PDF).
PageImageResult decode_raster_image(const std::string& bytes, double max_megapixels, bool apply_exif = true);

// The primary image of a HEIF/HEIC file, turned and mirrored as its
// transformation properties say.
PageImageResult decode_heif_image(const std::string& bytes, double max_megapixels);
bool looks_like_heif(const std::string& head);

// An open PDF document: pages rendered one at a time.
class PdfPages {
 public:
  // Nothing on failure; `error` is "pdf_encrypted", "pdf_unreadable" or "page_count_unreadable".
  static std::unique_ptr<PdfPages> open(const std::filesystem::path& path, std::string& error);
  virtual ~PdfPages() = default;
  virtual int count() const = 0;
  virtual PageImageResult render(int index, double max_megapixels) const = 0;
};

// An open TIFF file: one directory (page) decoded at a time.
class TiffPages {
 public:
  // Nothing on failure; `error` is "tiff_unreadable" or "page_count_unreadable".
  static std::unique_ptr<TiffPages> open(const std::filesystem::path& path, std::string& error);
  virtual ~TiffPages() = default;
  virtual int count() const = 0;
  virtual PageImageResult read(int index, double max_megapixels) const = 0;
};

// The image turned or mirrored as an EXIF/TIFF orientation value (1..8) says.
cv::Mat apply_orientation(const cv::Mat& image, int orientation);

}  // namespace pixmerel::imaging::detail
