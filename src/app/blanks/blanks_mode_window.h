#pragma once
// The control-sheets mode: choose the photo folder (or, for a tables-only
// profile, how many tables), the result folder, and start a generation in the
// progress dialog. The mode and the frames per child come from the active
// profile and are read again before every start.
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <string>

#include "app/app_services.h"
#include "app/blanks/progress_dialog.h"
#include "app/mode_window.h"
#include "application/services/control_sheets_workflow_service.h"
#include "application/services/profile_settings_service.h"

class QLabel;
class QPushButton;
class QRadioButton;
class QSpinBox;

namespace pixmerel::app {
class FolderChooser;
class UiState;
}  // namespace pixmerel::app

namespace pixmerel::app::blanks {

inline constexpr const char* BLANKS_WINDOW_TITLE = "Velantrix Sorter — Контрольные листы";
inline constexpr const char* BLANKS_BACK = "Назад к выбору режимов";
inline constexpr const char* BLANKS_TITLE = "Режим создания контрольных листов";
inline constexpr const char* BLANKS_HINT_PHOTOS = "Профиль настроен на обычные контрольные листы с фотографиями.";
inline constexpr const char* BLANKS_HINT_TABLES =
    "Профиль настроен на режим только таблиц сортировочных: папка с фото не нужна.";
inline constexpr const char* BLANKS_CHOOSE_PHOTOS = "Выбрать папку фото";
inline constexpr const char* BLANKS_CHOOSE_PHOTOS_TITLE = "Выберите папку фото";
inline constexpr const char* BLANKS_PHOTOS_PREFIX = "Папка фото: ";
inline constexpr const char* BLANKS_NOT_CHOSEN = "не выбрана";
inline constexpr const char* BLANKS_TABLES_CAPTION = "Режим без фотографий";
inline constexpr const char* BLANKS_TABLES_NOTICE =
    "Выбран режим без фотографий: программа сформирует только таблицы и поля для заполнения.";
inline constexpr const char* BLANKS_BY_CHILDREN = "Сформировать по количеству детей";
inline constexpr const char* BLANKS_BY_FRAMES = "Сформировать по общему количеству кадров";
inline constexpr const char* BLANKS_CHILDREN = "Количество детей:";
inline constexpr const char* BLANKS_TOTAL_FRAMES = "Общее количество кадров:";
inline constexpr const char* BLANKS_FRAMES_PER_TABLE = "Кадров на таблицу:";
inline constexpr const char* BLANKS_CHOOSE_TARGET = "Выбрать папку результата";
inline constexpr const char* BLANKS_CHOOSE_TARGET_TITLE = "Выберите папку результата";
inline constexpr const char* BLANKS_TARGET_PREFIX = "Папка результата: ";
inline constexpr const char* BLANKS_GENERATE = "Сформировать контрольные листы";
inline constexpr const char* BLANKS_OPEN_TARGET = "Открыть папку результата";
inline constexpr const char* BLANKS_WARNING_TITLE = "Внимание";
inline constexpr const char* BLANKS_NO_TARGET = "Папка результата не существует";
// The version gate's feature label for a generation (and the title of its refusal).
inline constexpr const char* BLANKS_GATE_FEATURE = "Генерация контрольных листов";

// What the window works with; every member is optional (defaults: the
// workflow service, the active profile, message boxes, folder dialogs, no gate).
struct BlanksModeServices {
  std::shared_ptr<const application::ControlSheetsWorkflowService> workflow;
  std::function<FeatureAccess(const std::string& feature_label)> check_feature;
  std::function<application::EditableProfileSnapshot()> load_profile;
  std::shared_ptr<Prompter> prompter;
  std::shared_ptr<FolderChooser> folders;
  // The remembered photo and result folders (default: the configuration folder's file).
  std::shared_ptr<UiState> ui_state;
};

class BlanksModeWindow : public ModeWindow {
  Q_OBJECT
 public:
  explicit BlanksModeWindow(BlanksModeServices services = {}, QWidget* parent = nullptr);
  ~BlanksModeWindow() override;

  // Re-reads the mode and frames per child from the active profile; with
  // `keep_frames` the frames-per-table value the user set stays.
  void reload_mode_from_profile(bool keep_frames);
  // The request the controls describe now (the profile's mode as last read).
  application::ControlSheetsGenerationRequest build_request() const;

  void choose_photo_folder();
  void choose_target_folder();
  void generate();
  void open_target_folder();

  bool tables_only_mode() const { return tables_only_mode_; }
  const QString& source_dir() const { return source_dir_; }
  const QString& target_dir() const { return target_dir_; }
  // The dialog of the latest start while it is open.
  ProgressDialog* progress_dialog() const { return progress_; }

  QPushButton* back_button() const { return back_; }
  QLabel* mode_hint() const { return mode_hint_; }
  QWidget* photo_block() const { return photo_block_; }
  QWidget* tables_block() const { return tables_block_; }
  QPushButton* photo_button() const { return photo_button_; }
  QLabel* photo_label() const { return photo_label_; }
  QRadioButton* by_children_radio() const { return by_children_; }
  QRadioButton* by_frames_radio() const { return by_frames_; }
  QWidget* children_row() const { return children_row_; }
  QWidget* total_frames_row() const { return total_frames_row_; }
  QSpinBox* children_spin() const { return children_spin_; }
  QSpinBox* total_frames_spin() const { return total_frames_spin_; }
  QSpinBox* frames_spin() const { return frames_spin_; }
  QLabel* tables_hint() const { return tables_hint_; }
  QPushButton* target_button() const { return target_button_; }
  QLabel* target_label() const { return target_label_; }
  QPushButton* generate_button() const { return generate_; }
  QPushButton* open_target_button() const { return open_target_; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  QWidget* build_photo_block();
  QWidget* build_tables_block();
  void refresh_tables_inputs();

  BlanksModeServices services_;
  QString source_dir_;
  QString target_dir_;
  bool tables_only_mode_ = false;
  int frames_per_child_ = 6;
  bool back_sent_ = false;
  QPointer<ProgressDialog> progress_;

  QPushButton* back_ = nullptr;
  QLabel* mode_hint_ = nullptr;
  QWidget* photo_block_ = nullptr;
  QPushButton* photo_button_ = nullptr;
  QLabel* photo_label_ = nullptr;
  QWidget* tables_block_ = nullptr;
  QRadioButton* by_children_ = nullptr;
  QRadioButton* by_frames_ = nullptr;
  QWidget* children_row_ = nullptr;
  QWidget* total_frames_row_ = nullptr;
  QSpinBox* children_spin_ = nullptr;
  QSpinBox* total_frames_spin_ = nullptr;
  QSpinBox* frames_spin_ = nullptr;
  QLabel* tables_hint_ = nullptr;
  QPushButton* target_button_ = nullptr;
  QLabel* target_label_ = nullptr;
  QPushButton* generate_ = nullptr;
  QPushButton* open_target_ = nullptr;
};

}  // namespace pixmerel::app::blanks
