#pragma once
// What the application shell needs from the rest of the program. Every member is
// optional: with none, every mode is allowed, no start-up notice is shown, nothing
// is logged, and a mode whose window is not provided does nothing.
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/json.h"

class QWidget;

namespace pixmerel::app {

class ModeWindow;

struct FeatureAccess {
  bool allowed = true;
  std::string message;  // the refusal message when not allowed
};

// The one-shot outcome of an update applied while the program was closed.
struct UpdateNotice {
  std::string status;  // "applied" or anything else (failed)
  std::string package;
  std::string stage;
  std::string backup_path;
  std::string rollback_script;
};

// Message boxes, behind a seam so the shell can be driven in tests.
class Prompter {
 public:
  virtual ~Prompter() = default;
  virtual void information(QWidget* parent, const QString& title, const QString& text) = 0;
  virtual void warning(QWidget* parent, const QString& title, const QString& text) = 0;
  // True for Yes.
  virtual bool question(QWidget* parent, const QString& title, const QString& text) = 0;
  // Opens a local file with the desktop's default handler.
  virtual void open_local_file(const QString& path) = 0;
};

// Message boxes; files are opened by `open_url` (the desktop's handler when
// empty), and a file that cannot be opened is said so in a warning box.
std::unique_ptr<Prompter> make_message_box_prompter(std::function<bool(const QUrl&)> open_url = {});

struct AppServices {
  // Version gate: may the feature ("Сортировка", "Контрольные листы") be used?
  std::function<FeatureAccess(const std::string& feature_label)> check_feature;
  std::function<std::string()> active_profile_id;
  // Takes (and removes) the pending update result.
  std::function<std::optional<UpdateNotice>()> take_update_result;
  // Records a confirmed update (package, version, channel) in the health record.
  std::function<void(const std::string& package, const std::string& version, const std::string& channel)>
      confirm_update;
  std::function<void(const std::string& event_type, const std::string& status, const Json& details)> audit;

  // Mode windows (created on demand; the shell owns them while open).
  std::function<ModeWindow*()> create_sorting_window;
  std::function<ModeWindow*()> create_blanks_window;
  // Modal dialogs over the selector; `on_profile_changed` refreshes the selector.
  std::function<void(QWidget* parent, const std::function<void()>& on_profile_changed)> run_profile_dialog;
  std::function<void(QWidget* parent)> run_service_dialog;

  std::shared_ptr<Prompter> prompter;
};

// The production wiring: every collaborator that exists in this build.
AppServices default_app_services();

}  // namespace pixmerel::app
