#pragma once
// The corrections side of the review tab: the order-line table with its filters,
// the copy, doubt, start-frame, printed-number and frame-number corrections, the
// child name, the digital status and the page navigation with its checks. The
// window owns the controls; this class fills them and reacts to them (the window
// itself calls the navigation from its buttons and shortcuts).
#include <QObject>
#include <functional>
#include <memory>

#include "app/sorting/review_controls.h"

namespace pixmerel {
struct PageResult;
}

namespace pixmerel::app::sorting {

class ReviewLinesModel;
class SortingOutputs;

class ReviewController : public QObject, public ReviewActions {
  Q_OBJECT
 public:
  // Without `outputs` the controller keeps its own (default services).
  ReviewController(const ReviewControls& controls, SortingWindowContext& context,
                   std::shared_ptr<SortingOutputs> outputs = nullptr, QObject* parent = nullptr);
  ~ReviewController() override;

  void rebuild_and_refresh() override;
  void fill_page_controls(int page) override;
  void clear_page_controls() override;
  void previous_page() override;
  void next_page() override;
  // Shows sheet `page` (from 0); an unlisted or the current page changes nothing.
  void go_to_page(int page);
  // The nearest page after (1) or before (-1) the current one that needs attention.
  void go_to_attention(int step);
  void cell_clicked(int row, int col, int choice) override;
  void header_clicked(int col) override;

  void refresh_review_table();
  void refresh_digital_status(int page);

  // Redraws the preview's marks and column numbers of the current page after a
  // correction (the window's preview; nothing without one).
  void set_preview_refresh(std::function<void()> refresh) { preview_refresh_ = std::move(refresh); }

  const std::shared_ptr<SortingOutputs>& outputs() const { return outputs_; }
  ReviewLinesModel* lines_model() const { return model_; }

 private:
  PageResult* current_result();
  void fill_review_table(bool keep_typed_copies);
  int columns();
  // Shows a correction: the preview, the rebuilt lines and the review work flag.
  void corrected(bool preview_changed);

  void apply_copy_edits();
  void confirm_all_uncertain();
  void apply_page_start();
  void accept_ocr();
  void ignore_ocr();
  void apply_column_fields();
  void child_name_changed(const QString& text);
  // The enlarged boxes of the selected line when it is doubtful; hidden otherwise.
  void show_cell_zoom();

  ReviewControls controls_;
  SortingWindowContext& context_;
  std::shared_ptr<SortingOutputs> outputs_;
  std::function<void()> preview_refresh_;
  ReviewLinesModel* model_ = nullptr;  // the table's model (made here when the table has none)
};

}  // namespace pixmerel::app::sorting
