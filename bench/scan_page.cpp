// Times scan_page on a 300-dpi half-sheet JPEG and on a 12-MP phone-photo JPEG
// next to plain cv::imread of the same files, on pages that cannot be read (the
// same sheet without its table or without its ruling, and the photo blurred
// past reading), on an uncut page of two orders, and pixmerel-cli scan --jobs
// on a batch of 200 pages (pages per minute).
//
// usage: bench_scan_page [--benchmark_filter=...]   (set PIXMEREL_BATCH_PAGES to change 200;
//        PIXMEREL_BENCH_KEEP=DIR to keep a copy of the pages)
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <thread>

#include "common/json_file.h"
#include "support/scan_simulation.h"
#include "support/sheet_filler.h"
#include "support/sheet_fixtures.h"
#include "support/temp_dir.h"
#include "worker/recognition/adaptive_threshold_strips.h"
#include "worker/recognition/page_location.h"
#include "worker/recognition/page_scan.h"

using namespace pixmerel;
namespace fs = std::filesystem;

namespace {

// One drawn half sheet is the source of every page here: it is filled with marks once, and the
// scans, photos and damaged pages are made from it or from clones of it and written as JPEG files.
// The benchmarks reach those files through fixture(), which builds them once. The scan_page
// benchmarks decode their page before the timed loop, so they measure recognition alone, while the
// imread and load_image ones decode inside it. A page that is read when it should not be, or the
// other way round, marks its benchmark as failed. main has to create the Qt application first,
// then the pages, and only then start the timing.
struct Fixture {
  testing::TempDir dir;
  fs::path half_jpg, photo_jpg;
  // Unreadable: the half without its table (scanned and photographed), the photo
  // blurred as by a shaking hand.
  fs::path no_table_jpg, no_table_photo_jpg, blurred_photo_jpg;
  // The half with its anchor squares but without the table's ruling, scanned.
  fs::path no_ruling_jpg;
  // An uncut A4 page of two orders, scanned at 300 dpi.
  fs::path uncut_jpg;
  Json tmpl;
  // Stays empty until BM_cli_batch first runs; once filled, tpl.json has been written beside the
  // pages too.
  std::vector<fs::path> batch;

