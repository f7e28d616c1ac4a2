/*
 * Takes recognised marks through SortingWorkflowService, from rebuilding priced items to copying
 * photos, writing the PDF report and exporting the order records. The usual path is marks to
 * pages, pages to items and a summary, then items and pipeline into sorting and reporting. The
 * summary has to be copied into the pipeline between those steps, because report generation reads
 * it there. A fake export logs its calls as text, so the cases can compare which hand-offs
 * happened and in which order. Photo sources, when used, are real files in a temporary folder that
 * are indexed before the rebuild.
 */
#include "application/services/sorting_workflow_service.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/json_file.h"
#include "support/orders_fixtures.h"
#include "support/temp_dir.h"

namespace pixmerel::application {
namespace {

namespace fs = std::filesystem;
using testing::mark;
using testing::TempDir;
using testing::write_text;

// Records what the workflow hands to the artefact export.
class FakeExport : public OrderArtifactExport {
 public:
  // Writes no files. The returned paths are only built from the output root, so a case can
  // recognise them later in the result and in the log. The fourth path stays empty.
  OrderArtifactPaths export_order_artifacts(const std::string& output_root, const AppSettings&, const PipelineResult&,
                                            const std::vector<OrderItem>& items,
                                            const std::string& report_path) override {
    // A missing report path is logged as a dash, which keeps "exported without a report" distinct
    // from a real name. Two lines with a report give "export <root> lines=2 report=report.pdf".
    calls.push_back("export " + output_root + " lines=" + std::to_string(items.size()) +
                    " report=" + (report_path.empty() ? "-" : fs::path(report_path).filename().string()));
    return {output_root + "/order_pricing_snapshot.json", output_root + "/calculated_order.json",
            output_root + "/saved_order_bundle.json", ""};
  }
  // Logs file names without folders. The calculated order name comes from the paths handed in, so
  // the entry shows that the export's own result was passed on.
  void record_artifacts(const std::string& report_path, const OrderArtifactPaths& paths) override {
    calls.push_back("record " + fs::path(report_path).filename().string() + " " +
                    fs::path(paths.calculated_order_path).filename().string());
  }
  std::vector<std::string> calls;
};

// Keeps the inputs and outputs of one rebuild together, since sorting takes the rebuilt items
// while reporting takes the pipeline.
struct Job {
  std::vector<PageResult> pages;
  PipelineResult pipeline;
  RebuildItemsResult rebuilt;
};

// Brings a job to the state the report calls expect. A null index is accepted and means that no
// photo sources are looked up.
Job rebuild(SortingWorkflowService& service, const std::vector<OrderMarkPtr>& marks, const AppSettings& settings,
            const orders::SourceIndex* index) {
  Job job;
  job.pages = testing::pages_of(marks);
  job.rebuilt = service.rebuild_items(job.pages, settings, index);
  // The pages are copied into the pipeline after the rebuild, so later edits to job.pages do not
  // reach it. A case that changes a page must change job.pipeline.pages.
  job.pipeline.pages = job.pages;
  job.pipeline.summary = job.rebuilt.summary;
  job.pipeline.free_digital_frames = job.rebuilt.free_digital_frames;
  return job;
}

// With no pages the summary is still present, with a total of 0, so callers can read it without a
// special case. All pages count as recognised because none contradicts it.
TEST(SortingWorkflowService, empty_page_list_rebuilds_to_nothing) {
  SortingWorkflowService service;
  const RebuildItemsResult r = service.rebuild_items({}, testing::shop_settings());
  EXPECT_TRUE(r.items.empty());
  ASSERT_TRUE(r.summary);
  EXPECT_EQ(r.summary->total, 0);
  EXPECT_TRUE(r.all_recognized);
  EXPECT_FALSE(r.has_uncertain);
}

// One bad page is enough to clear all_recognized, and one doubtful page is enough to set
// has_uncertain, even though they are different pages here. The marks are priced regardless: the
// two single prints give 400, including the one on the unrecognised page.
TEST(SortingWorkflowService, rebuild_reports_recognition_state) {
  SortingWorkflowService service;
  std::vector<PageResult> pages = testing::pages_of({mark(0, "p10x15", 1, 1), mark(1, "p10x15", 2, 1)});
  pages[1].recognized = false;
  pages[0].has_uncertain = true;
  const RebuildItemsResult r = service.rebuild_items(pages, testing::shop_settings());
  EXPECT_FALSE(r.all_recognized);
  EXPECT_TRUE(r.has_uncertain);
  EXPECT_EQ(r.summary->total, 400);
  // Without a source index nothing is resolved, missing or conflicting.
  EXPECT_FALSE(r.items[0].resolved);
  EXPECT_TRUE(r.summary->missing_frames.empty());
}

// A root made only of spaces counts as no root. The call then returns four empty paths and does
// not reach the export at all.
TEST(SortingWorkflowService, blank_output_root_writes_and_records_nothing) {
  testing::ensure_gui_application();
  auto fake = std::make_shared<FakeExport>();
  SortingWorkflowService service(fake);
  Job job = rebuild(service, {mark(0, "p10x15", 1, 1)}, testing::shop_settings(), nullptr);
  const ReportArtifactsResult r = service.generate_report_artifacts("   ", job.pipeline, testing::shop_settings());
  EXPECT_EQ(r.report_path, "");
  EXPECT_EQ(r.pricing_snapshot_path, "");
  EXPECT_EQ(r.calculated_order_path, "");
  EXPECT_EQ(r.saved_order_bundle_path, "");
  EXPECT_TRUE(fake->calls.empty());
}

// A null source index is a valid way to run: the order is still priced and reported, with no
// copied files and no sorting errors. Two prints and one digital frame come to 550. The output
// folder is not created beforehand, so the run has to create it.
TEST(SortingWorkflowService, without_source_folder_prices_copies_nothing_and_reports) {
  testing::ensure_gui_application();
  TempDir tmp;
  auto fake = std::make_shared<FakeExport>();
  SortingWorkflowService service(fake);
  const AppSettings settings = testing::shop_settings();
  Job job = rebuild(service, {mark(0, "p10x15", 1, 2), mark(0, "digital", 1, 1)}, settings, nullptr);
  EXPECT_EQ(job.rebuilt.summary->total, 550);
  const std::string out = path_to_utf8(tmp / "out");
  const SortAndReportResult r =
      service.sort_and_generate_report(job.rebuilt.items, out, settings, job.pipeline, nullptr);
  EXPECT_EQ(r.sorting.copied_files, 0);
  EXPECT_TRUE(r.sorting.errors.empty());
  EXPECT_EQ(r.report_path, path_to_utf8(tmp / "out" / "report.pdf"));
  EXPECT_TRUE(fs::is_regular_file(tmp / "out" / "report.pdf"));
  EXPECT_EQ(r.calculated_order_path, out + "/calculated_order.json");
  // The exact sequence matters: the export receives the report's path, and recording then receives
  // the paths the export returned. Both marks appear as lines, hence lines=2.
  EXPECT_EQ(fake->calls, (std::vector<std::string>{"export " + out + " lines=2 report=report.pdf",
                                                   "record report.pdf calculated_order.json"}));
}

// A service built without an export still writes the report. The three record paths come back
// empty instead of naming files that nobody wrote.
TEST(SortingWorkflowService, no_artifact_export_gives_empty_record_paths) {
  testing::ensure_gui_application();
  TempDir tmp;
  SortingWorkflowService service;
  Job job = rebuild(service, {mark(0, "p10x15", 1, 1)}, testing::shop_settings(), nullptr);
  const ReportArtifactsResult r =
      service.generate_report_artifacts(path_to_utf8(tmp.path()), job.pipeline, testing::shop_settings());
  EXPECT_FALSE(r.report_path.empty());
  EXPECT_EQ(r.pricing_snapshot_path, "");
  EXPECT_EQ(r.calculated_order_path, "");
  EXPECT_EQ(r.saved_order_bundle_path, "");
}

// The summary decides whether there is a report, while the lines passed in decide what is
// exported. Without a summary the export still runs with its one line, but its report path is
// empty, and recording is skipped because there is no report to attach the records to.
TEST(SortingWorkflowService, pipeline_without_summary_exports_given_lines_but_records_nothing) {
  testing::ensure_gui_application();
  TempDir tmp;
  auto fake = std::make_shared<FakeExport>();
  SortingWorkflowService service(fake);
  Job job = rebuild(service, {mark(0, "p10x15", 1, 1)}, testing::shop_settings(), nullptr);
  // Only the pipeline's copy is dropped. The rebuilt items stay usable and are passed in
  // explicitly below.
  job.pipeline.summary.reset();
  const ReportArtifactsResult r = service.generate_report_artifacts(
      path_to_utf8(tmp.path()), job.pipeline, testing::shop_settings(), nullptr, &job.rebuilt.items);
  EXPECT_EQ(r.report_path, "");
  EXPECT_FALSE(fs::exists(tmp / "report.pdf"));
  EXPECT_EQ(fake->calls, (std::vector<std::string>{"export " + path_to_utf8(tmp.path()) + " lines=1 report=-"}));
}

// The typed name is trimmed and takes the place of the child's source folder, so "Папка" becomes
// "Аня" while the group folder "Группа" is kept.
TEST(SortingWorkflowService, sorts_with_typed_child_names_and_garden_name) {
  testing::ensure_gui_application();
  TempDir tmp;
  write_text(tmp / "Сад" / "Группа" / "Папка" / "IMG_7.jpg", "seven");
  // The photo must exist before the index is built, and the index before the rebuild, because the
  // mark for frame 7 is matched to IMG_7.jpg during the rebuild.
  const orders::SourceIndex index = orders::build_source_index(path_to_utf8(tmp / "Сад"));
  SortingWorkflowService service;
  const AppSettings settings = testing::shop_settings();
  Job job = rebuild(service, {mark(0, "digital", 7, 1)}, settings, &index);
  // The name is set after the rebuild and only on the pipeline page, so sorting has to take it
  // from the pipeline and not from the items.
  job.pipeline.pages[0].child_name = "  Аня ";
  const SortAndReportResult r =
      service.sort_and_generate_report(job.rebuilt.items, path_to_utf8(tmp / "out"), settings, job.pipeline, &index);
  EXPECT_EQ(r.sorting.copied_files, 1);
  EXPECT_TRUE(fs::is_regular_file(tmp / "out" / "Электронный вид" / "Группа" / "Аня" / "IMG_7.jpg"));
  EXPECT_TRUE(fs::is_regular_file(r.report_path));
}

// A stop partway through keeps what was copied but must not leave a report or records that
// describe an unfinished order.
TEST(SortingWorkflowService, stopped_sorting_writes_no_report_or_records) {
  testing::ensure_gui_application();
  TempDir tmp;
  write_text(tmp / "Сад" / "Группа" / "Папка" / "IMG_7.jpg", "seven");
  write_text(tmp / "Сад" / "Группа" / "Папка" / "IMG_8.jpg", "eight");
  const orders::SourceIndex index = orders::build_source_index(path_to_utf8(tmp / "Сад"));
  auto fake = std::make_shared<FakeExport>();
  SortingWorkflowService service(fake);
  const AppSettings settings = testing::shop_settings();
  Job job = rebuild(service, {mark(0, "p10x15", 7, 1), mark(0, "p10x15", 8, 1)}, settings, &index);
  // The callback returns false to stop. With done < 1 it refuses once one file is done, so one of
  // the two photos is copied.
  const SortAndReportResult r =
      service.sort_and_generate_report(job.rebuilt.items, path_to_utf8(tmp / "out"), settings, job.pipeline, &index,
                                       [](int done, int) { return done < 1; });
  EXPECT_TRUE(r.cancelled);
  EXPECT_EQ(r.sorting.copied_files, 1);
  EXPECT_EQ(r.report_path, "");
  EXPECT_FALSE(fs::exists(tmp / "out" / "report.pdf"));
  // Neither the export nor the recording step ran, so the stop takes effect before both.
  EXPECT_TRUE(fake->calls.empty());

  // Let through to the end, the same run is complete.
  const SortAndReportResult full = service.sort_and_generate_report(
      job.rebuilt.items, path_to_utf8(tmp / "out"), settings, job.pipeline, &index, [](int, int) { return true; });
  // The second run writes into the same output folder, where the first copied photo already lies,
  // and still finishes with a report.
  EXPECT_FALSE(full.cancelled);
  EXPECT_TRUE(fs::is_regular_file(full.report_path));
}

}  // namespace
}  // namespace pixmerel::application
