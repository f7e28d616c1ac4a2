// The order records as the sorting workflow writes them: recognised pages,
// priced, sorted, reported, and the three JSON records with their stores.
#include <gtest/gtest.h>

#include <memory>

#include "application/services/calculated_order_service.h"
#include "application/services/order_artifact_service.h"
#include "application/services/sorting_workflow_service.h"
#include "common/json_file.h"
#include "support/order_records_fixtures.h"
#include "support/orders_fixtures.h"
#include "support/temp_dir.h"
#include "worker/orders/source_index.h"

namespace pixmerel::application {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

Json ov_valid() { return Json::parse(R"({"valid": true, "issues": []})"); }

// The slot name counts rows from 1 while the row field counts from 0: row 0 with product "digital"
// gives "row_1_digital".
OrderMarkPtr mark(int page, int row, int col, const std::string& product, int frame, int copies) {
  OrderMark m;
  m.page_index = page;
  m.row = row;
  m.col = col;
  m.slot_id = "row_" + std::to_string(row + 1) + "_" + product;
  m.product_key = product;
  m.frame_number = frame;
  m.copies = copies;
  m.confidence = 0.95;
  m.start_frame_source = "qr";
  return make_mark(m);
}

// The worked promotion example on two recognised sheets, with a source folder in
// which frame 21 is missing and frame 13 exists twice.
struct WorkflowOrder {
  // The declaration order carries meaning: the paths need dir, the stores need config, and
  // workflow comes last because its artifact service takes the stores.
  TempDir dir;
  fs::path source = dir / "Садик Ромашка";
  fs::path out = dir / "Выдача";
  fs::path config = dir / "config";
  std::shared_ptr<persistence::CalculatedOrderStore> store =
      std::make_shared<persistence::CalculatedOrderStore>(config / "last_calculated_order.json");
  std::shared_ptr<persistence::CalculatedOrderHistoryStore> history =
      std::make_shared<persistence::CalculatedOrderHistoryStore>(config / "calculated_order_history.json");
  std::shared_ptr<persistence::ReportArtifactStore> report_store =
      std::make_shared<persistence::ReportArtifactStore>(config / "last_report_artifacts.txt");
  AppSettings settings = testing::example_settings();
  std::vector<PageResult> pages;
  orders::SourceIndex index;
  SortingWorkflowService workflow{std::make_shared<OrderArtifactService>(
      [] { return std::optional(testing::example_price_snapshot()); }, nullptr, nullptr, store, history, report_store)};

  WorkflowOrder() {
    testing::ensure_gui_application();
    for (const char* f : {"Группа 1/Аня/IMG_0012.jpg", "Группа 1/Аня/IMG_0013.jpg", "Группа 1/Боря/IMG_0020.jpg",
                          "Группа 2/Вика/IMG_0013.jpg"}) {
      // Each file holds its own relative path, so the two photos numbered 13 differ in content as
      // well as in folder.
      testing::write_text(source / f, std::string("jpeg ") + f);
    }
    // The index is built from what is on disk at this moment, so the photos have to be written
    // first.
    index = orders::build_source_index(path_to_utf8(source));
    PageResult p0;
    p0.page_index = 0;
    p0.recognized = true;
    // A print costs 200, so the 6 + 5 prints on this page come to 2200. The digital copy of frame
    // 12 is free here and adds nothing.
    p0.marks = {mark(0, 0, 0, "print_10x15", 12, 6), mark(0, 0, 1, "print_10x15", 13, 5),
                mark(0, 1, 0, "digital", 12, 1)};
    p0.child_name = "Аня";
    PageResult p1;
    p1.page_index = 1;
    p1.recognized = true;
    // Two prints and one paid digital copy give 2 * 200 + 150 = 550 for the second page.
    p1.marks = {mark(1, 0, 0, "print_10x15", 20, 2), mark(1, 1, 1, "digital", 21, 1)};
    pages = {p0, p1};
  }

