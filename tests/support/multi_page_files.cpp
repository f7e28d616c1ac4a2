/*
 * Builds image files for tests from OpenCV matrices: PDFs with one JPEG per page, TIFFs with one
 * directory per page in various encodings, and HEIC photos. For TIFF and HEIC the caller passes
 * the upright picture and an orientation; the pixels are stored turned the opposite way, so a
 * reader that obeys the tag gets the upright picture back. The PDF is returned as a string, while
 * the other writers go straight to a path. Failures are thrown as std::runtime_error. A TIFF can
 * be damaged afterwards, one page at a time.
 */
#include "support/multi_page_files.h"

#include <libheif/heif.h>
#include <tiffio.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <stdexcept>

namespace pixmerel::testing {
namespace {

// Turns stored pixels the way a viewer obeying orientation 1 to 8 would. 1 and values outside the
// range give a plain copy.
cv::Mat orient(const cv::Mat& image, int orientation) {
  cv::Mat out;
  switch (orientation) {
    case 2:
      cv::flip(image, out, 1);
      return out;
    case 3:
      cv::rotate(image, out, cv::ROTATE_180);
      return out;
    case 4:
      cv::flip(image, out, 0);
      return out;
    case 5:
      cv::transpose(image, out);
      return out;
    case 6:
      cv::rotate(image, out, cv::ROTATE_90_CLOCKWISE);
      return out;
    case 7:
      // Transpose plus a half turn mirrors over the other diagonal: rows (a b)(c d) become (a c)(b
      // d), then (d b)(c a).
      cv::transpose(image, out);
      cv::rotate(out, out, cv::ROTATE_180);
      return out;
    case 8:
      cv::rotate(image, out, cv::ROTATE_90_COUNTERCLOCKWISE);
      return out;
    default:
      return image.clone();
  }
}

// A one-channel image comes back sharing its pixels with the argument, so callers must only read
// the result. Anything else is taken as BGR.
cv::Mat grey_of(const cv::Mat& image) {
  if (image.channels() == 1) return image;
  cv::Mat g;
  cv::cvtColor(image, g, cv::COLOR_BGR2GRAY);
  return g;
}

cv::Mat bgr_of(const cv::Mat& image) {
  if (image.channels() == 3) return image;
  cv::Mat c;
  cv::cvtColor(image, c, cv::COLOR_GRAY2BGR);
  return c;
}

std::string fmt(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.3f", v);
  return buf;
}

}  // namespace

// Applies the inverse turn, so that orient with the same number restores the upright image. Only 6
// and 8 swap places, being quarter turns in opposite directions; the others undo themselves. For
// 6, a 40x30 picture is stored as 30x40 after a counterclockwise turn. Index 0 of the table is
// never read.
cv::Mat stored_for_orientation(const cv::Mat& upright, int orientation) {
  static const int inverse[9] = {1, 1, 2, 3, 4, 5, 8, 7, 6};
  return orient(upright, orientation >= 1 && orientation <= 8 ? inverse[orientation] : 1);
}

void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // One check covers both steps, since a stream that failed to open also fails the write.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Writes the objects in number order and records where each one starts, because the
// cross-reference table at the end needs exact byte offsets. Page k, counted from 0, owns objects
// 3+3k to 5+3k, so the page tree can name its pages before they are written.
std::string pdf_of_image_pages(const std::vector<PdfImagePage>& pages, const PdfWriteOptions& options) {
  std::string pdf = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  std::vector<std::size_t> offsets;  // of objects 1..n
  // Must be called immediately before an object's text is appended, as the current length of the
  // string becomes its offset. Object numbers start at 1, vector indexes at 0.
  auto begin_object = [&](int number) {
    if (offsets.size() < static_cast<std::size_t>(number)) offsets.resize(static_cast<std::size_t>(number));
    offsets[static_cast<std::size_t>(number) - 1] = pdf.size();
    pdf += std::to_string(number) + " 0 obj\n";
  };
  const int n = static_cast<int>(pages.size());
  // 1 catalog, 2 page tree, then per page: page, image, content.
  begin_object(1);
  pdf += "<< /Type /Catalog /Pages 2 0 R >>\nendobj\n";
  begin_object(2);
  pdf += "<< /Type /Pages /Kids [";
  for (int k = 0; k < n; ++k) pdf += std::to_string(3 + 3 * k) + " 0 R ";
  pdf += "] /Count " + std::to_string(n) + " >>\nendobj\n";
  for (int k = 0; k < n; ++k) {
    const PdfImagePage& page = pages[static_cast<std::size_t>(k)];
    std::vector<uchar> jpeg;
    if (!cv::imencode(".jpg", page.image, jpeg, {cv::IMWRITE_JPEG_QUALITY, options.jpeg_quality}))
      throw std::runtime_error("jpeg encoding failed");
    // PDF lengths are in points, 72 to the inch: 2550 pixels at 300 dpi give 612.000. /Rotate
    // leaves this box as it is, so width and height are those of the unrotated image.
    const double w = page.image.cols * 72.0 / page.dpi;
    const double h = page.image.rows * 72.0 / page.dpi;
    const int page_obj = 3 + 3 * k;
    begin_object(page_obj);
    pdf += "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + fmt(w) + " " + fmt(h) + "]";
    if (page.rotate) pdf += " /Rotate " + std::to_string(page.rotate);
    pdf += " /Resources << /XObject << /Im0 " + std::to_string(page_obj + 1) + " 0 R >> >> /Contents " +
           std::to_string(page_obj + 2) + " 0 R >>\nendobj\n";
    begin_object(page_obj + 1);
    pdf += "<< /Type /XObject /Subtype /Image /Width " + std::to_string(page.image.cols) + " /Height " +
           std::to_string(page.image.rows) + " /ColorSpace " +
           (page.image.channels() == 1 ? "/DeviceGray" : "/DeviceRGB") +
           " /BitsPerComponent 8 /Filter /DCTDecode /Length " + std::to_string(jpeg.size()) + " >>\nstream\n";
    // Appended with an explicit length, since JPEG data contains zero bytes. The line break before
    // endstream is not counted in /Length.
    pdf.append(reinterpret_cast<const char*>(jpeg.data()), jpeg.size());
    pdf += "\nendstream\nendobj\n";
    // PDF draws an image into a unit square; the matrix stretches that square over the whole page.
    const std::string content = "q " + fmt(w) + " 0 0 " + fmt(h) + " 0 0 cm /Im0 Do Q\n";
    begin_object(page_obj + 2);
    pdf += "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream\nendobj\n";
  }
  // One more than the highest object number, as the table also has an entry 0. Two pages use
  // objects 1 to 8 and give 9; an encryption object then takes number 9 and size becomes 10.
  int size = 3 + 3 * n;
  int encrypt_obj = 0;
  if (options.encrypted) {
    encrypt_obj = size++;
    // Only this dictionary and the trailer entry mark the file as encrypted; the page streams
    // above are written in plain form.
    begin_object(encrypt_obj);
    // Standard security handler, RC4 40-bit; the /U entry matches no password.
    pdf += "<< /Filter /Standard /V 1 /R 2 /Length 40 /P -4 /O <" + std::string(64, 'a') + "> /U <" +
           std::string(64, 'b') + "> >>\nendobj\n";
  }
  // Taken before the table is appended, because startxref must point at the word xref itself.
  const std::size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(size) + "\n0000000000 65535 f \n";
  for (int i = 1; i < size; ++i) {
    char line[32];
    // Each entry has to be exactly 20 bytes, including the space before the line break, since
    // readers may jump straight to an entry. Object 1 starts at byte 15 and gives 0000000015.
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", offsets[static_cast<std::size_t>(i) - 1]);
    pdf += line;
  }
  pdf += "trailer\n<< /Size " + std::to_string(size) + " /Root 1 0 R";
  if (encrypt_obj)
    pdf += " /Encrypt " + std::to_string(encrypt_obj) + " 0 R /ID [<" + std::string(32, '1') + "> <" +
           std::string(32, '1') + ">]";
  pdf += " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

const char* tiff_page_kind_name(TiffPageKind k) {
  switch (k) {
    case TiffPageKind::g4_bilevel:
      return "g4_bilevel";
    case TiffPageKind::g3_bilevel:
      return "g3_bilevel";
    case TiffPageKind::lzw_grey8:
      return "lzw_grey8";
    case TiffPageKind::jpeg_rgb:
      return "jpeg_rgb";
    case TiffPageKind::deflate_grey16:
      return "deflate_grey16";
    case TiffPageKind::packbits_rgb:
      return "packbits_rgb";
    case TiffPageKind::lzw_palette:
      return "lzw_palette";
    case TiffPageKind::cmyk8:
      return "cmyk8";
  }
  return "?";
}

// Each pass sets the tags, prepares all scanlines in memory, writes them and closes the directory.
// TIFFWriteDirectory then starts an empty one, so nothing carries over and every page must set its
// tags again.
void write_tiff_pages(const std::filesystem::path& path, const std::vector<TiffPage>& pages) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  if (!tif) throw std::runtime_error("cannot create " + path.string());
  // Closes the handle before throwing, because the TIFFClose at the end is not reached then.
  auto fail = [&](const std::string& what) {
    TIFFClose(tif);
    throw std::runtime_error("tiff writing failed: " + what);
  };
  for (const TiffPage& page : pages) {
    // Orientations 5 to 8 swap width and height, so the size tags must come from the stored image,
    // not the upright one.
    const cv::Mat stored = stored_for_orientation(page.image, page.orientation);
    const uint32_t w = static_cast<uint32_t>(stored.cols), h = static_cast<uint32_t>(stored.rows);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, static_cast<uint16_t>(page.orientation));
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, 300.0f);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, 300.0f);
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
    std::vector<std::vector<uint8_t>> rows(h);
    const cv::Mat grey = grey_of(stored);
    switch (page.kind) {
      case TiffPageKind::g4_bilevel:
      case TiffPageKind::g3_bilevel: {
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(tif, TIFFTAG_COMPRESSION,
                     page.kind == TiffPageKind::g4_bilevel ? COMPRESSION_CCITTFAX4 : COMPRESSION_CCITTFAX3);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, h);
        for (uint32_t y = 0; y < h; ++y) {
          // Eight pixels share a byte, leftmost in the highest bit, and the row is padded to a
          // full byte. With w = 10 a row takes 2 bytes, and a dark pixel at x = 9 sets 0x40 in the
          // second. A set bit means black under MINISWHITE.
          rows[y].assign((w + 7) / 8, 0);
          for (uint32_t x = 0; x < w; ++x)
            if (grey.at<uchar>(static_cast<int>(y), static_cast<int>(x)) < 128) rows[y][x / 8] |= 0x80 >> (x % 8);
        }
        break;
      }
      case TiffPageKind::lzw_grey8:
      case TiffPageKind::lzw_palette: {
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 64);
        if (page.kind == TiffPageKind::lzw_palette) {
          // A reversed grey ramp, so index and shade differ.
          std::vector<uint16_t> ramp(256);
          // Multiplying by 257 spreads 0..255 over 0..65535. Shade 200 is stored as index 55,
          // whose entry is (255 - 55) * 257 = 51400, which is shade 200 again.
          for (int i = 0; i < 256; ++i) ramp[static_cast<std::size_t>(i)] = static_cast<uint16_t>((255 - i) * 257);
          TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
          // libtiff takes the map's length from the bits per sample, so that tag has to be set
          // first. It keeps its own copy, which matters because ramp is gone before the page is
          // written.
          TIFFSetField(tif, TIFFTAG_COLORMAP, ramp.data(), ramp.data(), ramp.data());
        } else {
          TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        }
        for (uint32_t y = 0; y < h; ++y) {
          const uchar* src = grey.ptr<uchar>(static_cast<int>(y));
          rows[y].assign(src, src + w);
          if (page.kind == TiffPageKind::lzw_palette)
            for (auto& v : rows[y]) v = static_cast<uint8_t>(255 - v);
        }
        break;
      }
      case TiffPageKind::deflate_grey16: {
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 64);
        for (uint32_t y = 0; y < h; ++y) {
          rows[y].resize(w * 2);
          const uchar* src = grey.ptr<uchar>(static_cast<int>(y));
          for (uint32_t x = 0; x < w; ++x) {
            const uint16_t v = static_cast<uint16_t>(src[x] * 257);
            std::memcpy(&rows[y][x * 2], &v, 2);  // host order, as libtiff expects
          }
        }
        break;
      }
      case TiffPageKind::jpeg_rgb:
      case TiffPageKind::packbits_rgb: {
        const cv::Mat bgr = bgr_of(stored);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
        if (page.kind == TiffPageKind::jpeg_rgb) {
          // The JPEG tags below belong to this codec and are known to libtiff only once the
          // compression is set.
          TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
          TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
          TIFFSetField(tif, TIFFTAG_JPEGQUALITY, 90);
          // Lets the rows be passed as RGB while libtiff converts them to the YCbCr stored in the
          // file.
          TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
          TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 64);
        } else {
          TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_PACKBITS);
          TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
          TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 64);
        }
        for (uint32_t y = 0; y < h; ++y) {
          rows[y].resize(w * 3);
          const cv::Vec3b* src = bgr.ptr<cv::Vec3b>(static_cast<int>(y));
          for (uint32_t x = 0; x < w; ++x) {
            // OpenCV keeps pixels as blue, green, red; the file wants red first.
            rows[y][x * 3] = src[x][2];
            rows[y][x * 3 + 1] = src[x][1];
            rows[y][x * 3 + 2] = src[x][0];
          }
        }
        break;
      }
      case TiffPageKind::cmyk8: {
        const cv::Mat bgr = bgr_of(stored);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 4);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_SEPARATED);
        TIFFSetField(tif, TIFFTAG_INKSET, INKSET_CMYK);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 64);
        for (uint32_t y = 0; y < h; ++y) {
          rows[y].resize(w * 4);
          const cv::Vec3b* src = bgr.ptr<cv::Vec3b>(static_cast<int>(y));
          for (uint32_t x = 0; x < w; ++x) {
            const int r = src[x][2], g = src[x][1], b = src[x][0];
            // Black takes the part common to all three inks, so none of them can go negative. RGB
            // 200, 100, 50 gives k = 55 and inks 0, 100 and 150.
            const int k = 255 - std::max({r, g, b});
            rows[y][x * 4] = static_cast<uint8_t>(255 - r - k);
            rows[y][x * 4 + 1] = static_cast<uint8_t>(255 - g - k);
            rows[y][x * 4 + 2] = static_cast<uint8_t>(255 - b - k);
            rows[y][x * 4 + 3] = static_cast<uint8_t>(k);
          }
        }
        break;
      }
    }
    for (uint32_t y = 0; y < h; ++y)
      if (TIFFWriteScanline(tif, rows[y].data(), y, 0) < 0) fail("scanline");
    if (!TIFFWriteDirectory(tif)) fail("directory");
  }
  TIFFClose(tif);
}

