// Source indexing of a 50 000-photo tree and sorting of a 5 000-line order.
// Compare with: cp -r of the same tree (printed once as a reference).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>

#include "common/json_file.h"
#include "support/orders_fixtures.h"
#include "support/temp_dir.h"
#include "worker/orders/file_sorter.h"
#include "worker/orders/pricing.h"
#include "worker/orders/source_index.h"

namespace {

namespace fs = std::filesystem;
using namespace pixmerel;

// The tree holds 10 * 50 * 100 = 50 000 files of 4096 bytes, about 205 MB on disk.
constexpr int kGroups = 10;
constexpr int kChildren = 50;  // per group
constexpr int kPhotos = 100;   // per child: 50 000 files
// BM_SortFiles asks for every tenth frame, the last being 1 + 4999 * 10 = 49 991, so raising this
// count needs a larger tree as well.
constexpr int kSortLines = 5000;
constexpr std::size_t kPhotoBytes = 4096;

// Builds group / child / IMG_<n>.jpg files of kPhotoBytes seeded bytes.
class Tree {
 public:
  Tree() {
    std::mt19937 rng(20261218);
    std::string bytes(kPhotoBytes, '\0');
    // The counter is not reset per folder, which keeps each frame number unique in the tree: group
    // 0 holds 1 to 5000 and group 1 starts at 5001.
    int frame = 1;
    for (int g = 0; g < kGroups; ++g)
      for (int c = 0; c < kChildren; ++c) {
        const fs::path folder = tmp_ / "Сад" / ("Группа " + std::to_string(g)) / ("Ребёнок " + std::to_string(c));
        fs::create_directories(folder);
        for (int p = 0; p < kPhotos; ++p, ++frame) {
          for (char& b : bytes) b = static_cast<char>(rng());
          std::ofstream(folder / ("IMG_" + std::to_string(frame) + ".jpg"), std::ios::binary) << bytes;
        }
      }
  }
  fs::path root() const { return tmp_ / "Сад"; }
  // Outputs are placed beside the root, not under it, so they are not part of the tree being
  // indexed.
  const testing::TempDir& tmp() const { return tmp_; }

 private:
  testing::TempDir tmp_;
};

// Built on the first call and shared by the benchmarks; they call it before their timed loops, so
// writing the files is not measured.
Tree& tree() {
  static Tree t;
  return t;
}

void BM_BuildSourceIndex(benchmark::State& state) {
  const std::string root = path_to_utf8(tree().root());
  for (auto _ : state) {
    orders::SourceIndex index = orders::build_source_index(root);
    benchmark::DoNotOptimize(index.total_files);
    if (index.total_files != kGroups * kChildren * kPhotos) state.SkipWithError("wrong file count");
  }
  state.counters["files"] = kGroups * kChildren * kPhotos;
}
BENCHMARK(BM_BuildSourceIndex)->Unit(benchmark::kMillisecond)->Iterations(5);

// 5 000 print lines, every tenth frame of the tree, into a fresh output root.
void BM_SortFiles(benchmark::State& state) {
  // Indexing, frame resolution and pricing are done once up front, leaving sort_files as the timed
  // work.
  const orders::SourceIndex index = orders::build_source_index(path_to_utf8(tree().root()));
  AppSettings settings = testing::shop_settings();
  settings.sort_mode = state.range(0) ? "hardlink" : "copy";
  std::vector<OrderMarkPtr> marks;
  for (int i = 0; i < kSortLines; ++i)
    marks.push_back(testing::mark(i / 6, i % 3 == 0 ? "digital" : "p10x15", 1 + i * 10, 1 + i % 3));
  const auto pages = testing::pages_of(marks);
  const auto resolved = orders::resolve_frames(orders::get_all_frame_numbers(pages), index);
  std::vector<OrderItem> items = orders::build_order_items(marks, resolved, settings);
  const OrderSummary summary = orders::calculate_summary(items, pages, settings);
  int run = 0;
  for (auto _ : state) {
    // The mode and the run number both go into the name (out_0_0, out_1_0), so no iteration finds
    // files left by another.
    const fs::path out = tree().tmp() / ("out_" + std::to_string(state.range(0)) + "_" + std::to_string(run++));
    const SortingResult r = orders::sort_files(items, path_to_utf8(out), settings, summary.free_digital_frames);
    if (!r.errors.empty()) state.SkipWithError(r.errors.front().c_str());
    state.counters["copied"] = r.copied_files;
    // Clearing the output is kept out of the timing, and it stops copies from piling up on disk
    // between iterations.
    state.PauseTiming();
    fs::remove_all(out);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_SortFiles)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

// Reference: cp -r of the whole 50 000-file tree, and of 5 000 of its files.
void BM_CpReference(benchmark::State& state) {
  const fs::path src = tree().root();
  const fs::path subset = tree().tmp() / "subset";
  // The function runs once for each argument, so the subset is made by the first run that needs it
  // and reused afterwards.
  if (!fs::exists(subset)) {
    // Groups 0 (5 000 files) as the same-sized set the sort copies.
    fs::create_directories(subset);
    fs::copy(src / "Группа 0", subset / "Группа 0", fs::copy_options::recursive);
  }
  // Argument 0 copies the 5 000-file subset and 1 the whole tree.
  const fs::path from = state.range(0) ? src : subset;
  int run = 0;
  for (auto _ : state) {
    const fs::path out = tree().tmp() / ("cp_" + std::to_string(run++));
    // The target does not exist yet, so cp creates it as the copy itself rather than nesting the
    // source folder inside it. The work happens in a child process: compare wall time, as the
    // benchmark's own CPU time leaves it out.
    const std::string cmd = "cp -r '" + from.string() + "' '" + out.string() + "'";
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("cp failed");
    state.PauseTiming();
    fs::remove_all(out);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_CpReference)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