  // Items and prices are worked out again from pages on each call, so a test can edit a mark and
  // sort again. The summary and free frames of that rebuild go into the pipeline, which keeps the
  // records in step with the sorted items.
  SortAndReportResult sort() {
    const RebuildItemsResult rebuilt = workflow.rebuild_items(pages, settings, &index);
    PipelineResult pipeline;
    pipeline.pages = pages;
    pipeline.summary = rebuilt.summary;
    pipeline.free_digital_frames = rebuilt.free_digital_frames;
    pipeline.all_recognized = rebuilt.all_recognized;
    return workflow.sort_and_generate_report(rebuilt.items, path_to_utf8(out), settings, pipeline, &index);
  }
  CalculatedOrderService bundles() const { return CalculatedOrderService(store, nullptr, nullptr, history); }
};

TEST(OrderRecordsEndToEnd, every_written_file_validates) {
  WorkflowOrder order;
  const auto r = order.sort();
  ASSERT_EQ(r.report_path, path_to_utf8(order.out / "report.pdf"));
  ASSERT_EQ(r.pricing_snapshot_path, path_to_utf8(order.out / "order_pricing_snapshot.json"));
  ASSERT_EQ(r.calculated_order_path, path_to_utf8(order.out / "calculated_order.json"));
  ASSERT_EQ(r.saved_order_bundle_path, path_to_utf8(order.out / "saved_order_bundle.json"));

  const OrderPricingSnapshotService pricing;
  EXPECT_EQ(pricing.export_validation_by_path(r.pricing_snapshot_path), ov_valid());
  // The two snapshots are also checked against each other, because each could be consistent in
  // itself and still describe a different order.
  EXPECT_EQ(
      pricing.export_consistency_by_path(*pricing.load_snapshot(r.pricing_snapshot_path), r.calculated_order_path),
      ov_valid());
  const auto bundles = order.bundles();
  EXPECT_EQ(bundles.export_validation_by_path(r.calculated_order_path), ov_valid());
  EXPECT_EQ(bundles.export_bundle_validation_by_path(r.saved_order_bundle_path), ov_valid());
  // "file" means that the saved bundle was used as it stands. Once the pricing snapshot is gone,
  // the same call answers "rebuilt", as the next test shows.
  EXPECT_EQ((*bundles.export_last_bundle())["source"], "file");

  const auto snapshot = bundles.load_snapshot_by_path(r.calculated_order_path);
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->total, 2750);
  EXPECT_EQ(snapshot->subtotals_by_page, (PageSubtotals{{0, 2200}, {1, 550}}));
  // The missing photo does not lower the price: frame 21 is still charged at 150 and is part of
  // the 550 for page 1.
  EXPECT_EQ(snapshot->missing_frames, std::vector<int>{21});
  ASSERT_EQ(snapshot->conflicts.size(), 1u);
  // Frame 13 is found under both Аня and Вика, which makes it a conflict; the other frames have at
  // most one photo.
  EXPECT_EQ(snapshot->conflicts[0].frame_number, 13);
  EXPECT_EQ(snapshot->report_path, r.report_path);

  const auto last = order.store->load();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->saved_order_bundle_path, r.saved_order_bundle_path);
  EXPECT_EQ(order.history->load().size(), 1u);
  EXPECT_EQ(order.report_store->load()->calculated_order_path, r.calculated_order_path);

  // An independent JSON reader sees the same values in every record.
  for (const fs::path& f : {order.out / "order_pricing_snapshot.json", order.out / "calculated_order.json",
                            order.out / "saved_order_bundle.json", order.config / "last_calculated_order.json",
                            order.config / "calculated_order_history.json"}) {
    SCOPED_TRACE(f.string());
    const std::string python = testing::python_canonical_json(f);
    EXPECT_FALSE(python.empty());
    EXPECT_EQ(python, canonical_json_text(read_json_file(f)));
  }
}