// Overwrites the pixel data of one page, counted from 0, and leaves its tags, the other pages and
// the file length alone. The page can still be found and measured, but its compressed strips no
// longer hold what was written.
void corrupt_tiff_page(const std::filesystem::path& path, int index) {
  std::string bytes;
  {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  TIFF* t = TIFFOpen(path.c_str(), "r");
  if (!t) throw std::runtime_error("cannot open " + path.string());
  // Both arrays belong to libtiff and go away with the handle, so the filling below has to finish
  // before TIFFClose.
  const uint64_t* offsets = nullptr;
  const uint64_t* counts = nullptr;
  if (!TIFFSetDirectory(t, static_cast<tdir_t>(index)) || !TIFFGetField(t, TIFFTAG_STRIPOFFSETS, &offsets) ||
      !TIFFGetField(t, TIFFTAG_STRIPBYTECOUNTS, &counts)) {
    TIFFClose(t);
    throw std::runtime_error("no such page");
  }
  for (uint32_t s = 0; s < TIFFNumberOfStrips(t); ++s)
    std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(offsets[s]), counts[s], '\xff');
  TIFFClose(t);
  write_bytes(path, bytes);
}

// libheif can be built without an HEVC encoder, so tests can ask here before calling write_heic.
bool heic_encoding_available() { return heif_have_encoder_for_format(heif_compression_HEVC) != 0; }

