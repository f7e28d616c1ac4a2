// PDF pages through Poppler. A scanner's page, one JPEG image filling the page,
// is taken as that image at its own resolution (fast and lossless); any other
// page (a vector test print of our own sheets, several images, a turned or
// masked image) is rendered at PDF_RENDER_DPI.
#include <PDFDoc.h>
#include <Page.h>
#include <Stream.h>
#include <goo/GooString.h>
#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-image.h>
#include <poppler/cpp/poppler-page-renderer.h>
#include <poppler/cpp/poppler-page.h>

#include <cmath>
#include <cstring>
#include <mutex>
#include <opencv2/core.hpp>
#include <sstream>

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

// The bytes of every content stream of the page, joined.
std::optional<std::string> content_bytes(::Page& page) {
  const Object contents = page.getContents();
  std::string out;
  if (contents.isStream()) {
    contents.getStream()->fillString(out);
    contents.getStream()->close();
  } else if (contents.isArray()) {
    for (int i = 0; i < contents.arrayGetLength(); ++i) {
      Object part = contents.arrayGet(i);
      if (!part.isStream()) return std::nullopt;
      part.getStream()->fillString(out);
      part.getStream()->close();
      out += '\n';
    }
  } else {
    return std::nullopt;
  }
  return out;
}

// The JPEG stream of a page that only paints one upright image filling it:
// content "q a 0 0 d e f cm /Name Do Q"; the image DCT-coded in grey or RGB,
// without decode array or mask. Nothing for any other page.
std::optional<std::string> single_jpeg_of(::Page& page) {
  const std::optional<std::string> content = content_bytes(page);
  if (!content || content->size() > 4096) return std::nullopt;
  std::vector<std::string> t;
  std::istringstream in(*content);
  for (std::string tok; in >> tok;) t.push_back(tok);
  if (t.size() == 11 && t.front() == "q" && t.back() == "Q") t = std::vector<std::string>(t.begin() + 1, t.end() - 1);
  if (t.size() != 9 || t[6] != "cm" || t[8] != "Do" || t[7].size() < 2 || t[7][0] != '/') return std::nullopt;
  double m[6];
  for (int i = 0; i < 6; ++i) {
    char* end = nullptr;
    m[i] = std::strtod(t[static_cast<std::size_t>(i)].c_str(), &end);
    if (!end || *end != '\0' || !std::isfinite(m[i])) return std::nullopt;
  }
  const PDFRectangle* box = page.getCropBox();
  const double pw = box->x2 - box->x1, ph = box->y2 - box->y1;
  // Upright, not mirrored, and covering the page to within 2 % each way.
  if (m[1] != 0.0 || m[2] != 0.0 || !(m[0] > 0.0) || !(m[3] > 0.0) || !(pw > 0.0) || !(ph > 0.0)) return std::nullopt;
  if (std::abs(m[4] - box->x1) > 0.02 * pw || std::abs(m[5] - box->y1) > 0.02 * ph ||
      std::abs(m[0] - pw) > 0.02 * pw || std::abs(m[3] - ph) > 0.02 * ph)
    return std::nullopt;
  Dict* resources = page.getResourceDict();
  if (!resources) return std::nullopt;
  const Object xobjects = resources->lookup("XObject");
  if (!xobjects.isDict()) return std::nullopt;
  const Object image = xobjects.dictLookup(t[7].substr(1).c_str());
  if (!image.isStream()) return std::nullopt;
  Dict* dict = image.streamGetDict();
  if (!dict->lookup("Subtype").isName("Image") || !dict->lookup("Decode").isNull() || !dict->lookup("SMask").isNull() ||
      !dict->lookup("Mask").isNull() || dict->lookup("ImageMask").isBool() || !dict->lookup("DecodeParms").isNull())
    return std::nullopt;  // each changes what the stored pixels show
  const Object bits = dict->lookup("BitsPerComponent");
  if (!bits.isInt() || bits.getInt() != 8) return std::nullopt;
  const Object space = dict->lookup("ColorSpace");
  if (!space.isName("DeviceGray") && !space.isName("DeviceRGB")) return std::nullopt;
  Stream* stream = image.getStream();
  if (stream->getKind() != strDCT) return std::nullopt;  // one filter, DCTDecode
  Stream* coded = stream->getNextStream();               // the JPEG bytes (decrypted where the file is)
  if (!coded) return std::nullopt;
  std::string bytes;
  coded->fillString(bytes);
  coded->close();
  if (bytes.size() < 4) return std::nullopt;
  return bytes;
}

class PopplerPages final : public PdfPages {
 public:
  PopplerPages(std::unique_ptr<poppler::document> doc, std::unique_ptr<PDFDoc> core, int count)
      : doc_(std::move(doc)), core_(std::move(core)), count_(count) {}
  int count() const override { return count_; }

  PageImageResult render(int index, double max_megapixels) const override {
    PageImageResult r;
    r.error = "page_unreadable";
    if (index < 0 || index >= count_) return r;
    if (auto embedded = embedded_image(index, max_megapixels)) return std::move(*embedded);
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
  // The page's one JPEG image decoded as it is stored, turned as the page is;
  // nothing where the page is not such an image or it does not decode (then
  // the page is rendered).
  std::optional<PageImageResult> embedded_image(int index, double max_megapixels) const {
    if (!core_ || !core_->isOk()) return std::nullopt;
    ::Page* page = core_->getPage(index + 1);
    if (!page) return std::nullopt;
    const std::optional<std::string> jpeg = single_jpeg_of(*page);
    if (!jpeg) return std::nullopt;
    // A PDF reader shows the JPEG as coded, whatever orientation tag it carries.
    PageImageResult decoded = decode_raster_image(*jpeg, max_megapixels, false);
    if (decoded.error == "image_too_large") return decoded;
    if (!decoded.image) return std::nullopt;
    switch (((page->getRotate() % 360) + 360) % 360) {
      case 90:
        cv::rotate(*decoded.image, *decoded.image, cv::ROTATE_90_CLOCKWISE);
        break;
      case 180:
        cv::rotate(*decoded.image, *decoded.image, cv::ROTATE_180);
        break;
      case 270:
        cv::rotate(*decoded.image, *decoded.image, cv::ROTATE_90_COUNTERCLOCKWISE);
        break;
      default:
        break;
    }
    return decoded;
  }

  std::unique_ptr<poppler::document> doc_;
  std::unique_ptr<PDFDoc> core_;  // the same file, for the page's own objects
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
  // Poppler's own reading of the objects, for pages that are one image. The
  // renderer above has set up Poppler's global state.
#ifdef _WIN32
  std::wstring wide = path.wstring();
  auto core = std::make_unique<PDFDoc>(wide.data(), static_cast<int>(wide.size()));
#else
  auto core = std::make_unique<PDFDoc>(std::make_unique<GooString>(path.string()));
#endif
  if (!core->isOk()) core.reset();
  return std::make_unique<PopplerPages>(std::move(doc), std::move(core), count);
}

}  // namespace pixmerel::imaging::detail
