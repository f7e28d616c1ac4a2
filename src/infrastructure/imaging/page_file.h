#pragma once
// A scanned-sheet file as a list of pages: one page for a photo or a plain image,
// every page of a multi-page PDF or TIFF. Opening a file only counts its pages;
// a page is decoded when it is asked for, so a 500-page PDF costs one page of
// memory at a time.
//
// A PageFile is not safe to share between threads: each thread opens its own
// (opening is cheap, nothing is decoded).
#include <filesystem>
#include <memory>
#include <opencv2/core.hpp>
#include <optional>
#include <string>

#include "common/image_header.h"

namespace pixmerel::imaging {

// How the file's pages are decoded, told from its first bytes (not its name).
enum class PageFileKind { image, pdf, tiff, heif };

struct PageImageResult {
  std::optional<cv::Mat> image;  // 8-bit BGR, upright as the file's orientation tag says
  // Empty when loaded; otherwise "image_too_large" (the page declares more pixels
  // than allowed; nothing was decoded), "page_unreadable" (this page of a
  // multi-page file), "image_unreadable", or the file's own open error.
  std::string error;
};

class PageFile {
 public:
  // Opens the file and counts its pages. On failure error() says why:
  // "image_unreadable" (missing, not a regular file, no known format),
  // "pdf_encrypted", "pdf_unreadable", "tiff_unreadable",
  // "page_count_unreadable" (a PDF or TIFF whose pages cannot be counted).
  static PageFile open(const std::filesystem::path& path, double max_megapixels = DEFAULT_MAX_IMAGE_MEGAPIXELS);

  PageFile();
  ~PageFile();
  PageFile(PageFile&&) noexcept;
  PageFile& operator=(PageFile&&) noexcept;

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  PageFileKind kind() const { return kind_; }
  // Pages of the file; 0 when it could not be opened.
  int page_count() const { return page_count_; }

  // Decodes page `index` (0-based). Never throws.
  PageImageResult load_page(int index) const;

  struct Impl;  // the open document of a PDF or TIFF

 private:
  std::filesystem::path path_;
  double max_megapixels_ = DEFAULT_MAX_IMAGE_MEGAPIXELS;
  PageFileKind kind_ = PageFileKind::image;
  int page_count_ = 0;
  std::string error_ = "image_unreadable";
  std::unique_ptr<Impl> impl_;
};

// The resolution at which a PDF page is rendered, dots per inch.
inline constexpr double PDF_RENDER_DPI = 300.0;

// The file's one page, refusing a file of several pages ("multi_page_file")
// rather than reading only its first: for callers that take one image per file.
PageImageResult load_single_page(const std::filesystem::path& path,
                                 double max_megapixels = DEFAULT_MAX_IMAGE_MEGAPIXELS);

}  // namespace pixmerel::imaging