void write_heic(const std::filesystem::path& path, const cv::Mat& bgr, int orientation, int quality) {
  const cv::Mat stored = bgr_of(stored_for_orientation(bgr, orientation));
  heif_context* ctx = heif_context_alloc();
  // Both start as null so that check, on an early failure, releases only what has been created by
  // then.
  heif_encoder* encoder = nullptr;
  heif_image* image = nullptr;
  auto check = [&](heif_error e) {
    if (e.code == heif_error_Ok) return;
    if (image) heif_image_release(image);
    if (encoder) heif_encoder_release(encoder);
    heif_context_free(ctx);
    throw std::runtime_error(std::string("heic encoding failed: ") + e.message);
  };
  check(heif_context_get_encoder_for_format(ctx, heif_compression_HEVC, &encoder));
  check(heif_encoder_set_lossy_quality(encoder, quality));
  check(heif_image_create(stored.cols, stored.rows, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image));
  check(heif_image_add_plane(image, heif_channel_interleaved, stored.cols, stored.rows, 8));
  int stride = 0;
  uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
  for (int y = 0; y < stored.rows; ++y) {
    const cv::Vec3b* src = stored.ptr<cv::Vec3b>(y);
    for (int x = 0; x < stored.cols; ++x) {
      // Rows are addressed through stride, as libheif may pad them beyond three bytes per pixel.
      plane[y * stride + x * 3] = src[x][2];
      plane[y * stride + x * 3 + 1] = src[x][1];
      plane[y * stride + x * 3 + 2] = src[x][0];
    }
  }
  heif_encoding_options* options = heif_encoding_options_alloc();
  // The cast works because libheif numbers its orientations 1 to 8 as EXIF does.
  options->image_orientation = static_cast<heif_orientation>(orientation);
  const heif_error e = heif_context_encode_image(ctx, image, encoder, options, nullptr);
  // Freed before the result is checked, since check may throw and does not know about the options.
  heif_encoding_options_free(options);
  check(e);
  check(heif_context_write_to_file(ctx, path.c_str()));
  heif_image_release(image);
  heif_encoder_release(encoder);
  heif_context_free(ctx);
}

}  // namespace pixmerel::testing
