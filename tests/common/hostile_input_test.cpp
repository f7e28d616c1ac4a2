// Hostile files and bodies: deep or huge JSON, devices and FIFOs posing as
// files, decompression bombs, and the temporary files a killed process leaves.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <filesystem>
#include <future>
#include <opencv2/imgcodecs.hpp>

#include "common/image_header.h"
#include "common/json_file.h"
#include "common/json_reader.h"
#include "support/temp_dir.h"

namespace pixmerel {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_text;

std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JsonReader, refuses_deep_and_large_documents_without_recursing) {
  EXPECT_TRUE(parse_json_text(nested(256)).ok());
  EXPECT_EQ(parse_json_text(nested(257)).error, "json_too_deep");
  // The 30 000 levels that used to overflow the stack when copied.
  EXPECT_EQ(parse_json_text("{\"a\": " + nested(30000) + "}").error, "json_too_deep");
  EXPECT_EQ(parse_json_text(std::string(30000, '[')).error, "json_too_deep");  // unterminated
  // Brackets inside strings, escaped quotes included, are no nesting.
  const auto in_string = parse_json_text(R"({"a": "[[[[\"[[[[", "b": [1]})", {1024, 2});
  ASSERT_TRUE(in_string.ok()) << in_string.error;
  EXPECT_EQ((*in_string.value)["b"][0], 1);
  EXPECT_EQ(parse_json_text("[1, 2, 3]", {5, 256}).error, "json_too_large");
  EXPECT_EQ(parse_json_text("{not json").error, "json_invalid");
  EXPECT_TRUE(parse_json_text("\xEF\xBB\xBF{}").ok());

  TempDir dir;
  write_text(dir / "deep.json", "{\"version\": 1, \"x\": " + nested(30000) + "}");
  EXPECT_FALSE(try_read_json_file(dir / "deep.json"));
  EXPECT_EQ(read_json_file_checked(dir / "deep.json").error, "json_too_deep");
  EXPECT_TRUE(read_json_object_file(dir / "deep.json").empty());
}

TEST(FileRead, only_regular_files_within_the_limit) {
  TempDir dir;
  write_text(dir / "small.json", "{\"a\": 1}");
  fs::create_symlink(dir / "small.json", dir / "link.json");
  fs::create_symlink("/dev/zero", dir / "zero.json");
  ASSERT_EQ(::mkfifo((dir / "fifo.json").c_str(), 0600), 0);

  EXPECT_EQ(read_regular_file(dir / "link.json").bytes, "{\"a\": 1}");  // links are followed
  EXPECT_EQ(read_regular_file(dir / "small.json", 4).error, "larger than 4 bytes");
  // A device behind a link and a FIFO without a writer: refused at once, no
  // endless read, no wait.
  auto zero = std::async(std::launch::async, [&] { return read_regular_file(dir / "zero.json"); });
  auto fifo = std::async(std::launch::async, [&] { return read_regular_file(dir / "fifo.json"); });
  ASSERT_EQ(zero.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  ASSERT_EQ(fifo.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(zero.get().error, "not a regular file");
  EXPECT_EQ(fifo.get().error, "not a regular file");
  EXPECT_FALSE(try_read_json_file(dir / "zero.json"));
  EXPECT_FALSE(read_regular_file(dir / "missing.json").bytes);
  EXPECT_FALSE(read_regular_file(dir.path()).bytes);
}

void age(const fs::path& p, int seconds) {
  const auto t = fs::file_time_type::clock::now() - std::chrono::seconds(seconds);
  fs::last_write_time(p, t);
}

TEST(TemporaryFiles, a_write_first_removes_our_stale_ones) {
  TempDir dir;
  const fs::path stale = dir / "report.pdf.tmp3735928559_0";
  const fs::path young = dir / "Sheets_A_Page01.jpg.tmp42_7";
  const fs::path foreign = dir / "notes.tmp";
  const fs::path lookalike = dir / "photo.tmpx_1";
  for (const auto& p : {stale, young, foreign, lookalike}) write_text(p, "x");
  age(stale, 120);
  age(foreign, 120);
  age(lookalike, 120);
  EXPECT_TRUE(is_own_temporary_name("IMG_0013.jpg.tmp12_0"));
  EXPECT_FALSE(is_own_temporary_name(".tmp12_0"));
  EXPECT_FALSE(is_own_temporary_name("IMG_0013_1.jpg"));

  write_json_file_atomic(dir / "calculated_order.json", Json::object(), 2);
  EXPECT_FALSE(fs::exists(stale));   // killed inside a write long ago
  EXPECT_TRUE(fs::exists(young));    // may be a write in progress
  EXPECT_TRUE(fs::exists(foreign));  // not ours
  EXPECT_TRUE(fs::exists(lookalike));
  EXPECT_TRUE(fs::exists(dir / "calculated_order.json"));
}

std::string encoded(const char* ext, int w, int h) {
  std::vector<uchar> buf;
  EXPECT_TRUE(cv::imencode(ext, cv::Mat(h, w, CV_8UC3, cv::Scalar(10, 20, 30)), buf)) << ext;
  return std::string(buf.begin(), buf.end());
}

TEST(ImageHeader, sizes_from_every_format_header) {
  for (const char* ext : {".png", ".jpg", ".bmp", ".webp", ".tiff", ".ppm"}) {
    SCOPED_TRACE(ext);
    const auto dims = read_image_dimensions(encoded(ext, 37, 23));
    ASSERT_TRUE(dims);
    EXPECT_EQ(dims->width, 37u);
    EXPECT_EQ(dims->height, 23u);
  }
  // Cut short or unknown: no size, so nothing is decoded.
  EXPECT_FALSE(read_image_dimensions(encoded(".png", 5, 5).substr(0, 20)));
  EXPECT_FALSE(read_image_dimensions(encoded(".jpg", 5, 5).substr(0, 8)));
  EXPECT_FALSE(read_image_dimensions("hello world"));
  // Found by fuzzing: headers the two decoders read differently are no size
  // (OpenCV read "3#5" as 3 and then 5 rows; Qt as 3 and a comment).
  EXPECT_FALSE(read_image_dimensions("P5\n3#5\n# c\n7 255\n"));
  EXPECT_FALSE(read_image_dimensions("P5\n# a\r9 9\n3 2\n255\n"));
  EXPECT_FALSE(read_image_dimensions("P5#\n3 2\n255\n"));  // OpenCV would hand it to GDAL
  // Found by fuzzing: a TIFF naming its width twice (libtiff takes the first) has no size.
  const auto tiff = [](const std::vector<std::pair<int, int>>& tags) {
    std::string t("II*\0\x08\0\0\0", 8);
    t += static_cast<char>(tags.size());
    t += '\0';
    for (const auto& [tag, value] : tags) {
      t += {static_cast<char>(tag & 0xFF), static_cast<char>(tag >> 8), '\x03', '\0', '\x01', '\0', '\0', '\0',
            static_cast<char>(value), '\0', '\0', '\0'};
    }
    return t;
  };
  EXPECT_FALSE(read_image_dimensions(tiff({{256, 3}, {257, 2}, {256, 1}})));
  EXPECT_EQ(read_image_dimensions(tiff({{256, 3}, {257, 2}}))->width, 3u);
  EXPECT_FALSE(decoded_by_opencv_itself("gif"));
  EXPECT_FALSE(decoded_by_opencv_itself("webp"));
  EXPECT_TRUE(decoded_by_opencv_itself("jpeg"));
  const auto pnm = read_image_dimensions("P5\n# made by hand\n3 2\n255\n......");
  ASSERT_TRUE(pnm);
  EXPECT_EQ(pnm->width * 10 + pnm->height, 32u);
  EXPECT_FALSE(read_image_dimensions(""));
}

TEST(ImageHeader, pixel_limit) {
  EXPECT_EQ(check_image_pixels(ImageDimensions{30000, 30000, "png"}), "image_too_large");
  EXPECT_EQ(check_image_pixels(ImageDimensions{16320, 12240, "jpeg"}), "");  // a 200 MP phone photo
  EXPECT_EQ(check_image_pixels(ImageDimensions{100, 100, "png"}, 0.005), "image_too_large");
  EXPECT_EQ(check_image_pixels(std::nullopt), "image_size_unknown");
}

}  // namespace
}  // namespace pixmerel
