// 500 scanned half sheets added to the sorting window and recognised there in the
// background, next to pixmerel-cli scan --jobs on the same files: wall time, peak
// resident memory of each (each runs as its own process), and the longest pause
// of the window's event loop while it recognises.
//
// usage: bench_sorting_window [--pages N] [--distinct N] [--jobs N] [--keep DIR]
//        (internal: bench_sorting_window --window DIR N JOBS)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/sorting/main_window.h"
#include "app/sorting/page_review.h"
#include "app/sorting/recognition_runner.h"
#include "common/json_file.h"
#include "support/profile_sandbox.h"
#include "support/scan_simulation.h"
#include "support/sheet_filler.h"
#include "support/sheet_fixtures.h"
#include "support/temp_dir.h"
#include "worker/records/recognition_template.h"
#include "worker/records/settings.h"

using namespace pixmerel;
namespace fs = std::filesystem;

namespace {

// Both sides of the comparison read this one template and the same page files. The parent draws a
// few distinct pages, copies them up to the wanted count, then runs the command-line program and
// afterwards this same binary with --window, each as a child that is timed and measured by
// run_child. The window child rebuilds the file list from the folder and the count, and reports
// back through its standard output, which the parent reads from a file once the child has ended.
fs::path template_path() { return testing::source_dir() / "resources/profiles/default/order_sheet_template.json"; }

// The one naming rule for the pages: make_pages writes these names, the command line lists them
// and the window child works them out again, so a change here reaches all three. It does not look
// whether the files exist.
std::vector<std::string> page_files(const fs::path& dir, int pages) {
  std::vector<std::string> out;
  for (int i = 0; i < pages; ++i) out.push_back((dir / ("scan_" + std::to_string(i) + ".jpg")).string());
  return out;
}

// `distinct` filled, scanned halves, copied round-robin to `pages` files.
void make_pages(const fs::path& dir, int pages, int distinct) {
  std::vector<fs::path> originals;
  for (int k = 0; k < distinct; ++k) {
    // One seed per original, so the originals differ from each other yet come out the same in the
    // next run.
    std::mt19937 rng(100 + k);
    // Steps of six give the originals separate start frames: 1, 7, 13 and so on.
    cv::Mat half = testing::draw_order_half({.start_frame = 1 + 6 * k});
    const testing::FillPlan plan = testing::random_fill_plan(7, 6, rng, 0.25);
    const auto t = testing::half_table_layout();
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
    // Spreads the tilt evenly from -1.5 to 1.5 degrees: with 20 originals, k 0 gives -1.5 and k 19
    // gives 1.5. The max avoids a division by zero for a single original, which gets -1.5.
    so.rotation_deg = -1.5 + 3.0 * k / std::max(1, distinct - 1);
    so.jpeg_quality = 0;
    const fs::path p = dir / ("original_" + std::to_string(k) + ".jpg");
    cv::imwrite(p.string(), testing::simulate_flatbed_scan(half, so).image, {cv::IMWRITE_JPEG_QUALITY, 90});
    originals.push_back(p);
  }
  const auto files = page_files(dir, pages);
  // With 20 originals, page 23 is a copy of original 3. `distinct` must be at least 1 for the
  // remainder, which main ensures. Overwriting lets a kept folder be used again.
  for (int i = 0; i < pages; ++i)
    fs::copy_file(originals[static_cast<size_t>(i % distinct)], files[static_cast<size_t>(i)],
                  fs::copy_options::overwrite_existing);
}

struct Run {
  double seconds = 0;
  long peak_rss_mb = 0;
  int exit_code = 0;
};

// Runs `argv` as a child process and reports its wall time and peak RSS.
Run run_child(const std::vector<std::string>& args, const std::string& stdout_file = "/dev/null") {
  // These pointers lead into the strings of `args`, which must stay unchanged until execv has used
  // them. The list has to end with a null pointer.
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // Taken before the fork, so starting the process counts towards its time.
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    // The new program inherits the redirected output. _exit leaves without running the parent's
    // exit handlers or flushing its copied buffers, and 127 stands for a program that could not be
    // started.
    if (std::freopen(stdout_file.c_str(), "w", stdout) == nullptr) _exit(127);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  // Returns the usage of this one child. getrusage with RUSAGE_CHILDREN would give the largest of
  // all children so far, and the first run's peak could hide the second's.
  wait4(pid, &status, 0, &usage);
  Run r;
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // Linux counts ru_maxrss in kilobytes, so 512000 becomes 500 MB.
  r.peak_rss_mb = usage.ru_maxrss / 1024;
  // A child ended by a signal has no exit code and gets -1, which main treats as a failure.
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// The child: a window on a private data root, the pages added at once, the event
// loop run until every page was tried. Prints "recognised N pause_ms P".
int window_child(const fs::path& dir, int pages, int jobs) {
  const auto t0 = std::chrono::steady_clock::now();
  const auto since = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(); };
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // QApplication keeps references to argc and argv, so both are declared before it and outlive it.
  int argc = 1;
  char name[] = "bench_sorting_window";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  // Declared before the window, so it is destroyed after it.
  testing::ProfileSandbox sandbox;
  app::sorting::SortingWindowServices services;
  services.recognition_threads = jobs;
  // Does nothing, so the settings are not stored through this service.
  services.save_settings = [](const AppSettings&) {};
  services.load_template = [](const AppSettings& s) {
    return records::load_template(path_to_utf8(template_path()), s);
  };
  app::sorting::MainWindow window(services);
  window.show();
  // The longest gap between ticks of a 10 ms timer: how long the window froze.
  QElapsedTimer tick;
  qint64 longest = 0;
  double longest_at = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] {
    // restart() gives the milliseconds since the last tick and starts over. The usual gap is about
    // 10; a handler that holds the thread for 80 ms shows up as a gap of about 80.
    const qint64 gap = tick.restart();
    if (gap > longest) {
      longest = gap;
      longest_at = since();
    }
  });
  // Started before the pages are added, so the time add_sheet_paths holds this thread counts as a
  // pause too.
  tick.start();
  timer.start(10);
  const double ready = since();
  window.add_sheet_paths(page_files(dir, pages));
  const double added = since();
  auto& review = window.page_review();
  // Both conditions must end: no background run going on and no page still in the runner. Events
  // have to be processed meanwhile, or the timer above would not tick.
  while (review.background_running() || review.runner().running() > 0)
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  std::printf(
      "recognised %d, longest pause %lld ms at %.2f s (window ready %.2f s, sheets added %.2f s, all read %.2f s)\n",
      window.session().recognized_count(), static_cast<long long>(longest), longest_at, ready, added, since());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Has to come before the option loop, which would take --window and its folder for an unknown
  // option and skip them.
  if (argc == 5 && std::string(argv[1]) == "--window") {
    return window_child(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
  }
  int pages = 500;
  int distinct = 20;
  int jobs = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  std::string keep;
  // Options are read in pairs of name and value. A last name without a value is ignored, and so is
  // an unknown pair.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i];
    if (k == "--pages") pages = std::atoi(argv[i + 1]);
    if (k == "--distinct") distinct = std::atoi(argv[i + 1]);
    if (k == "--jobs") jobs = std::atoi(argv[i + 1]);
    if (k == "--keep") keep = argv[i + 1];
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  testing::TempDir temp;
  const fs::path dir = keep.empty() ? temp.path() : fs::path(keep);
  fs::create_directories(dir);
  {
    QGuiApplication app(argc, argv);  // the sheet drawing needs fonts
    // No more originals than pages, and at least one: 5 pages with 20 distinct make 5. The
    // application object ends with this block, before any child is forked.
    make_pages(dir, pages, std::max(1, std::min(distinct, pages)));
  }
  std::vector<std::string> cli = {(testing::binary_dir() / "pixmerel-cli").string(),
                                  "--data-dir",
                                  (dir / "cli_data").string(),
                                  "scan",
                                  "--template",
                                  template_path().string(),
                                  "--jobs",
                                  std::to_string(jobs)};
  // Each path is an argument of its own and no shell is involved, so nothing needs quoting.
  for (const auto& f : page_files(dir, pages)) cli.push_back(f);
  const Run c = run_child(cli);
  const std::string window_out = (dir / "window_out.txt").string();
  // Starts only when the first child has ended, so the two do not compete for the processor.
  // /proc/self/exe names the running binary whatever the working directory, as execv does not
  // search PATH.
  const Run w = run_child({fs::read_symlink("/proc/self/exe").string(), "--window", dir.string(), std::to_string(pages),
                           std::to_string(jobs)},
                          window_out);
  const std::string out = testing::read_text(window_out);
  std::printf("pages %d, distinct scans %d, jobs %d\n", pages, distinct, jobs);
  std::printf("pixmerel-cli scan --jobs %d: %.1f s, peak RSS %ld MB (exit %d)\n", jobs, c.seconds, c.peak_rss_mb,
              c.exit_code);
  // No line break at the end, because the child's line brings its own.
  std::printf("sorting window:            %.1f s, peak RSS %ld MB (exit %d) %s", w.seconds, w.peak_rss_mb, w.exit_code,
              out.c_str());
  // Above 1 the window is the slower one: 66 s against 60 s prints 1.10.
  std::printf("window / cli time: %.2f\n", c.seconds > 0 ? w.seconds / c.seconds : 0.0);
  return c.exit_code == 0 && w.exit_code == 0 ? 0 : 1;
}
