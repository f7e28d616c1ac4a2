#pragma once
// The update wizard: check, download, prepare, start the installation. The check,
// the download and the preparation run on the thread pool; the download shows its
// bytes and can be cancelled. Closing while work runs waits for it to stop.
#include <QDialog>
#include <QString>
#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/app_services.h"
#include "app/service/service_desktop.h"
#include "application/services/update_download_service.h"
#include "application/services/update_view_service.h"
#include "infrastructure/packaging/update_installer.h"

class QFormLayout;
class QHBoxLayout;
class QLabel;
class QPushButton;

namespace pixmerel::app {

class TaskProgressPanel;

// Collaborators of the wizard; each empty one gets the system's own.
struct UpdateDialogOptions {
  std::shared_ptr<Prompter> prompter;
  std::shared_ptr<ServiceDesktop> desktop;
  std::shared_ptr<const updates::UpdateDownloadService> download_service;
  std::filesystem::path staging_root;  // default: the update staging folder
  QString install_dir_start;           // default: the running executable's folder
  QString download_dir;                // default: the user's download folder
  std::string executable_name;         // default: `installed_executable_name()`
};

class UpdateDialog : public QDialog {
  Q_OBJECT
 public:
  UpdateDialog(QWidget* parent, std::shared_ptr<updates::UpdateViewService> view_service,
               UpdateDialogOptions options = {});
  ~UpdateDialog() override;

  // Whether a check, download or preparation is running.
  bool busy() const { return task_ != Task::none; }
  const updates::UpdateViewData& view() const { return view_; }
  const std::string& downloaded_path() const { return downloaded_path_; }
  const std::optional<updates::UpdateInstallPlan>& plan() const { return plan_; }

  void reject() override;

 private:
  enum class Task { none, check, download, prepare };

  QPushButton* add_button(const char* text, const char* object_name);
  QLabel* add_row(const char* caption, const char* object_name, bool wrap);
  void show_view(const updates::UpdateViewData& view);
  void update_buttons();
  void begin(Task task, const char* text, bool cancellable);
  // Ends the running task; false when the dialog is closing instead.
  bool end();
  QString script_name() const;

  void check();
  void open_link();
  void download();
  void on_downloaded(const updates::UpdateDownloadResult& result);
  void prepare();
  void on_prepared(const updates::PrepareUpdateResult& result);
  void open_script();
  void start_install();
  void cancel_download();

  std::shared_ptr<updates::UpdateViewService> view_service_;
  UpdateDialogOptions options_;
  updates::UpdateViewData view_;
  std::optional<updates::UpdateInstallPlan> plan_;
  std::string downloaded_path_;
  Task task_ = Task::none;
  bool close_pending_ = false;
  std::shared_ptr<std::atomic<bool>> cancel_flag_;

  QFormLayout* form_ = nullptr;
  QHBoxLayout* buttons_ = nullptr;
  QLabel* current_version_ = nullptr;
  QLabel* channel_ = nullptr;
  QLabel* status_ = nullptr;
  QLabel* latest_version_ = nullptr;
  QLabel* archive_ = nullptr;
  QLabel* sha256_ = nullptr;
  QLabel* downloaded_ = nullptr;
  QLabel* apply_script_ = nullptr;
  TaskProgressPanel* progress_ = nullptr;
  QPushButton* check_button_ = nullptr;
  QPushButton* open_link_button_ = nullptr;
  QPushButton* download_button_ = nullptr;
  QPushButton* prepare_button_ = nullptr;
  QPushButton* start_button_ = nullptr;
  QPushButton* open_script_button_ = nullptr;
  QPushButton* close_button_ = nullptr;
};

}  // namespace pixmerel::app
