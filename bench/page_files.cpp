// The same 200 half-sheet scans as 200 JPEG files, as one PDF of JPEG pages (as
// a document feeder writes it) and as one multi-page TIFF (JPEG-compressed),
// each read by pixmerel-cli scan on all cores: wall time, peak memory of the
// process, and whether the readings agree page for page. Run it on an idle
// machine: other work on the cores shows as noise in the ratios.
//
// usage: bench_page_files [PAGES]   (default 200; PIXMEREL_BENCH_KEEP=DIR keeps the files)
#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QGuiApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <random>
#include <sstream>
#include <thread>

#include "common/json_file.h"
#include "support/multi_page_files.h"
#include "support/scan_simulation.h"
#include "support/sheet_filler.h"
#include "support/sheet_fixtures.h"
#include "support/temp_dir.h"

using namespace pixmerel;
namespace fs = std::filesystem;

namespace {

struct Run {
  double seconds = 0;
  long peak_kib = 0;
  int status = -1;
  std::vector<std::string> readings;  // per order: the marks, without file and page
};

// This process's resident memory now, KiB.
long resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string key;
  long value = 0;
  while (status >> key) {
    if (key == "VmRSS:" && status >> value) return value;
    status.ignore(4096, '\n');
  }
  return 0;
}

// fork and exec rather than a spawn that shares this process's memory until the
// exec: the child's peak then starts from this process's current resident
// memory (reported as the floor), not from its peak.
Run run_cli(const std::vector<std::string>& args, const fs::path& out) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  Run r;
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid < 0) return r;
  if (pid == 0) {
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int null = ::open("/dev/null", O_WRONLY);
    if (fd < 0 || null < 0) _exit(127);
    dup2(fd, 1);
    dup2(null, 2);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  r.peak_kib = usage.ru_maxrss;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] != '{') continue;
    // What the order says: read or not, its frames and every count; the
    // densities differ with each form's JPEG coding.
    const Json j = Json::parse(line);
    std::string reading = j.value("recognized", false) ? "read" : "unread";
    reading += " " + std::to_string(j.value("start_frame", 0));
    for (const Json& m : j.value("marks", Json::array()))
      if (m.value("copies", 0) > 0)
        reading += " " + std::to_string(m.value("row", 0)) + "," + std::to_string(m.value("col", 0)) + "=" +
                   std::to_string(m.value("copies", 0));
    r.readings.push_back(reading);
  }
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  const int pages = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  testing::TempDir dir;
  const Json tmpl =
      read_json_object_file(testing::source_dir() / "resources/profiles/default/order_sheet_template.json");
  write_json_file_atomic(dir / "tpl.json", tmpl, 4);

  // Twenty distinct filled and scanned halves, each used ten times (as many
  // families' sheets look alike), so the files are not one image repeated.
  std::vector<cv::Mat> scans;
  std::mt19937 rng(11);
  const auto t = testing::half_table_layout();
  for (int k = 0; k < std::min(pages, 20); ++k) {
    cv::Mat half = testing::draw_order_half({.start_frame = 100 + 6 * k});
    const testing::FillPlan plan = testing::random_fill_plan(7, 6, rng, 0.3);
    testing::apply_fill_plan(
        half, plan,
        [&](int r, int c, int box) {
          const auto cb = sheets::copy_box_geometry(t.column_left(c), t.row_top(r), t.column_width, t.row_height);
          const auto& b = cb.boxes[static_cast<size_t>(box)];
          return cv::Rect(b.x, b.y, b.w + 1, b.h + 1);
        },
        rng);
    testing::ScanOptions so;
    so.seed = static_cast<std::uint32_t>(k + 1);
    so.rotation_deg = (k % 5 - 2) * 0.6;
    so.jpeg_quality = 0;
    scans.push_back(testing::simulate_flatbed_scan(half, so).image);
  }
  std::vector<std::string> jpeg_args;
  std::vector<testing::PdfImagePage> pdf_pages;
  std::vector<testing::TiffPage> tiff_pages;
  for (int i = 0; i < pages; ++i) {
    const cv::Mat& img = scans[static_cast<std::size_t>(i) % scans.size()];
    const fs::path p = dir / ("scan_" + std::to_string(1000 + i) + ".jpg");
    cv::imwrite(p.string(), img, {cv::IMWRITE_JPEG_QUALITY, 90});
    jpeg_args.push_back(p.string());
    pdf_pages.push_back({img, 300.0});
    tiff_pages.push_back({img, testing::TiffPageKind::jpeg_rgb});
  }
  testing::write_bytes(dir / "feeder.pdf", testing::pdf_of_image_pages(pdf_pages, {.jpeg_quality = 90}));
  testing::write_tiff_pages(dir / "feeder.tif", tiff_pages);
  // The child's peak memory starts from this process's own (the spawn shares
  // it until the exec), so the pages are let go of first.
  pdf_pages = {};
  tiff_pages = {};
  scans = {};
  malloc_trim(0);
  if (const char* keep = std::getenv("PIXMEREL_BENCH_KEEP")) {
    fs::create_directories(keep);
    for (const auto& e : fs::directory_iterator(dir.path()))
      fs::copy_file(e.path(), fs::path(keep) / e.path().filename(), fs::copy_options::overwrite_existing);
  }

  const std::string cli = (testing::binary_dir() / "pixmerel-cli").string();
  const int jobs = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  const std::vector<std::string> base = {cli,      "--data-dir",        (dir / "data").string(),
                                         "scan",   "--template",        (dir / "tpl.json").string(),
                                         "--jobs", std::to_string(jobs)};
  struct Form {
    const char* name;
    std::vector<std::string> files;
  } forms[] = {{"jpeg files", jpeg_args},
               {"pdf (jpeg pages)", {(dir / "feeder.pdf").string()}},
               {"tiff (jpeg pages)", {(dir / "feeder.tif").string()}}};
  std::printf("%d half-sheet scans, %d jobs; peak memory includes a floor of %.1f MiB\n", pages, jobs,
              resident_kib() / 1024.0);
  std::printf("%-20s %9s %9s %11s %9s %9s %s\n", "form", "seconds", "x jpeg", "peak MiB", "x jpeg", "pages/min",
              "readings");
  Run reference;
  for (const Form& f : forms) {
    std::vector<std::string> args = base;
    args.insert(args.end(), f.files.begin(), f.files.end());
    const Run r = run_cli(args, dir / "out.jsonl");
    if (reference.readings.empty()) reference = r;
    const bool same = r.readings == reference.readings;
    std::printf("%-20s %9.2f %9.2f %11.1f %9.2f %9.0f %s (exit %d, %zu orders)\n", f.name, r.seconds,
                r.seconds / reference.seconds, r.peak_kib / 1024.0,
                static_cast<double>(r.peak_kib) / static_cast<double>(reference.peak_kib), pages / r.seconds * 60.0,
                same ? "same as jpeg" : "DIFFER", r.status, r.readings.size());
  }
  return 0;
}
