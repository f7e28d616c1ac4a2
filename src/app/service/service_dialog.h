#pragma once
// The service dialog of the mode selector: the program version and update status,
// the update check, the update wizard, the release notes, and support (the chat
// link, the diagnostics file and a short summary). The check and the export run
// on the thread pool.
#include <QDialog>
#include <QString>
#include <functional>
#include <memory>

#include "app/app_services.h"
#include "app/service/service_desktop.h"
#include "application/services/diagnostics_service.h"
#include "application/services/update_view_service.h"

class QLabel;
class QPushButton;

namespace pixmerel::app {

class TaskProgressPanel;
class UiState;

// Collaborators of the dialog; each empty one gets the system's own.
struct ServiceDialogOptions {
  QString support_chat_url;  // default: the configured support chat
  std::shared_ptr<Prompter> prompter;
  std::shared_ptr<ServiceDesktop> desktop;
  std::shared_ptr<const diagnostics::DiagnosticsService> diagnostics;  // default: over the view service
  QString diagnostics_dir;  // default: the folder of the last export, else the user's documents
  // Where the remembered folders live (default: the configuration folder's file).
  std::shared_ptr<UiState> ui_state;
  // Runs the update wizard modally; default: `UpdateDialog` with the same
  // view service, prompter and desktop.
  std::function<void(QWidget* parent)> run_update_dialog;
};

class ServiceDialog : public QDialog {
  Q_OBJECT
 public:
  ServiceDialog(QWidget* parent, std::shared_ptr<updates::UpdateViewService> view_service,
                ServiceDialogOptions options = {});

  bool busy() const { return busy_; }
  const updates::UpdateViewData& view() const { return view_; }

  void reject() override;
  void accept() override;

 private:
  QPushButton* add_button(QWidget* parent, const char* text, const char* object_name);
  // The cached view (no network access) shown again.
  void refresh();
  void show_view(const updates::UpdateViewData& view);
  void update_buttons();
  void begin(const char* text);
  // Ends the running work; false when the dialog is closing instead.
  bool end();
  void close_when_idle(int result);

  void check();
  void run_update_wizard();
  void open_notes();
  void open_telegram();
  void export_diagnostics();
  void show_summary();

  std::shared_ptr<updates::UpdateViewService> view_service_;
  ServiceDialogOptions options_;
  updates::UpdateViewData view_;
  bool busy_ = false;
  bool close_pending_ = false;  // asked to close while busy
  int close_result_ = QDialog::Rejected;

  QLabel* version_ = nullptr;
  QLabel* status_ = nullptr;
  TaskProgressPanel* progress_ = nullptr;
  QPushButton* check_button_ = nullptr;
  QPushButton* install_button_ = nullptr;
  QPushButton* notes_button_ = nullptr;
  QPushButton* telegram_button_ = nullptr;
  QPushButton* export_button_ = nullptr;
  QPushButton* summary_button_ = nullptr;
  QPushButton* close_button_ = nullptr;
};

}  // namespace pixmerel::app
