#pragma once
// What the service dialogs ask of the desktop: links and files handed to the
// system, file and folder choosers, the start of the apply script and the quit of
// the program. Behind an interface so tests answer and record them.
#include <QString>
#include <memory>
#include <string>

class QWidget;

namespace pixmerel::updates {
struct UpdateInstallPlan;
}

namespace pixmerel::app {

class ServiceDesktop {
 public:
  virtual ~ServiceDesktop() = default;
  // Opens a web link in the default browser; false when that failed.
  virtual bool open_url(const QString& url) = 0;
  // Hands a local file to the system's default handler; false when that failed.
  virtual bool open_local_file(const QString& path) = 0;
  // A save dialog; empty when cancelled.
  virtual QString save_file_name(QWidget* parent, const QString& title, const QString& proposed_path,
                                 const QString& filter) = 0;
  // A folder dialog; empty when cancelled.
  virtual QString existing_directory(QWidget* parent, const QString& title, const QString& start_dir) = 0;
  // Starts the plan's apply script detached; empty on success, else the error text.
  virtual std::string start_apply_script(const updates::UpdateInstallPlan& plan) = 0;
  // Ends the program through the application's normal quit path.
  virtual void quit_application() = 0;
};

std::shared_ptr<ServiceDesktop> make_system_desktop();

}  // namespace pixmerel::app
