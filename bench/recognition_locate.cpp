// Timing of the page-location steps one by one: on a 300-dpi half-sheet scan
// (about 1300 x 3600) and on a 12-MP phone photo of a whole sheet (3000 x 4000).
#include <benchmark/benchmark.h>

#include <opencv2/imgcodecs.hpp>

#include "support/recognition_pages.h"
#include "support/scan_simulation.h"
#include "worker/recognition/page_location.h"
#include "worker/recognition/sheet_rectification.h"
#include "worker/recognition/table_markers.h"

namespace {

using namespace pixmerel;
using namespace pixmerel::recognition;

// Drawn on first use and kept for the process, so a run filtered to other benchmarks does not pay
// for it. The fixed seed and distortion settings keep the input the same between benchmarks.
const cv::Mat& half_scan() {
  static const cv::Mat image = [] {
    testing::ScanOptions o;
    o.seed = 3;
    o.rotation_deg = 1.2;
    o.perspective = 0.004;
    return testing::simulate_flatbed_scan(testing::draw_test_half().image, o).image;
  }();
  return image;
}

// Kept in the same way as the half scan; 3000 x 4000 gives the 12 million pixels.
const cv::Mat& photo_12mp() {
  static const cv::Mat image = [] {
    testing::PhotoOptions o;
    o.seed = 4;
    o.width = 3000;
    o.height = 4000;
    o.curl_px = 30;
    return testing::simulate_phone_photo(testing::draw_test_a4_page(), o).image;
  }();
  return image;
}

// Maps a benchmark argument to its input: 0 is the scan, any other value the photo.
const cv::Mat& image_for(int which) { return which == 0 ? half_scan() : photo_12mp(); }

// Shared by the normalising benchmarks, so both warp to the same output size.
const Json kTemplate = {{"normalized_width", 1200}, {"normalized_height", 600}};

void BM_LoadImageJpeg(benchmark::State& state) {
  // The file is encoded once, before the loop; the loop then measures reading and decoding only.
  // It always holds the half scan, so there is no argument here.
  static const std::filesystem::path path = [] {
    const auto p = std::filesystem::temp_directory_path() / "pixmerel_bench_locate.jpg";
    cv::imwrite(p.string(), half_scan(), {cv::IMWRITE_JPEG_QUALITY, 90});
    return p;
  }();
  for (auto _ : state) benchmark::DoNotOptimize(load_image(path));
}
BENCHMARK(BM_LoadImageJpeg)->Unit(benchmark::kMillisecond);

void BM_Markers(benchmark::State& state) {
  // Fetching the image before the loop keeps its generation out of the result, here and in the
  // benchmarks below.
  const cv::Mat& img = image_for(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(detect_table_corners_by_markers(img, Json::object()));
}
BENCHMARK(BM_Markers)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_AutoDetectRoi(benchmark::State& state) {
  const cv::Mat& img = image_for(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(auto_detect_table_roi(img, Json::object()));
}
BENCHMARK(BM_AutoDetectRoi)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_NormalizeFromRoi(benchmark::State& state) {
  const cv::Mat& img = image_for(static_cast<int>(state.range(0)));
  // Detection runs once, untimed. If it finds nothing, a full-width band starting at half height
  // is used, so there is still a region to normalise: on the photo, x 0, y 2000, 3000 wide and
  // 1000 high.
  const auto roi =
      auto_detect_table_roi(img, Json::object()).value_or(RoiRect{0, img.rows / 2, img.cols, img.rows / 4});
  for (auto _ : state) benchmark::DoNotOptimize(normalize_page_from_roi(img, roi, kTemplate, Json::object()));
}
BENCHMARK(BM_NormalizeFromRoi)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_NormalizeFromPoints(benchmark::State& state) {
  const cv::Mat& img = image_for(static_cast<int>(state.range(0)));
  // The corners run clockwise from the top left and are computed from the image size, so no
  // detection is involved. On the photo they are (40, 1800), (2960, 1800), (2960, 2400) and (40,
  // 2400).
  const PointList quad = {{40, img.rows * 0.45},
                          {img.cols - 40.0, img.rows * 0.45},
                          {img.cols - 40.0, img.rows * 0.6},
                          {40, img.rows * 0.6}};
  for (auto _ : state) benchmark::DoNotOptimize(normalize_page_from_points(img, quad, kTemplate));
}
BENCHMARK(BM_NormalizeFromPoints)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Takes no argument: it uses the scan alone, and the rotation gets the normalised table rather
// than the full image.
void BM_MicroRotate(benchmark::State& state) {
  const cv::Mat& img = image_for(0);
  const PointList quad = {{40, img.rows * 0.45},
                          {img.cols - 40.0, img.rows * 0.45},
                          {img.cols - 40.0, img.rows * 0.6},
                          {40, img.rows * 0.6}};
  const cv::Mat normalised = normalize_page_from_points(img, quad, kTemplate);
  for (auto _ : state) benchmark::DoNotOptimize(_micro_rotate(normalised, 2.0));
}
BENCHMARK(BM_MicroRotate)->Unit(benchmark::kMillisecond);

void BM_RectifySheet(benchmark::State& state) {
  const cv::Mat& img = image_for(static_cast<int>(state.range(0)));
  // Sheet dewarping is switched on explicitly in a template of its own, since kTemplate has no
  // such section.
  const Json tmpl = {{"sheet_dewarp", {{"enabled", true}}}};
  for (auto _ : state) benchmark::DoNotOptimize(rectify_sheet(img, tmpl, Json::object()));
}
BENCHMARK(BM_RectifySheet)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Measures the cost of the test fixture itself. The page is drawn once outside the loop; seed and
// size keep their defaults, so the result is not the cost of building photo_12mp.
void BM_SimulatePhoto(benchmark::State& state) {
  const cv::Mat page = testing::draw_test_a4_page();
  testing::PhotoOptions o;
  o.curl_px = 20;
  for (auto _ : state) benchmark::DoNotOptimize(testing::simulate_phone_photo(page, o));
}
BENCHMARK(BM_SimulatePhoto)->Unit(benchmark::kMillisecond);

// Drawing is inside the loop here, which gives the part that BM_SimulatePhoto leaves out.
void BM_DrawPage(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(testing::draw_test_a4_page());
}
BENCHMARK(BM_DrawPage)->Unit(benchmark::kMillisecond);

}  // namespace

// Expands to main, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
