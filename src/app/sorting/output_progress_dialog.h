#pragma once
// The modal progress dialog of a sorting or report run: files placed of files to
// place, then the report; "Остановить" asks the run to stop after the current file.
#include <QDialog>

class QLabel;
class QProgressBar;
class QPushButton;

namespace pixmerel::app::sorting {

class OutputProgressDialog : public QDialog {
  Q_OBJECT
 public:
  // `stoppable` false: a report run, which has no files to stop between.
  OutputProgressDialog(const QString& title, bool stoppable, QWidget* parent = nullptr);

  void set_files(int done, int total);
  void set_report_phase();
  bool stop_requested() const { return stop_requested_; }

  QLabel* text_label() const { return label_; }
  QProgressBar* bar() const { return bar_; }
  QPushButton* stop_button() const { return stop_; }

 Q_SIGNALS:
  void stop_clicked();

 protected:
  // Escape and the close button ask to stop; the dialog closes when the run ends.
  void reject() override;

 private:
  void request_stop();

  QLabel* label_ = nullptr;
  QProgressBar* bar_ = nullptr;
  QPushButton* stop_ = nullptr;
  bool stop_requested_ = false;
};

}  // namespace pixmerel::app::sorting
