#pragma once
// What the review corrections and the summary tab of one sorting window share:
// the services they call, the rebuild of the order lines, whether review work
// is waiting for a sorting or report run, and each other.
#include <functional>
#include <memory>
#include <string>

#include "app/app_services.h"

namespace pixmerel::application {
class CalculatedOrderService;
class SortingWorkflowService;
}  // namespace pixmerel::application

namespace pixmerel::app::sorting {

struct CheckFailure;
struct OutputJobInput;
struct OutputJobResult;
class OutputDialogs;
class ReviewActions;
class SortingWindowContext;

struct SortingServices {
  // Default: with the order artefact export of the active profile.
  std::shared_ptr<application::SortingWorkflowService> workflow;
  // The saved order bundles (default: the stores of the configuration folder).
  std::shared_ptr<application::CalculatedOrderService> orders;
  // The version gate; none allows everything.
  std::function<FeatureAccess(const std::string& feature_label)> check_feature;
  // Default: Qt's dialogs.
  std::shared_ptr<OutputDialogs> dialogs;
  // One sorting or report run on the worker thread (default: the workflow's calls).
  std::function<OutputJobResult(const OutputJobInput&, const std::function<bool(int, int)>& progress)> run_job;
};

class SortingOutputs {
 public:
  explicit SortingOutputs(SortingServices services = {});

  const SortingServices& services() const { return services_; }
  FeatureAccess check(const std::string& feature) const;

  // Copies the controls into the settings, rebuilds the priced order lines into the
  // session and stores every page's digital status and child-name need.
  void rebuild(SortingWindowContext& context);
  // The rebuild with everything shown after it (through the review controller
  // when there is one, else the summary alone).
  void rebuild_and_refresh(SortingWindowContext& context);
  void refresh_summary() const;
  // Shows a check's warning; one that names pages offers "Перейти к бланку N" for
  // the first of them. True when the operator went there.
  bool show_check(const CheckFailure& failure);

  void set_review(ReviewActions* review) { review_ = review; }
  void set_summary_refresh(std::function<void()> refresh) { summary_refresh_ = std::move(refresh); }

  // Review work waiting for a sorting or report run.
  // Also notes the correction on the current page, so deleting it asks first.
  void mark_corrections();
  void corrections_used() { corrections_pending_ = false; }
  bool corrections_pending() const { return corrections_pending_; }

  // A sorting or report run is going on (the window is not closed meanwhile).
  void set_job_running(bool running) { job_running_ = running; }
  bool job_running() const { return job_running_; }

  // The window's close hook: no while a run goes on; with unused review work, the
  // operator's answer to the close question.
  void set_context(SortingWindowContext* context) { context_ = context; }
  bool may_close();

 private:
  SortingServices services_;
  ReviewActions* review_ = nullptr;
  std::function<void()> summary_refresh_;
  SortingWindowContext* context_ = nullptr;
  bool corrections_pending_ = false;
  bool job_running_ = false;
};

}  // namespace pixmerel::app::sorting
