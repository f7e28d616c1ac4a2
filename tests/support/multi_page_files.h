#pragma once
// Files of several pages as document feeders and phones write them: a PDF whose
// pages are embedded JPEG images (as a scanner writes it), multi-page TIFFs in
// the compressions scanners use, and HEIC photos. Written by our own code, so
// the tests need no sample files.
#include <filesystem>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

namespace pixmerel::testing {

// One page of a scanner's PDF: the image is stored as a JPEG stream (DCTDecode)
// that fills a page of its size at `dpi`.
struct PdfImagePage {
  cv::Mat image;  // BGR or grey
  double dpi = 300.0;
  int rotate = 0;  // the page's /Rotate
};

struct PdfWriteOptions {
  int jpeg_quality = 90;
  bool encrypted = false;  // an /Encrypt dictionary no empty password opens
};

// The PDF's bytes. Throws std::runtime_error when an image cannot be encoded.
std::string pdf_of_image_pages(const std::vector<PdfImagePage>& pages, const PdfWriteOptions& options = {});
void write_bytes(const std::filesystem::path& path, const std::string& bytes);

// How one TIFF page is stored.
enum class TiffPageKind {
  g4_bilevel,      // CCITT Group 4, 1 bit, min-is-white
  g3_bilevel,      // CCITT Group 3, 1 bit
  lzw_grey8,       // LZW, 8-bit grey
  jpeg_rgb,        // JPEG-in-TIFF, YCbCr
  deflate_grey16,  // deflate, 16-bit grey
  packbits_rgb,    // PackBits, 8-bit RGB
  lzw_palette,     // LZW, 8-bit palette (a grey ramp)
  cmyk8,           // uncompressed CMYK, 8 bits per ink
};
const char* tiff_page_kind_name(TiffPageKind k);

struct TiffPage {
  cv::Mat image;  // BGR or grey 8-bit; bilevel kinds threshold it at 128
  TiffPageKind kind = TiffPageKind::lzw_grey8;
  int orientation = 1;  // the Orientation tag, 1..8
};

// Writes every page as a directory of one TIFF file. Throws on failure.
void write_tiff_pages(const std::filesystem::path& path, const std::vector<TiffPage>& pages);

// Overwrites the compressed data of page `index` with bytes no LZW or CCITT
// stream holds, leaving the file's structure intact. Throws on failure.
void corrupt_tiff_page(const std::filesystem::path& path, int index);

// Whether libheif here can encode HEVC (HEIC).
bool heic_encoding_available();
// A HEIC file of the image (BGR), stored with the given orientation (1..8) as
// the transformation properties a phone writes. Throws when encoding fails.
void write_heic(const std::filesystem::path& path, const cv::Mat& bgr, int orientation = 1, int quality = 90);

// The inverse of an EXIF/TIFF orientation: the pixels to store so that a reader
// applying `orientation` shows `upright`.
cv::Mat stored_for_orientation(const cv::Mat& upright, int orientation);

}  // namespace pixmerel::testing
