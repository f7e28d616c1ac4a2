#pragma once
// The application object: Qt application, instance lock, mode selector and the
// mode windows it opens one at a time.
#include <QObject>
#include <QPointer>
#include <memory>
#include <optional>
#include <vector>

#include "app/app_services.h"
#include "app/mode_window.h"
#include "infrastructure/runtime/instance_guard.h"

class QApplication;
class QCoreApplication;
class QTranslator;

namespace pixmerel::app {

class ModeSelectorWindow;
class ModeWindow;

// The shell's behaviour without the process: builds the selector, opens and
// closes modes, shows the update notice. App drives it; tests drive it directly.
class Shell : public QObject {
  Q_OBJECT
 public:
  explicit Shell(AppServices services, QObject* parent = nullptr);
  ~Shell() override;

  // Creates, connects, refreshes and shows the selector, then the update notice.
  void show();
  void refresh_selector();
  void open_sorting_mode();
  void open_blanks_mode();
  void open_profile_dialog();
  void open_service_dialog();
  void show_update_notice();

  ModeSelectorWindow* selector() const { return selector_.get(); }
  ModeWindow* mode_window() const { return mode_window_; }
  bool quit_requested() const { return quit_requested_; }

 Q_SIGNALS:
  // Emitted once, on the first close request of the selector.
  void quit();

 private:
  FeatureAccess check(const std::string& feature) const;
  void open_mode(const std::string& feature, const std::function<ModeWindow*()>& factory);
  void return_from_mode();
  void on_close_requested();

  AppServices services_;
  std::unique_ptr<ModeSelectorWindow> selector_;
  QPointer<ModeWindow> mode_window_;
  bool quit_requested_ = false;
};

// Loads Qt's own Russian texts (standard buttons, file dialogs) whatever the
// system's locale: Qt's translations folder first, then the "translations"
// folder shipped beside the program. The translator belongs to `app`; null when
// neither has the file.
QTranslator* install_qt_translations(QCoreApplication& app);

class App {
 public:
  // The command line is handed to Qt (platform options); none is of our own.
  App(int argc = 0, char** argv = nullptr);
  ~App();
  // Runs the whole life of the program; returns the process exit code.
  int start();

 private:
  int argc_ = 0;
  std::vector<char*> argv_;
  std::unique_ptr<QApplication> qt_app_;
  runtime::InstanceGuard guard_;
  AppServices services_;
  std::unique_ptr<Shell> shell_;
};

}  // namespace pixmerel::app
