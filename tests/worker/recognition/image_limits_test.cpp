// Decompression bombs are refused from their header, on every decode path.
#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <opencv2/imgcodecs.hpp>

#include "common/json_file.h"
#include "support/orders_fixtures.h"
#include "support/temp_dir.h"
#include "worker/recognition/page_location.h"
#include "worker/sheets/control_sheet.h"

namespace pixmerel::recognition {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// PNG stores its integers with the most significant byte first, so the shift runs from 24 down to
// 0: 20000, or 0x4E20, goes out as 00 00 4E 20.
void put32(std::string& out, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<char>((v >> s) & 0xFF));
}

// The length field counts the data alone, while the checksum covers the type and the data
// together. `type` must point to at least four characters, because exactly four are copied from
// it.
void chunk(std::string& out, const char* type, const std::string& data) {
  put32(out, static_cast<std::uint32_t>(data.size()));
  const std::string body = std::string(type, 4) + data;
  out += body;
  put32(out, static_cast<std::uint32_t>(
                 crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

// A real one-colour grey PNG of w x h pixels: tiny on disk, w x h bytes decoded.
std::string png_bomb(std::uint32_t w, std::uint32_t h) {
  std::string ihdr;
  put32(ihdr, w);
  put32(ihdr, h);
  // The explicit length 5 keeps the zero bytes; built from the bare literal, the string would end
  // after its first byte and the header would be too short.
  ihdr += std::string("\x08\x00\x00\x00\x00", 5);  // 8-bit grey
  z_stream z{};
  deflateInit(&z, 9);
  // Each row starts with one filter byte, hence w + 1. The same row is fed to the compressor h
  // times, so the whole picture is never held in memory.
  const std::string row(w + 1, '\0');  // filter 0, black
  std::string idat;
  std::vector<unsigned char> buf(1 << 16);
  for (std::uint32_t y = 0; y < h; ++y) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(row.data()));
    z.avail_in = static_cast<uInt>(row.size());
    // Z_FINISH comes only with the last row and makes zlib write out what it still holds and close
    // the stream. With h at 0 the loop would not run and the stream would stay empty.
    const int flush = y + 1 == h ? Z_FINISH : Z_NO_FLUSH;
    // A completely filled buffer may mean more output is waiting, so deflate is called again until
    // it leaves room. By then it has also taken the whole row, and next_in can be set for the
    // following one.
    do {
      z.next_out = buf.data();
      z.avail_out = static_cast<uInt>(buf.size());
      deflate(&z, flush);
      idat.append(reinterpret_cast<char*>(buf.data()), buf.size() - z.avail_out);
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  std::string png = "\x89PNG\r\n\x1a\n";
  chunk(png, "IHDR", ihdr);
  chunk(png, "IDAT", idat);
  chunk(png, "IEND", "");
  return png;
}

// A JPEG header declaring 60000 x 60000 pixels, with no image data behind it.
std::string jpeg_header_bomb() {
  std::string j = "\xFF\xD8";
  // The length 19 is given because the literal holds zero bytes, which would otherwise cut the
  // string short.
  j += std::string("\xFF\xC0\x00\x11\x08\xEA\x60\xEA\x60\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01", 19);
  j += "\xFF\xD9";
  return j;
}

void write_bytes(const fs::path& p, const std::string& bytes) {
  // The temporary stream is closed at the end of this statement, so the bytes are on disk before a
  // caller opens the file. Binary mode keeps line-end bytes in the image data unchanged.
  std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

TEST(ImageLimits, regression_png_bomb_refused_before_decoding) {
  TempDir tmp;
  // 20000 x 20000 is 400 megapixels, well over the default limit of 250 that the next test pins
  // down.
  const std::string bomb = png_bomb(20000, 20000);
  // About 400 MB of rows must shrink to under 2 MiB, so that the refusal has to come from the
  // declared dimensions and not from the file's size.
  ASSERT_LT(bomb.size(), 2u * 1024 * 1024);
  write_bytes(tmp / "bomb.png", bomb);
  write_bytes(tmp / "bomb.jpg", jpeg_header_bomb());
  // The clock starts after both files are written, so compressing the rows does not count towards
  // the 30 seconds.
  const auto started = std::chrono::steady_clock::now();
  for (const char* name : {"bomb.png", "bomb.jpg"}) {
    SCOPED_TRACE(name);
    const ImageLoadResult r = load_image_checked(tmp / name);
    EXPECT_FALSE(r.image);
    EXPECT_EQ(r.error, "image_too_large");
    // The loader that gives no reason must refuse the file too, not just the one that reports an
    // error.
    EXPECT_FALSE(load_image(tmp / name));
  }
  // Refused from the header: nothing near the minutes a decode takes.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));

  // The control-sheet drawing reads photos its own way; the same refusal.
  testing::ensure_gui_application();
  // The small 300 x 300 target does not excuse the source: its own 400 megapixels decide.
  EXPECT_FALSE(sheets::load_fitted_photo(tmp / "bomb.png", 300, 300));
}

TEST(ImageLimits, the_limit_is_a_scan_setting) {
  TempDir tmp;
  // cv::Mat takes rows before columns, so this page is 120 wide and 80 high: 9600 pixels, or
  // 0.0096 megapixels. That lies over the 0.005 limit used below and far under the default.
  ASSERT_TRUE(cv::imwrite((tmp / "page.png").string(), cv::Mat(80, 120, CV_8UC3, cv::Scalar(1, 2, 3))));
  EXPECT_DOUBLE_EQ(max_image_megapixels(Json::object()), 250.0);
  // A value that is not a number falls back to the same default as a missing key.
  EXPECT_DOUBLE_EQ(max_image_megapixels(Json{{"max_image_megapixels", "x"}}), 250.0);
  const double tiny = max_image_megapixels(Json{{"max_image_megapixels", 0.005}});
  EXPECT_EQ(load_image_checked(tmp / "page.png", tiny).error, "image_too_large");
  const ImageLoadResult ok = load_image_checked(tmp / "page.png");
  ASSERT_TRUE(ok.image);
  EXPECT_EQ(ok.image->size(), cv::Size(120, 80));
  // A missing file has its own error, so it cannot be mistaken for one over the limit.
  EXPECT_EQ(load_image_checked(tmp / "missing.png").error, "image_unreadable");
}

TEST(ImageLimits, regression_scan_and_locate_report_the_bomb) {
  TempDir tmp;
  write_bytes(tmp / "bomb.png", png_bomb(20000, 20000));
  const std::string cli =
      "'" + path_to_utf8(testing::binary_dir() / "pixmerel-cli") + "' --data-dir '" + path_to_utf8(tmp / "data") + "'";
  // Standard error is dropped here so that the search runs over the scan's standard output alone;
  // the locate call below merges the two streams, so its message may be in either.
  const auto scan = testing::run_command(cli + " scan '" + path_to_utf8(tmp / "bomb.png") + "' 2>/dev/null");
  EXPECT_EQ(scan.exit_code, 1);
  EXPECT_NE(scan.output.find("\"error\":\"image_too_large\""), std::string::npos) << scan.output;
  const auto locate = testing::run_command(cli + " locate '" + path_to_utf8(tmp / "bomb.png") + "' 2>&1");
  EXPECT_EQ(locate.exit_code, 1);
  EXPECT_NE(locate.output.find("image_too_large"), std::string::npos) << locate.output;
}

// Found by fuzzing: OpenCV hands a GIF, or a WebP header its own decoder does
// not accept, to GDAL, whose DICOM driver aborted the whole process on these
// bytes. Such files never reach OpenCV's decoder now.
TEST(ImageLimits, regression_files_that_aborted_the_fallback_decoder) {
  testing::ensure_gui_application();
  TempDir tmp;
  const std::string bytes(
      "\x47\x49\x46\x38\x39\x61\x02\x00\x00\x3b\xff\xff\xff\x00\x00\x05\xff\xff\xff\xff\x00\x00\x05\x21"
      "\xff\xdf\x2d\xff\x43\x00\x06\x01\xff\x00\xff\xff\xff\xff\x43\x52\x49\x50\x38\x4c\x0d\x00\x00\x00"
      "\x2f\x03\xc0\x00\x00\x00\x00\x00\x21\x00\x30\x00\xff\xff\x43\x00\x05\xff\xff\xff\xff\x00\x00\x05"
      "\xff\xff\xff\xff\x00\x00\x05\xff\xff\xdf\xff\x43\x00\x05\xff\xff\xff\xff\x43\x00\x05\xff\x05\xff"
      "\xff\x05\x43\xff\x00\xff\xff\xff\x43\x00\x05\xff\xff\xff\xff\x43\x00\x05\xff\xff\xff\xff\x44\x49"
      "\x43\x4d\xff\xff\x00\x05\xff\xff\x44\x49\x43\x4d\x02\x00\x05\x43\xff\xff",
      138);
  write_bytes(tmp / "hostile.gif", bytes);
  // RIFF/WEBP/VP8X around a TIFF header.
  write_bytes(tmp / "hostile.webp", std::string(
                                    "\x52\x49\x46\x46\x16\x00\x00\x00\x57\x45\x42\x50\x56\x50\x38\x58\x49\x49\x2a\x00\x08\x00\x00\x00"
                                    "\x09\x00\x00\x01\x03\x00\x01\x00\x00\x00\x03\x00\x00\x00\x01\x01\x01\x00\x03\x00\x00\x00\x02\x42"
                                    "\x4d\x00\x00\x00\x02\x01\x03\x00\x01\x00\x00\x00\x08\x00\x00\x00\x00\x44\x49\x43\x4d\x00\x00\x01"
                                    "\x00\x00\x00\x16\x01\x03\x00\x00\x00\x00\x00\x01\x04\x00\x01\x00\x00\x00\x06\x00\x00\x00\x00\x00"
                                    "\x00\x00\x00\x00\x03\x00\x00\x03\x00\x00\x00\x00\x44\x54\x45\x04\x00\x01\xfc\xff\xff\x05\x00\x00"
                                    "\x00\x00\x00\x00\x00\x00\x00\x03\x44\x49\x43\x4d\x40\x41\x40",
                                    135));
  for (const char* name : {"hostile.gif", "hostile.webp"}) {
    const ImageLoadResult r = load_image_checked(tmp / name);  // returns, whatever it finds
    // Either outcome passes, since the point is that the call returns at all. A refusal for size
    // would fail, as would an empty result with another error.
    EXPECT_TRUE(r.image || r.error == "image_unreadable") << name;
  }
}

}  // namespace
}  // namespace pixmerel::recognition
