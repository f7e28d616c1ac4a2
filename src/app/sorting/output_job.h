#pragma once
// A sorting or report run as plain data: an independent copy of the order taken
// on the GUI thread, the run itself (safe on a worker thread), and the texts of
// its result boxes.
#include <optional>
#include <string>
#include <vector>

#include "application/services/sorting_workflow_service.h"
#include "worker/orders/source_index.h"
#include "worker/records/order_records.h"

namespace pixmerel::app::sorting {

class SortingSession;

struct OutputJobInput {
  bool sort = true;  // false: the report and the records only
  std::string output_root;
  AppSettings settings;
  // Pages with marks of their own; the items and the summary's items point at them.
  PipelineResult pipeline;
  std::vector<OrderItem> items;
  std::optional<orders::SourceIndex> source_index;
};

struct OutputJobResult {
  bool sort = true;
  bool failed = false;
  std::string error;  // the failure's text
  application::SortAndReportResult sorting;
  application::ReportArtifactsResult report;
};

// The session's order with every mark copied, so a run on another thread shares
// nothing that the window may change.
OutputJobInput snapshot_output_job(const SortingSession& session, bool sort);

// The service calls of the window's run; a failure becomes `failed` and `error`.
// `progress` follows the files of a sorting run and may stop it between two files.
OutputJobResult run_output_job(application::SortingWorkflowService& service, const OutputJobInput& input,
                               const orders::SortProgress& progress = {});

// The result boxes, line by line.
std::string sort_result_text(const application::SortAndReportResult& result);
std::string stopped_result_text(const application::SortAndReportResult& result);
std::string report_result_text(const application::ReportArtifactsResult& result);

}  // namespace pixmerel::app::sorting
