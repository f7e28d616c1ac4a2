// Drawing one control-sheet page from large camera photos, one tables-only page,
// and (for comparison) merely decoding the same photos at full size.
// Peak memory: run one benchmark per process (--benchmark_filter) and read the
// "peak_rss_mb" counter.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <QImage>
#include <QImageReader>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <random>

#include "common/json_file.h"
#include "support/sheet_fixtures.h"
#include "worker/sheets/control_sheet.h"
#include "worker/sheets/fonts.h"
#include "worker/sheets/sheet_export.h"
#include "worker/sheets/tables_only_sheet.h"

namespace {

using namespace pixmerel;

// Twelve 24-MP JPEGs (6000 x 4000), written once into the system's temporary
// folder and reused by later runs, so that a run's peak memory is the drawing's.
const std::vector<std::filesystem::path>& large_photos() {
  static std::vector<std::filesystem::path> files = [] {
    const auto dir = std::filesystem::temp_directory_path() / "pixmerel_bench_photos";
    std::filesystem::create_directories(dir);
    std::vector<std::filesystem::path> out;
    std::mt19937 rng(42);
    for (int i = 0; i < 12; ++i) {
      const auto path = dir / ("IMG_" + std::to_string(1001 + i) + ".jpg");
      out.push_back(path);
      if (std::filesystem::exists(path)) continue;
      cv::Mat img(4000, 6000, CV_8UC3);
      for (int y = 0; y < img.rows; ++y) {
        auto* row = img.ptr<cv::Vec3b>(y);
        for (int x = 0; x < img.cols; ++x) {
          row[x] = cv::Vec3b(static_cast<uchar>((x / 24 + i * 20) & 255), static_cast<uchar>((y / 16) & 255),
                             static_cast<uchar>((x + y) / 40 & 255));
        }
      }
      cv::Mat noise(img.size(), CV_8UC3);
      cv::randu(noise, 0, 24);
      img += noise;
      cv::imwrite(path_to_utf8(path), img, {cv::IMWRITE_JPEG_QUALITY, 92});
    }
    return out;
  }();
  return files;
}

double peak_rss_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

sheets::OrderData order_of(int first, int n) {
  sheets::OrderData o;
  o.order_code = "001";
  o.start_frame = 1001 + first;
  o.qr_payload = "bench";
  for (int i = 0; i < n; ++i) {
    const auto& p = large_photos()[static_cast<std::size_t>(first + i)];
    o.photos.push_back({p, path_to_utf8(p.filename()), "", path_to_utf8(p.filename())});
  }
  return o;
}

void BM_PhotoSheetPage(benchmark::State& state) {
  sheets::ensure_gui_application();
  const int n = static_cast<int>(state.range(0));
  const auto settings = testing::fixture_settings();  // 6 frames per order
  // 6 photos: one order (the right half empty); 12 photos: a full page of two orders.
  std::vector<sheets::OrderData> orders = {order_of(0, 6)};
  if (n == 12) orders.push_back(order_of(6, 6));
  const auto out = std::filesystem::temp_directory_path() / "pixmerel_bench_page.jpg";
  for (auto _ : state) {
    const QImage page = sheets::generate_landscape_sheet(orders, "Bench", settings);
    sheets::save_sheet_jpeg(page, out);
  }
  std::filesystem::remove(out);
  state.counters["photos"] = n;
  state.counters["peak_rss_mb"] = peak_rss_mb();
}
BENCHMARK(BM_PhotoSheetPage)->Arg(6)->Arg(12)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FullDecodeOnly(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  large_photos();
  for (auto _ : state) {
    for (int i = 0; i < n; ++i) {
      QImageReader reader(QString::fromStdString(path_to_utf8(large_photos()[static_cast<std::size_t>(i)])));
      reader.setAutoTransform(true);
      QImage img = reader.read();
      benchmark::DoNotOptimize(img.constBits());
    }
  }
  state.counters["photos"] = n;
  state.counters["peak_rss_mb"] = peak_rss_mb();
}
BENCHMARK(BM_FullDecodeOnly)->Arg(6)->Arg(12)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TablesOnlyPage(benchmark::State& state) {
  sheets::ensure_gui_application();
  const sheets::ControlSheetSettings settings;
  const auto tables = sheets::build_tables_only_orders(8, 0, 6, settings);
  const auto out = std::filesystem::temp_directory_path() / "pixmerel_bench_tables.jpg";
  for (auto _ : state) {
    const QImage page = sheets::generate_tables_only_sheet(tables, sheets::TABLES_SHEET_LABEL, settings);
    sheets::save_sheet_jpeg(page, out);
  }
  std::filesystem::remove(out);
  state.counters["peak_rss_mb"] = peak_rss_mb();
}
BENCHMARK(BM_TablesOnlyPage)->Unit(benchmark::kMillisecond)->UseRealTime();

// The fit step alone, from a photo already decoded at 1/8 (750 x 500) into a
// 267 x 364 slot: the Lanczos filter against Qt's smooth (bilinear) scaling.
QImage reduced_photo() {
  QImageReader reader(QString::fromStdString(path_to_utf8(large_photos()[0])));
  reader.setScaledSize(QSize(750, 500));
  return reader.read().convertToFormat(QImage::Format_RGB888);
}

void BM_FitLanczos(benchmark::State& state) {
  const QImage src = reduced_photo();
  for (auto _ : state) {
    const auto fitted = sheets::fit_image_inside(src, 267, 364);
    benchmark::DoNotOptimize(fitted.image.constBits());
  }
}
BENCHMARK(BM_FitLanczos)->Unit(benchmark::kMicrosecond);

void BM_FitQtSmooth(benchmark::State& state) {
  const QImage src = reduced_photo();
  for (auto _ : state) {
    const QImage fitted = src.scaled(267, 178, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    benchmark::DoNotOptimize(fitted.constBits());
  }
}
BENCHMARK(BM_FitQtSmooth)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
