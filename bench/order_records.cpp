// Writing and checking the order records of a large order: the export after a
// report (three files, the bundle's self digest settling) and a later bundle
// validation, for orders of a few hundred to a few thousand lines.
#include <benchmark/benchmark.h>

#include <memory>

#include "application/services/calculated_order_service.h"
#include "application/services/order_artifact_service.h"
#include "common/json_file.h"
#include "support/order_records_fixtures.h"
#include "support/temp_dir.h"

namespace {

using namespace pixmerel;

// `n` lines: the example order repeated over pages.
std::vector<OrderItem> large_order(int n) {
  std::vector<OrderItem> items;
  const auto base = testing::example_items();
  for (int i = 0; i < n; ++i) {
    OrderItem item = base[static_cast<std::size_t>(i) % base.size()];
    // The mark is remade from its value before the writes below, so that lines drawn from the same
    // base entry do not edit one shared mark.
    item.mark = make_mark(*item.mark);
    item.mark->page_index = i / 5;
    item.mark->frame_number = 100 + i;
    items.push_back(std::move(item));
  }
  return items;
}

// `dir` has to stay the first member: the stores and the service build their paths from it while
// they are initialised, and it is destroyed after them.
struct Records {
  testing::TempDir dir;
  std::shared_ptr<persistence::CalculatedOrderStore> store =
      std::make_shared<persistence::CalculatedOrderStore>(dir / "config" / "last.json");
  std::shared_ptr<persistence::CalculatedOrderHistoryStore> history =
      std::make_shared<persistence::CalculatedOrderHistoryStore>(dir / "config" / "history.json");
  // The service gets the same `store` and `history` pointers that the struct keeps, which lets a
  // benchmark open a second service on the records written here.
  application::OrderArtifactService service{
      [] { return std::optional(testing::example_price_snapshot()); },  nullptr, nullptr, store, history,
      std::make_shared<persistence::ReportArtifactStore>(dir / "r.txt")};
  std::vector<OrderItem> items;
  PipelineResult pipeline;

  explicit Records(int lines) : items(large_order(lines)) {
    // The report is 200 000 filler bytes under a PDF name, so no rendering enters the measured
    // work.
    testing::write_text(dir / "out" / "report.pdf", std::string(200000, 'x'));
    OrderSummary summary;
    summary.items = items;
    pipeline.summary = summary;
  }
  // Each call passes the same folder and report path; repeated iterations therefore do not start
  // from an empty folder.
  application::OrderArtifactPaths write() {
    return service.export_order_artifacts(path_to_utf8(dir / "out"), testing::example_settings(), pipeline, items,
                                          path_to_utf8(dir / "out" / "report.pdf"));
  }
};

void BM_ExportOrderRecords(benchmark::State& state) {
  Records r(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(r.write());
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ExportOrderRecords)->Arg(300)->Arg(3000)->Unit(benchmark::kMillisecond);

void BM_ValidateBundle(benchmark::State& state) {
  Records r(static_cast<int>(state.range(0)));
  // The bundle is written once, ahead of the loop, so the export adds nothing to the validation
  // time.
  const auto paths = r.write();
  const application::CalculatedOrderService bundles(r.store, nullptr, nullptr, r.history);
  for (auto _ : state) {
    const auto v = bundles.validate_bundle_by_path(paths.saved_order_bundle_path);
    if (!v.ok) state.SkipWithError("bundle not valid");
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ValidateBundle)->Arg(300)->Arg(3000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
