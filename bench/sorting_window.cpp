// 500 scanned half sheets added to the sorting window and recognised there in the
// background, next to pixmerel-cli scan --jobs on the same files: wall time, peak
// resident memory of each (each runs as its own process), and the longest pause
// of the window's event loop while it recognises.
//
// Then, on the read pages with the review tab open, the GUI-thread time of the
// operator's actions (worst of --tries each): opening the review tab, changing
// page, typing a letter of the child's name, a correction, applying typed copies.
//
// usage: bench_sorting_window [--pages N] [--distinct N] [--jobs N] [--keep DIR] [--tries N] [--skip-cli 1]
//        (internal: bench_sorting_window --window DIR N JOBS TRIES)
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QTabWidget>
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

#include "app/app_services.h"
#include "app/memory_release.h"
#include "app/sorting/main_window.h"
#include "app/sorting/output_dialogs.h"
#include "app/sorting/page_review.h"
#include "app/sorting/recognition_runner.h"
#include "app/sorting/review_controls.h"
#include "app/sorting/review_rows.h"
#include "app/sorting/review_tab.h"
#include "app/sorting/sheets_tab.h"
#include "app/sorting/sorting_dialogs.h"
#include "app/sorting/sorting_window_parts.h"
#include "application/services/sorting_workflow_service.h"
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

// Answers every prompt at once (Yes to questions), so no box waits for a click.
struct SilentPrompter : app::Prompter {
  void information(QWidget*, const QString&, const QString&) override {}
  void warning(QWidget*, const QString&, const QString&) override {}
  bool question(QWidget*, const QString&, const QString&) override { return true; }
  void open_local_file(const QString&) override {}
};

struct SilentOutputDialogs : app::sorting::OutputDialogs {
  void critical(QWidget*, const QString&, const QString&) override {}
  std::optional<int> get_int(QWidget*, const QString&, const QString&, int, int, int) override { return {}; }
  QString save_file_name(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
  int choose(QWidget*, const QString&, const QString&, const QStringList&, int reject) override { return reject; }
};

struct SilentSortingDialogs : app::sorting::SortingDialogs {
  QStringList open_files(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
  QString choose_folder(QWidget*, const QString&, const QString&) override { return {}; }
  void critical(QWidget*, const QString&, const QString&) override {}
  int choose(QWidget*, const QString&, const QString&, const QStringList&, int reject) override { return reject; }
};

// CPU time of the calling thread, in milliseconds.
double thread_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

struct Took {
  double wall = 0;  // ms on the clock: what the operator waits, other load included
  double cpu = 0;   // ms of the GUI thread's own work
};

// GUI-thread time of one action: the call and every event it left behind
// (layouts, repaints, deferred refreshes).
template <class F>
Took gui_ms(F&& action) {
  QElapsedTimer t;
  t.start();
  const double cpu0 = thread_cpu_ms();
  action();
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  return {static_cast<double>(t.nsecsElapsed()) / 1e6, thread_cpu_ms() - cpu0};
}

struct Worst {
  const char* name;
  double ms = 0;
  double cpu = 0;
  int tries = 0;
  void add(Took v) {
    ms = std::max(ms, v.wall);
    cpu = std::max(cpu, v.cpu);
    ++tries;
  }
  void print() const {
    std::printf("  %-34s worst %7.1f ms (GUI thread CPU %6.1f ms) over %d\n", name, ms, cpu, tries);
    std::fflush(stdout);
  }
};

// The child: a window on a private data root with the review tab open, the pages
// added at once and read in the background, then the operator's actions on the
// read pages. Prints the figures.
int window_child(const fs::path& dir, int pages, int jobs, int tries) {
  const auto t0 = std::chrono::steady_clock::now();
  const auto since = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(); };
  qputenv("QT_QPA_PLATFORM", "offscreen");
  int argc = 1;
  char name[] = "bench_sorting_window";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  testing::ProfileSandbox sandbox;
  app::sorting::SortingWindowServices services;
  services.recognition_threads = jobs;
  services.prompter = std::make_shared<SilentPrompter>();
  services.dialogs = std::make_shared<SilentSortingDialogs>();
  services.save_settings = [](const AppSettings&) {};
  services.load_template = [](const AppSettings& s) {
    return records::load_template(path_to_utf8(template_path()), s);
  };
  app::sorting::SortingServices outputs;
  outputs.dialogs = std::make_shared<SilentOutputDialogs>();
  const long before_mb = app::resident_memory_mb();
  auto window_owner =
      std::make_unique<app::sorting::MainWindow>(services, app::sorting::make_sorting_window_parts(outputs));
  app::sorting::MainWindow& window = *window_owner;
  window.resize(1280, 680);
  window.show();
  window.tabs()->setCurrentWidget(window.review_tab());
  // The longest gap between ticks of a 10 ms timer: how long the window froze.
  QElapsedTimer tick;
  qint64 longest = 0;
  double longest_at = 0;
  QTimer timer;
  // And the most GUI-thread CPU time spent between two ticks: its own work in a pause.
  double tick_cpu = thread_cpu_ms(), longest_cpu = 0;
  QObject::connect(&timer, &QTimer::timeout, [&] {
    const qint64 gap = tick.restart();
    const double cpu = thread_cpu_ms();
    longest_cpu = std::max(longest_cpu, cpu - tick_cpu);
    tick_cpu = cpu;
    if (gap > longest) {
      longest = gap;
      longest_at = since();
    }
  });
  tick.start();
  timer.start(10);
  const double ready = since();
  QElapsedTimer adding;
  adding.start();
  window.add_sheet_paths(page_files(dir, pages));
  QCoreApplication::processEvents();  // the list and the first page painted
  const double add_ms = static_cast<double>(adding.nsecsElapsed()) / 1e6;
  const double added = since();
  // From here on the pauses are the background results arriving.
  longest = 0;
  longest_cpu = 0;
  tick.restart();
  tick_cpu = thread_cpu_ms();
  auto& review = window.page_review();
  while (review.background_running() || review.runner().running() > 0)
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  const double read = since();
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  timer.stop();
  std::printf(
      "recognised %d; with the review tab open, longest pause %lld ms at %.2f s (window ready %.2f s, sheets added "
      "%.2f s, all read %.2f s)\n",
      window.session().recognized_count(), static_cast<long long>(longest), longest_at, ready, added, read);
  std::fflush(stdout);

