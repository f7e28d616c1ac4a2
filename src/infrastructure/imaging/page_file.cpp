/*
 * Tells a file's kind from its first kilobyte and sends it to the matching decoder. Opening a PDF
 * or TIFF keeps the document open for later page reads, while a photo keeps only its path and is
 * read from disk when its page is loaded. Failures, including standard exceptions from the
 * decoders, come back as error codes.
 */
#include "infrastructure/imaging/page_file.h"

#include <fstream>

#include "common/json_file.h"
#include "infrastructure/imaging/page_decoders.h"

namespace pixmerel::imaging {

namespace fs = std::filesystem;

// At most one of the two is set, matching `kind_`; for photos there is no Impl at all.
struct PageFile::Impl {
  std::unique_ptr<detail::PdfPages> pdf;
  std::unique_ptr<detail::TiffPages> tiff;
};

namespace {

// The first bytes of a regular file; nothing for anything else (a FIFO or a
// device is never opened, so nothing blocks).
std::optional<std::string> file_head(const fs::path& path, std::size_t n) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string head(n, '\0');
  // A file shorter than `n` sets the stream's fail state, which is fine here: gcount() still gives
  // the bytes read, and the resize cuts off the unused zeros.
  in.read(head.data(), static_cast<std::streamsize>(n));
  head.resize(static_cast<std::size_t>(in.gcount()));
  return head;
}

// A string shorter than the prefix compares unequal, so short heads need no length check.
bool starts_with(const std::string& s, std::string_view prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

PageFileKind kind_of(const std::string& head) {
  if (starts_with(head, "%PDF-")) return PageFileKind::pdf;
  // The length 4 is given because these marks contain a zero byte; without it "MM\0*" would end
  // after "MM" and match far too much. The "+" forms are BigTIFF.
  if (starts_with(head, std::string_view("II*\0", 4)) || starts_with(head, std::string_view("MM\0*", 4)) ||
      starts_with(head, std::string_view("II+\0", 4)) || starts_with(head, std::string_view("MM\0+", 4)))
    return PageFileKind::tiff;
  if (detail::looks_like_heif(head)) return PageFileKind::heif;
  // PDF readers accept the header anywhere in the first kilobyte, after junk
  // some scanners write; never inside a file that opens as an image.
  const bool image_magic = starts_with(head, "\xFF\xD8") || starts_with(head, "\x89PNG") || starts_with(head, "BM") ||
                           starts_with(head, "GIF8") || starts_with(head, "RIFF");
  if (!image_magic && head.find("%PDF-") != std::string::npos) return PageFileKind::pdf;
  return PageFileKind::image;
}

}  // namespace

// Defined here, where Impl is complete: unique_ptr cannot delete the type the header only
// declares.
PageFile::PageFile() = default;
PageFile::~PageFile() = default;
PageFile::PageFile(PageFile&&) noexcept = default;
PageFile& PageFile::operator=(PageFile&&) noexcept = default;

PageFile PageFile::open(const fs::path& path, double max_megapixels) {
  PageFile f;
  f.path_ = path;
  f.max_megapixels_ = max_megapixels;
  try {
    const std::optional<std::string> head = file_head(path, 1024);
    // `error_` starts as "image_unreadable", so returning early leaves the file marked as failed.
    if (!head || head->empty()) return f;
    f.kind_ = kind_of(*head);
    std::string error;
    switch (f.kind_) {
      case PageFileKind::pdf:
        f.impl_ = std::make_unique<Impl>();
        f.impl_->pdf = detail::PdfPages::open(path, error);
        if (!f.impl_->pdf) {
          f.error_ = error;
          return f;
        }
        f.page_count_ = f.impl_->pdf->count();
        break;
      case PageFileKind::tiff:
        f.impl_ = std::make_unique<Impl>();
        f.impl_->tiff = detail::TiffPages::open(path, error);
        if (!f.impl_->tiff) {
          f.error_ = error;
          return f;
        }
        f.page_count_ = f.impl_->tiff->count();
        break;
      case PageFileKind::image:
      case PageFileKind::heif:
        f.page_count_ = 1;  // decoded, and its size checked, when the page is asked for
        break;
    }
    // Reached only when opening succeeded; this is what makes ok() true. An exception above skips
    // it and keeps the initial error.
    f.error_.clear();
  } catch (const std::exception&) {
    f.page_count_ = 0;
    f.impl_.reset();
  }
  return f;
}

PageImageResult PageFile::load_page(int index) const {
  PageImageResult r;
  // A file that failed to open repeats its open error for every index; an open one answers an
  // index out of range with "page_unreadable".
  r.error = ok() ? "page_unreadable" : error_;
  if (!ok() || index < 0 || index >= page_count_) return r;
  try {
    switch (kind_) {
      case PageFileKind::pdf:
        return impl_->pdf->render(index, max_megapixels_);
      case PageFileKind::tiff:
        return impl_->tiff->read(index, max_megapixels_);
      case PageFileKind::image:
      case PageFileKind::heif: {
        // The file is read again on each call, so a photo removed or changed since opening shows
        // up here.
        const FileReadResult file = read_regular_file(path_);
        if (!file.bytes || file.bytes->empty()) {
          r.error = "image_unreadable";
          return r;
        }
        return kind_ == PageFileKind::heif ? detail::decode_heif_image(*file.bytes, max_megapixels_)
                                           : detail::decode_raster_image(*file.bytes, max_megapixels_);
      }
    }
  } catch (const std::exception&) {
    // Loading reports failure only by its result (memory exhausted, a decoder's own error).
  }
  // Reached after an exception; drops any partial image so that a result never carries both an
  // image and an error.
  r.image.reset();
  if (r.error.empty()) r.error = "page_unreadable";
  return r;
}

// Several pages are refused before any is decoded. A three-page TIFF gives "multi_page_file", a
// one-page TIFF its page.
PageImageResult load_single_page(const fs::path& path, double max_megapixels) {
  const PageFile file = PageFile::open(path, max_megapixels);
  if (!file.ok()) return {std::nullopt, file.error()};
  if (file.page_count() > 1) return {std::nullopt, "multi_page_file"};
  // "image_too_large" passes through unchanged; only the per-page error of a PDF or TIFF is
  // reworded.
  PageImageResult r = file.load_page(0);
  if (!r.image && file.kind() != PageFileKind::image && file.kind() != PageFileKind::heif &&
      r.error == "page_unreadable")
    r.error = "image_unreadable";  // the file's only page
  return r;
}

}  // namespace pixmerel::imaging
