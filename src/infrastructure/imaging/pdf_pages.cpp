// PDF pages through Poppler's C++ interface, rendered one at a time at
// PDF_RENDER_DPI: a scanner's page (one embedded image) and a vector test print
// of our own sheets read alike.
#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-image.h>
#include <poppler/cpp/poppler-page-renderer.h>
#include <poppler/cpp/poppler-page.h>

#include <cmath>
#include <cstring>
#include <mutex>

#include "infrastructure/imaging/page_decoders.h"
#ifdef _WIN32
#include "common/json_file.h"
#endif

namespace pixmerel::imaging::detail {
namespace {

// Poppler reports damaged files on stderr by default; they reach the caller as
// result codes instead.
void quiet(const std::string&, void*) {}
void silence_poppler() {
  static std::once_flag once;
  std::call_once(once, [] { poppler::set_debug_error_function(quiet, nullptr); });
}

class PopplerPages final : public PdfPages {
 public:
  explicit PopplerPages(std::unique_ptr<poppler::document> doc, int count) : doc_(std::move(doc)), count_(count) {}
  int count() const override { return count_; }

  PageImageResult render(int index, double max_megapixels) const override {
    PageImageResult r;
    r.error = "page_unreadable";
    if (index < 0 || index >= count_) return r;
    const std::unique_ptr<poppler::page> page(doc_->create_page(index));
    if (!page) return r;
    const poppler::rectf box = page->page_rect(poppler::crop_box);
    const double w_px = std::ceil(std::abs(box.width()) / 72.0 * PDF_RENDER_DPI);
    const double h_px = std::ceil(std::abs(box.height()) / 72.0 * PDF_RENDER_DPI);
    if (!(w_px >= 1.0) || !(h_px >= 1.0)) return r;
    if (w_px * h_px > max_megapixels * 1e6 || w_px > 1e6 || h_px > 1e6) {
      r.error = "image_too_large";
      return r;
    }
    poppler::page_renderer renderer;
    renderer.set_render_hint(poppler::page_renderer::antialiasing, true);
    renderer.set_render_hint(poppler::page_renderer::text_antialiasing, true);
    renderer.set_image_format(poppler::image::format_bgr24);
    // The page's own rotation (/Rotate) is applied by the renderer.
    const poppler::image img = renderer.render_page(page.get(), PDF_RENDER_DPI, PDF_RENDER_DPI);
    if (!img.is_valid() || img.width() <= 0 || img.height() <= 0 || img.format() != poppler::image::format_bgr24)
      return r;
    const cv::Mat view(img.height(), img.width(), CV_8UC3, const_cast<char*>(img.const_data()),
                       static_cast<size_t>(img.bytes_per_row()));
    r.image = view.clone();
    r.error.clear();
    return r;
  }

 private:
  std::unique_ptr<poppler::document> doc_;
  int count_;
};

}  // namespace

std::unique_ptr<PdfPages> PdfPages::open(const std::filesystem::path& path, std::string& error) {
  silence_poppler();
#ifdef _WIN32
  // Poppler takes a narrow file name; the bytes are handed over instead.
  const std::optional<std::string> bytes = read_file_bytes(path);
  if (!bytes) {
    error = "pdf_unreadable";
    return nullptr;
  }
  poppler::byte_array data(bytes->begin(), bytes->end());
  std::unique_ptr<poppler::document> doc(poppler::document::load_from_data(&data));
#else
  std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(path.string()));
#endif
  if (!doc) {
    error = "pdf_unreadable";
    return nullptr;
  }
  // A document that needs a password to open; one with only an owner password
  // (printing or copying restricted) opens and reads.
  if (doc->is_locked()) {
    error = "pdf_encrypted";
    return nullptr;
  }
  const int count = doc->pages();
  if (count <= 0) {
    error = "page_count_unreadable";
    return nullptr;
  }
  return std::make_unique<PopplerPages>(std::move(doc), count);
}

}  // namespace pixmerel::imaging::detail