  Fixture() {
    tmpl = read_json_object_file(testing::source_dir() / "resources/profiles/default/order_sheet_template.json");
    cv::Mat half = testing::draw_order_half({.start_frame = 120});
    // A fixed seed draws the same marks in each run, so timings of two runs compare. The plan and
    // the filling take numbers from this one generator in turn, so an extra draw between them
    // would change the page.
    std::mt19937 rng(3);
    const testing::FillPlan plan = testing::random_fill_plan(7, 6, rng, 0.3);
    const auto t = testing::half_table_layout();
    testing::apply_fill_plan(
        half, plan,
        [&](int r, int c, int k) {
          // Turns a table cell and a box index into pixels of the half. cv::Rect leaves out its
          // right and bottom edge, so the extra 1 takes in the closing line: x 10 and w 20 give
          // columns 10 to 30.
          const auto cb = sheets::copy_box_geometry(t.column_left(c), t.row_top(r), t.column_width, t.row_height);
          const auto& b = cb.boxes[static_cast<size_t>(k)];
          return cv::Rect(b.x, b.y, b.w + 1, b.h + 1);
        },
        rng);
    testing::ScanOptions so;
    so.rotation_deg = 1.2;
    so.jpeg_quality = 0;
    const cv::Mat scanned = testing::simulate_flatbed_scan(half, so).image;
    half_jpg = dir / "half_300dpi.jpg";
    cv::imwrite(half_jpg.string(), scanned, {cv::IMWRITE_JPEG_QUALITY, 90});
    testing::PhotoOptions po;
    // 3000 x 4000 is 12 million pixels, the 12 MP of the file name.
    po.width = 3000;
    po.height = 4000;
    po.paper_fill = 0.9;
    po.perspective = 0.06;
    po.curl_px = 10;
    po.jpeg_quality = 0;
    photo_jpg = dir / "photo_12mp.jpg";
    // Kept in memory because the blurred page is made from this same picture, so the two differ by
    // the blur and not by the simulated camera.
    const cv::Mat photo = testing::simulate_phone_photo(half, po).image;
    cv::imwrite(photo_jpg.string(), photo, {cv::IMWRITE_JPEG_QUALITY, 90});

    // Copying a cv::Mat shares its pixels. Without clone() the white rectangle would also wipe the
    // table from half, which the pages below still need.
    cv::Mat no_table = half.clone();
    // Clears the full width from 40 px above the table to 40 px below it: table_y 500 and table_h
    // 800 whiten rows 460 to 1339.
    cv::rectangle(no_table, cv::Rect(0, t.table_y - 40, no_table.cols, t.table_h + 80), cv::Scalar::all(255),
                  cv::FILLED);
    no_table_jpg = dir / "no_table_300dpi.jpg";
    cv::imwrite(no_table_jpg.string(), testing::simulate_flatbed_scan(no_table, so).image,
                {cv::IMWRITE_JPEG_QUALITY, 90});
    no_table_photo_jpg = dir / "no_table_photo_12mp.jpg";
    cv::imwrite(no_table_photo_jpg.string(), testing::simulate_phone_photo(no_table, po).image,
                {cv::IMWRITE_JPEG_QUALITY, 90});
    cv::Mat no_ruling = half.clone();
    // Reaches just 4 px past the table on each side, so what stands farther out stays. The 9 is 4
    // + 4 plus 1 for the closing line: table_x 100 and table_w 600 whiten columns 96 to 704.
    cv::rectangle(no_ruling, cv::Rect(t.table_x - 4, t.table_y - 4, t.table_w + 9, t.table_h + 9), cv::Scalar::all(255),
                  cv::FILLED);
    no_ruling_jpg = dir / "no_ruling_300dpi.jpg";
    cv::imwrite(no_ruling_jpg.string(), testing::simulate_flatbed_scan(no_ruling, so).image,
                {cv::IMWRITE_JPEG_QUALITY, 90});
    cv::Mat uncut = testing::draw_sheet_page({{.start_frame = 120}, {.start_frame = 126, .order_code = "002"}});
    // Puts the filled half over the first order, drawn empty a line above; the second order stays
    // as drawn. The rectangle must fit inside the page, or OpenCV throws.
    half(cv::Rect(0, 0, half.cols, half.rows)).copyTo(uncut(cv::Rect(0, 0, half.cols, half.rows)));
    uncut_jpg = dir / "uncut_300dpi.jpg";
    cv::imwrite(uncut_jpg.string(), testing::simulate_flatbed_scan(uncut, so).image, {cv::IMWRITE_JPEG_QUALITY, 90});
    cv::Mat blurred;
    // With an empty kernel size OpenCV works the size out from the sigma, 14 px here.
    cv::GaussianBlur(photo, blurred, cv::Size(), 14.0);
    blurred_photo_jpg = dir / "blurred_photo_12mp.jpg";
    cv::imwrite(blurred_photo_jpg.string(), blurred, {cv::IMWRITE_JPEG_QUALITY, 90});
  }
};

// The static is built on the first call and shared from then on. A first call from inside a
// benchmark would count the drawing as measured time. The reference is not const because
// BM_cli_batch fills the batch later.
Fixture& fixture() {
  static Fixture f;
  return f;
}

// `readable` is the outcome the page must have. Checking it in each pass keeps a page that fails
// early from being reported as a fast successful scan.
void scan_file(benchmark::State& state, const fs::path& file, bool readable = true) {
  const cv::Mat img = cv::imread(file.string());
  for (auto _ : state) {
    const PageResult r = recognition::scan_page(img, 0, fixture().tmpl, fixture().tmpl["scan"]);
    if (r.recognized != readable) state.SkipWithError(readable ? "page not recognised" : "page recognised");
    benchmark::DoNotOptimize(r.marks.size());
  }
}

void BM_imread_half_sheet(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(cv::imread(fixture().half_jpg.string()).data);
}
void BM_load_image_half_sheet(benchmark::State& state) {
  // Reads the same file as BM_imread_half_sheet, so the gap between the two is what load_image
  // costs beyond a plain imread.
  for (auto _ : state) benchmark::DoNotOptimize(recognition::load_image(fixture().half_jpg)->data);
}
void BM_scan_page_half_sheet(benchmark::State& state) { scan_file(state, fixture().half_jpg); }
void BM_imread_photo_12mp(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(cv::imread(fixture().photo_jpg.string()).data);
}
void BM_scan_page_photo_12mp(benchmark::State& state) { scan_file(state, fixture().photo_jpg); }
// Both orders of the uncut page.
void BM_scan_page_orders_uncut_page(benchmark::State& state) {
  const cv::Mat img = cv::imread(fixture().uncut_jpg.string());
  for (auto _ : state) {
    const auto r = recognition::scan_page_orders(img, 0, fixture().tmpl, fixture().tmpl["scan"]);
    // The size is tested first, so r[0] and r[1] are touched only when both exist.
    if (r.size() != 2 || !r[0].recognized || !r[1].recognized) state.SkipWithError("not both orders read");
    benchmark::DoNotOptimize(r.size());
  }
}
void BM_scan_page_unread_half_sheet(benchmark::State& state) { scan_file(state, fixture().no_table_jpg, false); }
void BM_scan_page_unread_no_ruling_half_sheet(benchmark::State& state) {
  scan_file(state, fixture().no_ruling_jpg, false);
}
void BM_scan_page_unread_photo_12mp(benchmark::State& state) { scan_file(state, fixture().no_table_photo_jpg, false); }
void BM_scan_page_unread_blurred_photo_12mp(benchmark::State& state) {
  scan_file(state, fixture().blurred_photo_jpg, false);
}

// The Gaussian adaptive threshold of the marker search (block 31) on the grey
// half sheet: OpenCV's whole-image call and the strip-wise one.
void BM_adaptive_threshold(benchmark::State& state) {
  // Both images live outside the loop: the decoding is not timed, and the output buffer can be
  // reused from one pass to the next.
  cv::Mat grey = cv::imread(fixture().half_jpg.string(), cv::IMREAD_GRAYSCALE), bin;
  for (auto _ : state) {
    // The argument picks the variant, 0 for OpenCV's call and 1 for the strips; the other
    // parameters must stay equal for a fair comparison. With an offset of 10 and the inverted
    // mode, a local mean of 200 turns grey 190 and darker into 255, and the rest into 0.
    if (state.range(0)) {
      recognition::adaptive_threshold_strips(grey, bin, 255, cv::ADAPTIVE_THRESH_GAUSSIAN_C, cv::THRESH_BINARY_INV, 31,
                                             10);
    } else {
      cv::adaptiveThreshold(grey, bin, 255, cv::ADAPTIVE_THRESH_GAUSSIAN_C, cv::THRESH_BINARY_INV, 31, 10);
    }
    benchmark::DoNotOptimize(bin.data);
  }
}

// pixmerel-cli scan --jobs N over a batch of scanned pages.
void BM_cli_batch(benchmark::State& state) {
  // The rate below is worked out from this number, so it has to match the count of files in the
  // batch.
  const int pages = std::getenv("PIXMEREL_BATCH_PAGES") ? std::atoi(std::getenv("PIXMEREL_BATCH_PAGES")) : 200;
  Fixture& f = fixture();
  // The library may call this function more than once, for instance with repetitions; the files
  // are then made only the first time.
  if (f.batch.empty()) {
    for (int i = 0; i < pages; ++i) {
      const fs::path p = f.dir / ("batch_" + std::to_string(i) + ".jpg");
      fs::copy_file(f.half_jpg, p, fs::copy_options::overwrite_existing);
      f.batch.push_back(p);
    }
    write_json_file_atomic(f.dir / "tpl.json", f.tmpl, 4);
  }
  // The single quotes keep a path with spaces in one piece for the shell. The data directory lies
  // in the temporary folder, apart from a user's own data.
  std::string cmd = "'" + (testing::binary_dir() / "pixmerel-cli").string() + "' --data-dir '" +
                    (f.dir / "data").string() + "' scan --template '" + (f.dir / "tpl.json").string() + "' --jobs " +
                    std::to_string(state.range(0));
  for (const auto& p : f.batch) cmd += " '" + p.string() + "'";
  // Dropping the output keeps terminal printing out of the measured time.
  cmd += " > /dev/null 2>&1";
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("pixmerel-cli scan failed");
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // A plain counter, shown as it stands and overwritten by each pass: 200 pages in 50 s give
    // 240.
    state.counters["pages_per_minute"] = pages / s * 60.0;
  }
}

}  // namespace

