#pragma once
// The modal editor of the product-and-price profile. It always works on the
// active profile: opening it, choosing another profile, creating, importing and
// saving all make the shown profile active. Edits live in the widgets until
// "Сохранить"; leaving them behind (another profile, reload, new profile, import,
// close) asks first whether to save them.
#include <QDialog>
#include <QFutureWatcher>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/profile/profile_prompter.h"
#include "application/services/profile_catalog_service.h"
#include "application/services/profile_import_service.h"
#include "application/services/profile_settings_service.h"

class QComboBox;
class QPushButton;

namespace pixmerel::app::profile {

class ProductTable;
class ProfileFieldsPanel;

struct ProfileWindowOptions {
  std::shared_ptr<ProfilePrompter> prompter;          // none: Qt dialogs
  application::ControlSheetPreviewRenderer renderer;  // none: the control-sheet drawing
  application::ProfileFileWriter writer;              // none: atomic file writes
};

// The preview picture as it comes back from the drawing thread.
struct PreviewPicture {
  quint64 generation = 0;  // which loaded profile it was drawn for
  QByteArray png;
  QString error;
};

class ProfileSettingsWindow : public QDialog {
  Q_OBJECT
 public:
  explicit ProfileSettingsWindow(QWidget* parent = nullptr, const std::string& profile_id = "default",
                                 ProfileWindowOptions options = {});
  ~ProfileSettingsWindow() override;

  const std::string& profile_id() const { return profile_id_; }
  // The last loaded or saved snapshot.
  const application::EditableProfileSnapshot& snapshot() const { return snapshot_; }
  // What the widgets hold now, as it would be saved.
  application::EditableProfileSnapshot collect_snapshot() const;
  bool has_unsaved_edits() const;
  bool preview_running() const;

  QComboBox* profile_combo() const { return profile_combo_; }
  ProfileFieldsPanel* fields() const { return fields_; }
  ProductTable* product_table() const { return table_; }
  QPushButton* new_profile_button() const { return new_profile_; }
  QPushButton* add_button() const { return add_; }
  QPushButton* delete_button() const { return delete_; }
  QPushButton* preview_button() const { return preview_; }
  QPushButton* save_button() const { return save_; }
  QPushButton* import_button() const { return import_; }
  QPushButton* reload_button() const { return reload_; }
  QPushButton* close_button() const { return close_; }

  // Escape, the title-bar close and "Закрыть" all come here.
  void reject() override;

 Q_SIGNALS:
  // Another profile was loaded, created or imported, or the profile was saved.
  void profile_changed(const QString& profile_id);

 private:
  void build();
  bool load_profile(const std::string& id);
  void fill_profile_combo();
  void select_current_profile();
  // False when the user chose to stay (Cancel, or a save that failed).
  bool confirm_leaving_edits();
  bool save_profile(bool announce);

  void on_profile_chosen(int index);
  void on_new_profile();
  void on_delete_selected();
  void on_preview();
  void on_preview_drawn();
  void on_save();
  void on_reload();
  void on_import();

  void warn(const char* title, const QString& text);
  void inform(const char* title, const QString& text);

  application::ProfileCatalogService catalog_;
  application::ProfileImportService importer_;
  std::optional<application::ProfileSettingsService> settings_;
  ProfileWindowOptions options_;
  std::string profile_id_;
  application::EditableProfileSnapshot snapshot_;
  application::EditableProfileSnapshot baseline_;  // the widgets' collected state when last loaded or saved
  quint64 generation_ = 0;

  QFutureWatcher<PreviewPicture>* preview_watcher_ = nullptr;
  QString preview_summary_;

  QComboBox* profile_combo_ = nullptr;
  QPushButton* new_profile_ = nullptr;
  ProfileFieldsPanel* fields_ = nullptr;
  ProductTable* table_ = nullptr;
  QPushButton* add_ = nullptr;
  QPushButton* delete_ = nullptr;
  QPushButton* preview_ = nullptr;
  QPushButton* save_ = nullptr;
  QPushButton* import_ = nullptr;
  QPushButton* reload_ = nullptr;
  QPushButton* close_ = nullptr;
};

// What the mode selector runs: the dialog for `profile_id`, modal over `parent`,
// with `on_profile_changed` called on every profile change.
void run_profile_settings_dialog(QWidget* parent, const std::string& profile_id,
                                 const std::function<void()>& on_profile_changed, ProfileWindowOptions options = {});

}  // namespace pixmerel::app::profile
