#pragma once
// The plain review side the window uses until the full corrections are plugged
// in: rebuilds the order lines, fills the page controls and moves between pages.
// Clicks on the preview's cells and headers change nothing here.
#include <memory>

#include "app/sorting/review_controls.h"

namespace pixmerel::application {
class SortingWorkflowService;
}

namespace pixmerel::app::sorting {

class BasicReviewActions : public ReviewActions {
 public:
  BasicReviewActions(const ReviewControls& controls, SortingWindowContext& context);
  ~BasicReviewActions() override;

  void rebuild_and_refresh() override;
  void fill_page_controls(int page) override;
  void clear_page_controls() override;
  void previous_page() override;
  void next_page() override;
  void cell_clicked(int row, int col, int choice) override;
  void header_clicked(int col) override;

 private:
  ReviewControls controls_;
  SortingWindowContext& context_;
  std::unique_ptr<application::SortingWorkflowService> workflow_;
};

}  // namespace pixmerel::app::sorting
