// Multi-page TIFF through libtiff: every directory is a page. libtiff's RGBA
// reader serves every compression a scanner writes (CCITT G3/G4, LZW, JPEG,
// deflate, PackBits), 1 to 16 bits, grey, RGB, palette, YCbCr and CMYK.
#include <tiffio.h>

#include <limits>
#include <mutex>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "infrastructure/imaging/page_decoders.h"

namespace pixmerel::imaging::detail {
namespace {

// libtiff writes its warnings and errors to stderr by default; failures reach
// the caller as result codes instead.
void silence_libtiff() {
  static std::once_flag once;
  std::call_once(once, [] {
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
  });
}

// Directories beyond this are taken for a loop or a corrupt chain.
constexpr int kMaxPages = 100000;

class LibTiffPages final : public TiffPages {
 public:
  explicit LibTiffPages(TIFF* tif, int count) : tif_(tif), count_(count) {}
  ~LibTiffPages() override { TIFFClose(tif_); }
  int count() const override { return count_; }

  PageImageResult read(int index, double max_megapixels) const override {
    PageImageResult r;
    r.error = "page_unreadable";
    if (index < 0 || index >= count_) return r;
    if (!TIFFSetDirectory(tif_, static_cast<tdir_t>(index))) return r;
    uint32_t w = 0, h = 0;
    if (!TIFFGetField(tif_, TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(tif_, TIFFTAG_IMAGELENGTH, &h) || w == 0 || h == 0)
      return r;
    const std::string verdict = check_image_pixels(ImageDimensions{w, h, "tiff"}, max_megapixels);
    if (!verdict.empty()) {
      r.error = verdict == "image_too_large" ? verdict : "page_unreadable";
      return r;
    }
    if (static_cast<std::uint64_t>(w) > static_cast<std::uint64_t>(std::numeric_limits<int>::max()) ||
        static_cast<std::uint64_t>(h) > static_cast<std::uint64_t>(std::numeric_limits<int>::max()))
      return r;
    uint16_t orientation = ORIENTATION_TOPLEFT;
    TIFFGetFieldDefaulted(tif_, TIFFTAG_ORIENTATION, &orientation);
    if (orientation < 1 || orientation > 8) orientation = ORIENTATION_TOPLEFT;
    char message[1024] = {};
    if (!TIFFRGBAImageOK(tif_, message)) return r;
    cv::Mat rgba;
    try {
      rgba.create(static_cast<int>(h), static_cast<int>(w), CV_8UC4);
    } catch (const cv::Exception&) {
      return r;
    }
    // Rows in the order they are stored (a strip that fails to decode fails the
    // page rather than leaving it blank); the orientation is applied after, for
    // all eight values (libtiff's own handling covers only the four flips).
    if (!TIFFReadRGBAImageOriented(tif_, w, h, reinterpret_cast<uint32_t*>(rgba.data), orientation, 1)) return r;
    // The raster holds R, G, B, A bytes in memory order on every host.
    cv::Mat bgr;
    cv::cvtColor(rgba, bgr, cv::COLOR_RGBA2BGR);
    rgba.release();
    r.image = apply_orientation(bgr, orientation);
    r.error.clear();
    return r;
  }

 private:
  TIFF* tif_;
  int count_;
};

}  // namespace

std::unique_ptr<TiffPages> TiffPages::open(const std::filesystem::path& path, std::string& error) {
  silence_libtiff();
#ifdef _WIN32
  TIFF* tif = TIFFOpenW(path.wstring().c_str(), "rm");  // "m": no memory mapping of a file others may change
#else
  TIFF* tif = TIFFOpen(path.c_str(), "rm");
#endif
  if (!tif) {
    error = "tiff_unreadable";
    return nullptr;
  }
  // Counting follows the chain of directory offsets without reading the pages,
  // so one broken page leaves the others readable; libtiff refuses a chain that loops.
  const auto dirs = TIFFNumberOfDirectories(tif);
  if (dirs == 0 || static_cast<long long>(dirs) > kMaxPages) {
    TIFFClose(tif);
    error = "page_count_unreadable";
    return nullptr;
  }
  const int count = static_cast<int>(dirs);
  return std::make_unique<LibTiffPages>(tif, count);
}

}  // namespace pixmerel::imaging::detail
