#pragma once
// The modal dialog of one generation request: runs the generator on a worker
// thread, lists the saved pages, and offers cancel, restart and close. A new
// thread, worker and generator are made for every start.
#include <QDialog>
#include <QElapsedTimer>
#include <QPointer>
#include <QThread>
#include <functional>
#include <memory>

#include "application/services/control_sheets_workflow_service.h"

class QLabel;
class QListWidget;
class QListWidgetItem;
class QProgressBar;
class QPushButton;

namespace pixmerel::app {
class Prompter;
}

namespace pixmerel::app::blanks {

inline constexpr const char* PROGRESS_TITLE = "Генерация контрольных листов";
inline constexpr const char* PROGRESS_STARTING = "Запуск генерации...";
inline constexpr const char* PROGRESS_CANCELLED = "Отменено";
inline constexpr const char* PROGRESS_CANCEL = "Отмена";
inline constexpr const char* PROGRESS_RESTART = "Начать заново";
inline constexpr const char* PROGRESS_CLOSE = "Закрыть";
inline constexpr const char* PROGRESS_OPEN_PDF = "Открыть";
inline constexpr const char* PROGRESS_OPEN_PDF_TIP = "Открыть PDF со всеми листами, чтобы напечатать их одним заданием";
inline constexpr const char* PROGRESS_CONFIRM_TITLE = "Подтверждение";
inline constexpr const char* PROGRESS_CONFIRM_TEXT = "Генерация ещё выполняется. Отменить и закрыть?";
// Longest wait for a worker thread when a run is stopped.
inline constexpr int THREAD_STOP_TIMEOUT_MS = 3000;

class ProgressDialog : public QDialog {
  Q_OBJECT
 public:
  enum class State { running, finished, failed, cancelled };

  // Starts the generation at once.
  ProgressDialog(application::ControlSheetsGenerationRequest request,
                 std::shared_ptr<const application::ControlSheetsWorkflowService> service,
                 std::shared_ptr<Prompter> prompter, QWidget* parent = nullptr);
  ~ProgressDialog() override;

  void start_generation();
  void cancel_generation();

  const application::ControlSheetsGenerationRequest& request() const { return request_; }
  State state() const { return state_; }
  bool is_running() const { return state_ == State::running; }
  // True while the worker thread of the latest start has not ended.
  bool worker_thread_running() const;

  QLabel* status_label() const { return status_; }
  QProgressBar* progress_bar() const { return bar_; }
  QLabel* speed_label() const { return speed_; }
  QListWidget* pages_list() const { return pages_; }
  QPushButton* cancel_button() const { return cancel_; }
  QPushButton* restart_button() const { return restart_; }
  QPushButton* close_button() const { return close_; }
  // Shown after a run that wrote the PDF of its pages; opens it.
  QPushButton* open_pdf_button() const { return open_pdf_; }
  const QString& pdf_path() const { return pdf_path_; }

 public Q_SLOTS:
  // The title bar's close and Escape both end here: while running, asks first.
  void reject() override;

 private:
  void on_started(int total_sheets, int orders, int images);
  void on_sheet_saved(const QString& file_name, int current, int total);
  void on_progress(int current, int total);
  void on_finished(const QVariantMap& result);
  void on_error(const QString& message);
  void on_page_activated(QListWidgetItem* item);
  void end_run(State state, const QString& status);
  void stop_thread();
  void update_speed();

  application::ControlSheetsGenerationRequest request_;
  std::shared_ptr<const application::ControlSheetsWorkflowService> service_;
  std::shared_ptr<Prompter> prompter_;
  State state_ = State::running;
  int run_id_ = 0;
  int saved_in_run_ = 0;
  QPointer<QThread> thread_;
  std::function<void()> cancel_run_;
  QElapsedTimer clock_;

  QLabel* status_ = nullptr;
  QProgressBar* bar_ = nullptr;
  QLabel* speed_ = nullptr;
  QListWidget* pages_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* restart_ = nullptr;
  QPushButton* close_ = nullptr;
  QPushButton* open_pdf_ = nullptr;
  QString pdf_path_;
};

// "0:07 · 1,4 стр./с": elapsed time (m:ss) and pages per second.
QString speed_text(qint64 elapsed_ms, int pages);

}  // namespace pixmerel::app::blanks