// The steps build on each other in one folder: the report damaged in the second step stays damaged
// for the steps after it.
TEST(OrderRecordsEndToEnd, tampering_moving_and_losing_files_is_detected) {
  WorkflowOrder order;
  const auto r = order.sort();
  const auto bundles = order.bundles();

  // A stored total edited by hand.
  Json pricing = read_json_file(r.pricing_snapshot_path);
  pricing["total"] = 100;
  // The edited total goes into a separate file, so the original pricing snapshot still matches its
  // bundle in the next step.
  const fs::path edited = order.dir / "edited_pricing.json";
  write_json_file_atomic(edited, pricing, 2);
  EXPECT_EQ(OrderPricingSnapshotService().validate_snapshot_by_path(path_to_utf8(edited)).issues,
            std::vector<std::string>{"total_mismatch:100!=2750"});

  // One byte of the report.
  std::string pdf = *read_file_bytes(r.report_path);
  // Flipping one bit keeps the file size the same, so only a check of the content can notice the
  // change.
  pdf[pdf.size() / 2] ^= 0x01;
  write_file_atomic(path_from_utf8(r.report_path), pdf);
  EXPECT_EQ(bundles.validate_bundle_by_path(r.saved_order_bundle_path).issues,
            std::vector<std::string>{"bundle_report_fingerprint_mismatch"});

  // The bundle moved to another folder.
  const fs::path moved = order.dir / "archive" / "saved_order_bundle.json";
  fs::create_directories(moved.parent_path());
  fs::copy_file(path_from_utf8(r.saved_order_bundle_path), moved);
  const auto moved_issues = bundles.validate_bundle_by_path(path_to_utf8(moved)).issues;
  // The bundle records its own path, which no longer matches where it is read from. Only the first
  // issue is compared, since the changed report can add another one after it.
  EXPECT_EQ(moved_issues.front(), "bundle_saved_order_bundle_path_mismatch");

  // The pricing snapshot deleted.
  fs::remove(path_from_utf8(r.pricing_snapshot_path));
  const auto rebuilt = bundles.export_last_bundle();
  ASSERT_TRUE(rebuilt);
  // The saved bundle is still in the output folder, but with the pricing snapshot gone the answer
  // is put together afresh and marked as not valid.
  EXPECT_EQ((*rebuilt)["source"], "rebuilt");
  EXPECT_EQ((*rebuilt)["valid"], false);
  for (const Json& issues :
       {(*rebuilt)["issues"], (*rebuilt)["pricing_snapshot"]["issues"], (*rebuilt)["consistency"]["issues"]}) {
    // The one cause must show up in the bundle itself, in its pricing part and in the consistency
    // part.
    EXPECT_EQ(issues, Json::array({"pricing_snapshot_unavailable"}));
  }
}

TEST(OrderRecordsEndToEnd, a_second_sort_into_the_same_folder_replaces_the_records) {
  WorkflowOrder order;
  const auto first = order.sort();
  // Frame 20 goes from two copies to three. One more print at 200 raises the total from 2750 to
  // 2950.
  order.pages[1].marks[0]->copies = 3;
  const auto second = order.sort();
  EXPECT_EQ(first.calculated_order_path, second.calculated_order_path);
  const auto entries = order.history->load();
  // Both sorts write to the same path, and the history keeps one entry for it instead of two.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].calculated_order_path, second.calculated_order_path);
  EXPECT_EQ(order.bundles().load_last_snapshot()->total, 2950);
  EXPECT_TRUE(order.bundles().validate_bundle_by_path(second.saved_order_bundle_path).ok);
}

TEST(OrderRecordsEndToEnd, json_write_failure_keeps_the_report_and_records_it_alone) {
  WorkflowOrder order;
  // A folder that is not empty stands where the calculated order should be written, so that write
  // fails.
  fs::create_directories(order.out / CALCULATED_ORDER_FILE_NAME / "blocked");
  const auto r = order.sort();
  EXPECT_FALSE(r.report_path.empty());
  EXPECT_EQ(r.pricing_snapshot_path, "");
  EXPECT_EQ(r.calculated_order_path, "");
  // The failure affects the three records as a group: the pricing snapshot and the bundle must be
  // absent too, not just the file that was blocked.
  EXPECT_FALSE(fs::exists(order.out / PRICING_SNAPSHOT_FILE_NAME));
  EXPECT_FALSE(fs::exists(order.out / SAVED_ORDER_BUNDLE_FILE_NAME));
  EXPECT_TRUE(fs::exists(path_from_utf8(r.report_path)));
  // The last order and the history are left untouched, so they do not point to files that do not
  // exist. Only the report store gets an entry, with empty record paths.
  EXPECT_FALSE(order.store->load());
  EXPECT_TRUE(order.history->load().empty());
  const auto artifacts = order.report_store->load();
  ASSERT_TRUE(artifacts);
  EXPECT_EQ(artifacts->report_path, r.report_path);
  EXPECT_EQ(artifacts->calculated_order_path, "");
}

TEST(OrderRecordsEndToEnd, an_empty_order_writes_no_json_records) {
  WorkflowOrder order;
  // The pages stay in the order and only their marks go, so the workflow runs in full with nothing
  // to price.
  for (auto& p : order.pages) p.marks.clear();
  const auto r = order.sort();
  EXPECT_EQ(r.calculated_order_path, "");
  EXPECT_FALSE(fs::exists(order.out / PRICING_SNAPSHOT_FILE_NAME));
  EXPECT_FALSE(order.store->load());
  // An empty order still produces a report, and the report store remembers it just as it does
  // after a failed record write.
  ASSERT_FALSE(r.report_path.empty());
  const auto artifacts = order.report_store->load();
  ASSERT_TRUE(artifacts);
  EXPECT_EQ(artifacts->report_path, r.report_path);
  EXPECT_EQ(artifacts->calculated_order_path, "");
}

}  // namespace
}  // namespace pixmerel::application
