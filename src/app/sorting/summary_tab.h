#pragma once
// Tab "5. Итоги" of the sorting window: the totals of the current order and the
// four output actions (sort and report, report only, open the result folder,
// export the last saved order bundle).
#include <QWidget>
#include <memory>

class QCheckBox;
class QLabel;
class QPushButton;
class QTableWidget;

namespace pixmerel::app::sorting {

class OutputJobRunner;
class SortingOutputs;
class SortingWindowContext;
struct OutputJobResult;
struct SummaryRow;

class SummaryTab : public QWidget {
  Q_OBJECT
 public:
  // Without `outputs` the tab keeps its own (default services).
  SummaryTab(SortingWindowContext& context, QWidget* parent = nullptr,
             std::shared_ptr<SortingOutputs> outputs = nullptr);
  ~SummaryTab() override;

  void refresh_summary();

  void sort();
  void generate_report();
  void open_output_folder();
  void export_bundle();

  QPushButton* sort_button() const { return sort_button_; }
  QPushButton* report_button() const { return report_button_; }
  QPushButton* open_folder_button() const { return open_button_; }
  QPushButton* export_bundle_button() const { return export_button_; }
  QCheckBox* allow_doubtful_check() const { return allow_doubtful_; }
  QLabel* header_label() const { return header_; }
  QTableWidget* products_table() const { return products_; }
  QTableWidget* groups_table() const { return groups_; }
  QLabel* digital_label() const { return digital_; }
  QLabel* promotion_label() const { return promotion_; }
  QLabel* warnings_label() const { return warnings_; }
  OutputJobRunner* runner() const { return runner_; }
  const std::shared_ptr<SortingOutputs>& outputs() const { return outputs_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void build();
  void set_busy(bool busy);
  void sort_finished(const OutputJobResult& result);
  void report_finished(const OutputJobResult& result);
  static void fill_table(QTableWidget* table, const std::vector<SummaryRow>& rows);

  SortingWindowContext& context_;
  std::shared_ptr<SortingOutputs> outputs_;
  OutputJobRunner* runner_ = nullptr;

  QPushButton* sort_button_ = nullptr;
  QPushButton* report_button_ = nullptr;
  QPushButton* open_button_ = nullptr;
  QPushButton* export_button_ = nullptr;
  QCheckBox* allow_doubtful_ = nullptr;
  QLabel* header_ = nullptr;
  QTableWidget* products_ = nullptr;
  QTableWidget* groups_ = nullptr;
  QLabel* digital_ = nullptr;
  QLabel* promotion_ = nullptr;
  QLabel* warnings_ = nullptr;
  bool stale_ = false;  // refreshed while hidden; made when shown
};

}  // namespace pixmerel::app::sorting
