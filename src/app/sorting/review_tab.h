#pragma once
// Tab "4. Проверка": the page-by-page review. Only builds and holds the controls;
// the window's page review and the review corrections drive them.
#include <QWidget>
#include <vector>

#include "app/sorting/review_controls.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QSpinBox;
class QSplitter;
class QTableView;

namespace pixmerel::app::sorting {

class HeaderPreviewWidget;
class ImagePreviewWidget;
class RecognitionProgress;
class ReviewLinesModel;

class ReviewTab : public QWidget {
  Q_OBJECT
 public:
  // `columns` frame-number fields (the settings' columns per page at construction).
  explicit ReviewTab(int columns, QWidget* parent = nullptr);

  ReviewControls controls() const;

  // Top rows.
  QPushButton* recognize_button = nullptr;
  QPushButton* apply_copy_edits_button = nullptr;
  QPushButton* confirm_uncertain_button = nullptr;
  QCheckBox* only_uncertain_check = nullptr;
  QCheckBox* only_current_check = nullptr;
  QPushButton* prev_page_button = nullptr;
  QLabel* page_label = nullptr;
  QPushButton* next_page_button = nullptr;
  QPushButton* prev_attention_button = nullptr;
  QPushButton* next_attention_button = nullptr;
  QSpinBox* page_number_spin = nullptr;  // "Страница: N / M"; Enter goes to page N
  QLabel* reason_label = nullptr;        // why the shown page was not read
  QLabel* busy_label = nullptr;          // shown while an operator's recognition runs
  RecognitionProgress* progress = nullptr;
  QSplitter* splitter = nullptr;

  // Left panel.
  QSpinBox* page_start_spin = nullptr;
  QPushButton* apply_start_button = nullptr;
  QLabel* start_label = nullptr;
  std::vector<QLineEdit*> column_fields;
  QPushButton* accept_ocr_button = nullptr;
  QPushButton* ignore_ocr_button = nullptr;
  QPushButton* apply_manual_button = nullptr;
  QLabel* ocr_label = nullptr;
  QTableView* review_table = nullptr;
  ReviewLinesModel* review_lines = nullptr;
  QLabel* cell_zoom_label = nullptr;  // beside the table: the doubtful line's boxes, enlarged
  QLabel* digital_status_label = nullptr;
  QLineEdit* child_name_edit = nullptr;
  QComboBox* header_choice = nullptr;
  QPushButton* header_zoom_out = nullptr;
  QPushButton* header_zoom_in = nullptr;
  QPushButton* header_zoom_reset = nullptr;
  QScrollArea* header_scroll = nullptr;
  HeaderPreviewWidget* header_preview = nullptr;

  // Right panel.
  QCheckBox* roi_check = nullptr;
  QPushButton* reset_roi_button = nullptr;
  QPushButton* zoom_out = nullptr;
  QPushButton* zoom_in = nullptr;
  QPushButton* zoom_reset = nullptr;
  QLabel* zoom_label = nullptr;
  QScrollArea* preview_scroll = nullptr;
  ImagePreviewWidget* preview = nullptr;
  QCheckBox* points_check = nullptr;
  QPushButton* apply_points_button = nullptr;
  QPushButton* reset_points_button = nullptr;
  QPushButton* rotate_left_button = nullptr;
  QPushButton* rotate_right_button = nullptr;
  QPushButton* rescan_button = nullptr;

  // Controls that would race with an operator's recognition.
  void set_recognition_busy(bool busy);

 private:
  QWidget* build_left_panel(int columns);
  QWidget* build_right_panel();
};

}  // namespace pixmerel::app::sorting
