#pragma once
// The application service between the sorting window and order processing:
// rebuilds the priced order lines after every edit, sorts the files, writes the
// PDF report and hands over to the order artefact export.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "worker/orders/file_sorter.h"
#include "worker/orders/source_index.h"
#include "worker/records/order_records.h"

namespace pixmerel::application {

// Paths written by the artefact export, each empty when not written.
struct OrderArtifactPaths {
  std::string pricing_snapshot_path;
  std::string calculated_order_path;
  std::string saved_order_bundle_path;
  // Why the records were not written ("cannot write order records: <file>: <system text>");
  // empty when they were, or when there was nothing to write.
  std::string error;
};

// The order artefact export (pricing snapshot, calculated-order snapshot and saved
// bundle beside the report, and their record stores). Supplied by the records
// layer; the workflow works without one (no JSON records are written).
class OrderArtifactExport {
 public:
  virtual ~OrderArtifactExport() = default;

  // Writes the three JSON records into output_root for these lines (report_path
  // may be empty). File-system failures are handled inside (partial files removed,
  // empty paths and the error returned); other errors propagate.
  virtual OrderArtifactPaths export_order_artifacts(const std::string& output_root, const AppSettings& settings,
                                                    const PipelineResult& pipeline, const std::vector<OrderItem>& items,
                                                    const std::string& report_path) = 0;

  // Records the four paths in the record stores; called only with a non-empty
  // report path. Store errors propagate.
  virtual void record_artifacts(const std::string& report_path, const OrderArtifactPaths& paths) = 0;
};

struct RebuildItemsResult {
  std::vector<OrderItem> items;
  std::optional<OrderSummary> summary;
  std::vector<int> free_digital_frames;
  bool all_recognized = true;
  bool has_uncertain = false;
};

// Paths are absolute (the output root is resolved before anything is written),
// so the records name their files wherever they are read from.
struct ReportArtifactsResult {
  std::string report_path;
  // Beside the report: the statement per order on its own and the order lines
  // as CSV and XLSX; empty when not written, with the reason in extras_error.
  std::string statement_path;
  std::string order_lines_csv_path;
  std::string order_lines_xlsx_path;
  std::string extras_error;
  std::string pricing_snapshot_path;
  std::string calculated_order_path;
  std::string saved_order_bundle_path;
  std::string records_error;  // the order records could not be written: why
};

struct SortAndReportResult {
  SortingResult sorting;
  // The progress callback stopped the sorting; no report or records were written.
  bool cancelled = false;
  std::string report_path;
  std::string statement_path;
  std::string order_lines_csv_path;
  std::string order_lines_xlsx_path;
  std::string extras_error;
  std::string pricing_snapshot_path;
  std::string calculated_order_path;
  std::string saved_order_bundle_path;
  std::string records_error;
};

inline constexpr const char* REPORT_FILE_NAME = "report.pdf";

class SortingWorkflowService {
 public:
  explicit SortingWorkflowService(std::shared_ptr<OrderArtifactExport> artifact_export = nullptr);

  RebuildItemsResult rebuild_items(const std::vector<PageResult>& pages, const AppSettings& settings,
                                   const orders::SourceIndex* source_index = nullptr) const;

  // The report path, or empty when no report was written (blank output root or no
  // summary). PDF write errors propagate.
  std::string generate_pdf_report(const std::string& output_root, const PipelineResult& pipeline,
                                  const AppSettings& settings, const orders::SourceIndex* source_index = nullptr) const;

  ReportArtifactsResult generate_report_artifacts(const std::string& output_root, const PipelineResult& pipeline,
                                                  const AppSettings& settings,
                                                  const orders::SourceIndex* source_index = nullptr,
                                                  const std::vector<OrderItem>* items = nullptr);

  // Sorts the files, then writes the report and the artefacts. An error that ends
  // the sorter or the PDF writer propagates; files already placed stay. `progress`
  // follows the files and may stop the run between two of them, which leaves the
  // report and the records unwritten.
  SortAndReportResult sort_and_generate_report(const std::vector<OrderItem>& items, const std::string& output_root,
                                               const AppSettings& settings, const PipelineResult& pipeline,
                                               const orders::SourceIndex* source_index = nullptr,
                                               const orders::SortProgress& progress = {});

  const std::shared_ptr<OrderArtifactExport>& artifact_export() const { return artifact_export_; }

 private:
  void write_report_extras(const std::string& root, const PipelineResult& pipeline,
                           const orders::SourceIndex* source_index, ReportArtifactsResult& result) const;

  std::shared_ptr<OrderArtifactExport> artifact_export_;
};

}  // namespace pixmerel::application
