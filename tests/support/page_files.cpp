/*
 * Writes a page image in one of several scanner file formats and reads it back through the
 * program's loader. The 1-bit formats first pass through to_bilevel, then packed_row turns each
 * line into bits for either libtiff or Qt; the grey formats go straight to OpenCV. Both 1-bit
 * writers rely on the same convention, a set bit for black, and must declare it in their file or
 * palette. Write failures throw, while a failed load gives an empty image.
 */
#include "support/page_files.h"

#include <tiffio.h>
#include <unistd.h>

#include <QImage>
#include <QString>
#include <atomic>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/json_file.h"
#include "worker/recognition/page_location.h"

namespace pixmerel::testing {
namespace {

cv::Mat grey_of(const cv::Mat& image) {
  cv::Mat grey;
  if (image.channels() == 3) {
    cv::cvtColor(image, grey, cv::COLOR_BGR2GRAY);
  } else {
    // Shares pixels with the input instead of copying them, so callers must not draw into the
    // result.
    grey = image;
  }
  return grey;
}

// One bit per pixel, most significant bit first, 1 = black (min-is-white).
std::vector<unsigned char> packed_row(const cv::Mat& bilevel, int y, bool one_is_black) {
  // Rounded up to whole bytes: 10 pixels need 2. Unused bits at the end stay 0.
  std::vector<unsigned char> row(static_cast<size_t>((bilevel.cols + 7) / 8), 0);
  const uchar* p = bilevel.ptr<uchar>(y);
  for (int x = 0; x < bilevel.cols; ++x) {
    const bool black = p[x] < 128;
    // Pixel 10 lands in byte 1 as 0x80 >> 2 = 0x20. With one_is_black false the same test sets the
    // bits of the white pixels instead.
    if (black == one_is_black) row[static_cast<size_t>(x / 8)] |= static_cast<unsigned char>(0x80 >> (x % 8));
  }
  return row;
}

void write_g4(const cv::Mat& bilevel, const std::filesystem::path& path) {
  TIFF* tif = TIFFOpen(path_to_utf8(path).c_str(), "w");
  if (!tif) throw std::runtime_error("cannot open TIFF for writing");
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(bilevel.cols));
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(bilevel.rows));
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
  // Must match the packing below, where 1 is black; the opposite setting would load the page as a
  // negative.
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(tif, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  // The whole page is a single strip, so the scanlines are written in order from row 0.
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(bilevel.rows));
  TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  TIFFSetField(tif, TIFFTAG_XRESOLUTION, 200.0f);
  TIFFSetField(tif, TIFFTAG_YRESOLUTION, 200.0f);
  bool ok = true;
  for (int y = 0; y < bilevel.rows && ok; ++y) {
    std::vector<unsigned char> row = packed_row(bilevel, y, true);
    ok = TIFFWriteScanline(tif, row.data(), static_cast<uint32_t>(y), 0) >= 0;
  }
  // Closed before the error is thrown, so a failed write does not leak the handle.
  TIFFClose(tif);
  if (!ok) throw std::runtime_error("TIFF scanline write failed");
}

void write_mono_qt(const cv::Mat& bilevel, const std::filesystem::path& path, const char* format) {
  // Format_Mono stores the leftmost pixel in the highest bit, which is the order packed_row
  // produces.
  QImage image(bilevel.cols, bilevel.rows, QImage::Format_Mono);
  image.setColorCount(2);
  // Palette index 0 is white and 1 is black, in step with the set bits for black.
  image.setColor(0, qRgb(255, 255, 255));
  image.setColor(1, qRgb(0, 0, 0));
  for (int y = 0; y < bilevel.rows; ++y) {
    const std::vector<unsigned char> row = packed_row(bilevel, y, true);
    // Qt pads scan lines to 32 bits, so rows are copied one by one rather than as one block.
    std::copy(row.begin(), row.end(), image.scanLine(y));
  }
  if (!image.save(QString::fromStdString(path_to_utf8(path)), format)) {
    throw std::runtime_error(std::string("cannot write 1-bit ") + format);
  }
}

}  // namespace

const char* page_file_format_name(PageFileFormat f) {
  switch (f) {
    case PageFileFormat::png_mono:
      return "png_1bit";
    case PageFileFormat::bmp_mono:
      return "bmp_1bit";
    case PageFileFormat::tiff_g4:
      return "tiff_g4";
    case PageFileFormat::jpeg_grey:
      return "jpeg_grey";
    case PageFileFormat::png_grey:
      return "png_grey";
  }
  return "?";
}

cv::Mat to_bilevel(const cv::Mat& image, int threshold) {
  cv::Mat out;
  // THRESH_BINARY turns white only what is strictly above its limit, hence the minus one: at 128,
  // grey 127 becomes black and 128 white. Images holding just 0 and 255 pass through unchanged at
  // the default.
  cv::threshold(grey_of(image), out, threshold - 1, 255, cv::THRESH_BINARY);
  return out;
}

void write_page_file(const cv::Mat& image, const std::filesystem::path& path, PageFileFormat format) {
  switch (format) {
    case PageFileFormat::png_mono:
      write_mono_qt(to_bilevel(image), path, "PNG");
      return;
    case PageFileFormat::bmp_mono:
      write_mono_qt(to_bilevel(image), path, "BMP");
      return;
    case PageFileFormat::tiff_g4:
      write_g4(to_bilevel(image), path);
      return;
    case PageFileFormat::jpeg_grey:
      if (!cv::imwrite(path_to_utf8(path), grey_of(image), {cv::IMWRITE_JPEG_QUALITY, 85})) {
        throw std::runtime_error("cannot write grey JPEG");
      }
      return;
    case PageFileFormat::png_grey:
      if (!cv::imwrite(path_to_utf8(path), grey_of(image))) throw std::runtime_error("cannot write grey PNG");
      return;
  }
}

cv::Mat through_page_file(const cv::Mat& image, PageFileFormat format) {
  static std::atomic<int> counter{0};
  // OpenCV picks its encoder from the extension, so the grey formats depend on this choice.
  const char* ext = format == PageFileFormat::tiff_g4     ? ".tif"
                    : format == PageFileFormat::bmp_mono  ? ".bmp"
                    : format == PageFileFormat::jpeg_grey ? ".jpg"
                                                          : ".png";
  // The process id separates test processes running at once, and the atomic counter separates
  // calls and threads within one.
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() /
      ("pixmerel_page_" + std::to_string(::getpid()) + "_" + std::to_string(counter++) + ext);
  write_page_file(image, path, format);
  std::optional<cv::Mat> loaded = recognition::load_image(path);
  std::error_code ec;
  // The error code overload keeps a failed removal from throwing and hiding the loaded page.
  std::filesystem::remove(path, ec);
  return loaded ? *loaded : cv::Mat();
}

}  // namespace pixmerel::testing