  auto& s = window.session();
  auto* tab = window.review_tab();
  Worst open_tab{"opening the review tab"}, change_page{"changing page"}, type_letter{"typing a letter in the name"},
      correction{"applying a correction"}, copy_edit{"applying typed copies"};
  for (int i = 0; i < tries; ++i) {
    window.tabs()->setCurrentWidget(window.sheets_tab());
    QCoreApplication::processEvents();
    open_tab.add(gui_ms([&] { window.tabs()->setCurrentWidget(tab); }));
  }
  open_tab.print();
  for (int i = 0; i < tries; ++i) {
    change_page.add(gui_ms([&] {
      s.current_page = (s.current_page + 7) % std::max(1, s.sheet_count());
      window.show_current_page();
    }));
  }
  change_page.print();
  {  // Where a page change spends its time.
    Worst rebuild{"  of which: rebuilding the lines"}, normalized{"  of which: the table image"},
        header{"  of which: the header crop"};
    for (int i = 0; i < tries; ++i) {
      s.current_page = (s.current_page + 7) % std::max(1, s.sheet_count());
      rebuild.add(gui_ms([&] { window.review_actions().rebuild_and_refresh(); }));
      normalized.add(gui_ms([&] { window.page_review().show_normalized_preview(s.current_page); }));
      s.current_page = (s.current_page + 7) % std::max(1, s.sheet_count());
      header.add(gui_ms([&] { window.page_review().show_header_crop(s.current_page); }));
    }
    Worst priced{"    of which: pricing the lines"}, rows{"    of which: the table rows"};
    const application::SortingWorkflowService workflow;
    for (int i = 0; i < tries; ++i) {
      priced.add(gui_ms([&] { (void)workflow.rebuild_items(s.pipeline.pages, s.settings); }));
      rows.add(gui_ms([&] { (void)app::sorting::build_review_table(s.items, s.current_page, false, false); }));
    }
    for (const Worst* w : {&rebuild, &priced, &rows, &normalized, &header}) w->print();
  }
  // A page that wants the child's name.
  for (int i = 0; i < s.sheet_count(); ++i) {
    const PageResult* p = s.page_result(i);
    if (p && p->recognized && p->child_name_required) {
      s.current_page = i;
      window.show_current_page();
      QCoreApplication::processEvents();
      break;
    }
  }
  QLineEdit* name_field = tab->child_name_edit;
  name_field->setEnabled(true);
  name_field->setFocus();
  const QString letters = QString::fromUtf8("Иванова Маша");
  for (int i = 0; i < tries; ++i) {
    const QString letter = letters.mid(i % letters.size(), 1);
    type_letter.add(gui_ms([&] {
      QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, letter);
      QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, letter);
      QCoreApplication::sendEvent(name_field, &press);
      QCoreApplication::sendEvent(name_field, &release);
    }));
  }
  type_letter.print();
  for (int i = 0; i < tries; ++i) {
    const int choice = 1 + i % 3;
    correction.add(gui_ms([&] { window.review_actions().cell_clicked(i % 7, (i / 7) % 6, choice); }));
  }
  correction.print();
  for (int i = 0; i < tries; ++i) copy_edit.add(gui_ms([&] { tab->apply_copy_edits_button->click(); }));
  copy_edit.print();
  Worst open_summary{"opening the summary tab"};
  for (int i = 0; i < std::min(tries, 3); ++i) {
    window.tabs()->setCurrentWidget(tab);
    QCoreApplication::processEvents();
    open_summary.add(gui_ms([&] { window.tabs()->setCurrentWidget(window.summary_tab()); }));
  }
  open_summary.print();
  std::printf("  name field now: %s\n", name_field->text().toUtf8().constData());
  std::printf(
      "  %-34s worst %7.1f ms (GUI thread CPU %6.1f ms; the longest pause of the event loop while the sheets were "
      "read)\n",
      "a background result arriving", static_cast<double>(longest), longest_cpu);
  std::printf("  %-34s       %7.1f ms (once, the list and the first page shown)\n", "adding the sheets", add_ms);
  // PIXMEREL_BENCH_SHOTS=DIR: every tab as the operator sees it with all the
  // sheets loaded, at the window's least size and at a full-HD size.
  if (const QByteArray shots = qgetenv("PIXMEREL_BENCH_SHOTS"); !shots.isEmpty()) {
    const QString folder = QString::fromLocal8Bit(shots);
    for (const QSize size : {window.minimumSize(), QSize(1920, 1040)}) {
      window.resize(size);
      for (int i = 0; i < window.tabs()->count(); ++i) {
        window.tabs()->setCurrentIndex(i);
        QCoreApplication::processEvents();
        window.grab().save(
            QStringLiteral("%1/tab%2_%3x%4.png").arg(folder).arg(i + 1).arg(size.width()).arg(size.height()));
      }
    }
  }
  // What stays after the window is closed, as the mode selector gets it back.
  const long open_mb = app::resident_memory_mb();
  window.close();
  window_owner.reset();
  app::release_free_memory();
  std::printf("resident before the window %ld MB, with it open %ld MB, after it closed %ld MB\n", before_mb, open_mb,
              app::resident_memory_mb());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::string(argv[1]) == "--window") {
    return window_child(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]));
  }
  int pages = 500;
  int distinct = 20;
  int jobs = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  int tries = 10;
  bool skip_cli = false;
  std::string keep;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i];
    if (k == "--pages") pages = std::atoi(argv[i + 1]);
    if (k == "--distinct") distinct = std::atoi(argv[i + 1]);
    if (k == "--jobs") jobs = std::atoi(argv[i + 1]);
    if (k == "--keep") keep = argv[i + 1];
    if (k == "--tries") tries = std::atoi(argv[i + 1]);
    if (k == "--skip-cli") skip_cli = std::string(argv[i + 1]) == "1";
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  testing::TempDir temp;
  const fs::path dir = keep.empty() ? temp.path() : fs::path(keep);
  fs::create_directories(dir);
  if (!fs::exists(page_files(dir, pages).back())) {
    QGuiApplication app(argc, argv);  // the sheet drawing needs fonts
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
  for (const auto& f : page_files(dir, pages)) cli.push_back(f);
  const Run c = skip_cli ? Run{} : run_child(cli);
  const std::string window_out = (dir / "window_out.txt").string();
  const Run w = run_child({fs::read_symlink("/proc/self/exe").string(), "--window", dir.string(), std::to_string(pages),
                           std::to_string(jobs), std::to_string(tries)},
                          window_out);
  const std::string out = testing::read_text(window_out);
  std::printf("pages %d, distinct scans %d, jobs %d\n", pages, distinct, jobs);
  std::printf("pixmerel-cli scan --jobs %d: %.1f s, peak RSS %ld MB (exit %d)\n", jobs, c.seconds, c.peak_rss_mb,
              c.exit_code);
  std::printf("sorting window:            %.1f s, peak RSS %ld MB (exit %d) %s", w.seconds, w.peak_rss_mb, w.exit_code,
              out.c_str());
  std::printf("window / cli time: %.2f\n", c.seconds > 0 ? w.seconds / c.seconds : 0.0);
  return c.exit_code == 0 && w.exit_code == 0 ? 0 : 1;
}