BENCHMARK(BM_imread_half_sheet)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_load_image_half_sheet)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_scan_page_half_sheet)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_imread_photo_12mp)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_scan_page_photo_12mp)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_scan_page_orders_uncut_page)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_scan_page_unread_half_sheet)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_scan_page_unread_no_ruling_half_sheet)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_scan_page_unread_photo_12mp)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_scan_page_unread_blurred_photo_12mp)->Unit(benchmark::kMillisecond);
// Registers two runs, listed as strips:0 and strips:1.
BENCHMARK(BM_adaptive_threshold)->ArgName("strips")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
// hardware_concurrency may return 0 when the count is unknown, hence at least one job. One pass
// already covers the whole batch, so the library is kept from repeating it to fill its minimum
// time.
BENCHMARK(BM_cli_batch)
    ->Arg(static_cast<int>(std::max(1u, std::thread::hardware_concurrency())))
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  // Qt reads this when the application object is built, so it must be set before; the offscreen
  // platform needs no display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  fixture();  // build the pages before any timing
  // PIXMEREL_BENCH_KEEP=DIR keeps a copy of the pages for profiling by hand.
  if (const char* keep = std::getenv("PIXMEREL_BENCH_KEEP")) {
    fs::create_directories(keep);
    for (const fs::path& p : {fixture().half_jpg, fixture().photo_jpg, fixture().uncut_jpg, fixture().no_table_jpg,
                              fixture().no_ruling_jpg, fixture().no_table_photo_jpg, fixture().blurred_photo_jpg}) {
      fs::copy_file(p, fs::path(keep) / p.filename(), fs::copy_options::overwrite_existing);
    }
  }
  // Comes after the Qt application, which has by then taken its own options out of argc and argv.
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
