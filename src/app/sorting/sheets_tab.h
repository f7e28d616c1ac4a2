#pragma once
// Tab "1. Бланки": the sheet list with its buttons, the parameters and the sheet
// preview. Only holds the controls; the window runs the list operations.
#include <QString>
#include <QWidget>

#include "worker/records/order_records.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QSpinBox;
class QSplitter;
class QTimer;

namespace pixmerel::app::sorting {

class RecognitionProgress;
class SheetListWidget;

class SheetsTab : public QWidget {
  Q_OBJECT
 public:
  explicit SheetsTab(const AppSettings& settings, QWidget* parent = nullptr);

  // Copies the parameters into `settings`.
  void read_settings(AppSettings& settings) const;
  // "auto_markers" or "manual_roi".
  QString recognition_mode() const;
  // Shows the file in the preview label ("Ошибка загрузки" when it cannot be
  // read); an empty path clears it.
  void show_preview(const QString& path);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 public:
  SheetListWidget* sheet_list = nullptr;
  QCheckBox* attention_filter_check = nullptr;  // "Только требующие внимания"
  QSplitter* splitter = nullptr;                // list | parameters and preview
  QPushButton* add_button = nullptr;
  QPushButton* delete_button = nullptr;
  QPushButton* up_button = nullptr;
  QPushButton* down_button = nullptr;
  QSpinBox* start_frame_spin = nullptr;
  QSpinBox* columns_spin = nullptr;
  QSpinBox* promo_threshold_spin = nullptr;
  QComboBox* promo_scope_combo = nullptr;
  QComboBox* recognition_mode_combo = nullptr;
  QCheckBox* cancel_paid_digital_check = nullptr;
  QLabel* preview_label = nullptr;
  RecognitionProgress* progress = nullptr;

 private:
  QString preview_path_;
  // Decodes the preview again at its new size once a resize has settled.
  QTimer* preview_refit_ = nullptr;
};

// Selects `value` in the combo box when it is one of its items, else the first item.
void select_combo_text(QComboBox* combo, const std::string& value);

}  // namespace pixmerel::app::sorting
