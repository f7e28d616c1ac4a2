#pragma once
// What the review corrections and the summary need from the sorting window,
// and what the window needs from them. The window owns every widget named here.
#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTableView;
class QWidget;

namespace pixmerel::app {
class Prompter;
}

namespace pixmerel::app::sorting {

class SortingSession;

// The correction controls of the review tab (left panel and top row).
struct ReviewControls {
  QPushButton* apply_copy_edits_button = nullptr;   // "Применить правки копий"
  QPushButton* confirm_uncertain_button = nullptr;  // "Подтвердить все сомнительные"
  QCheckBox* only_uncertain_check = nullptr;        // "Показывать только сомнительные"
  QCheckBox* only_current_check = nullptr;          // "Только текущая таблица"
  QPushButton* prev_page_button = nullptr;          // "◀ Предыдущая таблица"
  QPushButton* next_page_button = nullptr;          // "Следующая таблица ▶"
  QPushButton* prev_attention_button = nullptr;     // "Предыдущая требующая внимания"
  QPushButton* next_attention_button = nullptr;     // "Следующая требующая внимания"
  QSpinBox* page_number_spin = nullptr;             // "Страница: N / M", Enter goes there
  QLabel* page_label = nullptr;                     // "Страница: —"
  QSpinBox* page_start_spin = nullptr;              // "Первый кадр бланка:"
  QPushButton* apply_start_button = nullptr;   // "Применить старт для текущего бланка"
  QLabel* start_label = nullptr;               // "Start frame: —"
  std::vector<QLineEdit*> column_fields;       // "C1:" .. "C{n}:"
  QPushButton* accept_ocr_button = nullptr;    // "Принять OCR"
  QPushButton* ignore_ocr_button = nullptr;    // "Игнорировать OCR"
  QPushButton* apply_manual_button = nullptr;  // "Применить вручную"
  QLabel* ocr_label = nullptr;                 // "OCR: —"
  QTableView* review_table = nullptr;          // 9 columns, over a ReviewLinesModel
  QLabel* cell_zoom_label = nullptr;           // the boxes of the doubtful line selected
  QLabel* digital_status_label = nullptr;      // "ЭЛЕКТРОННЫЙ ВИД: —"
  QLineEdit* child_name_edit = nullptr;        // "Имя Фамилия ребёнка:"
};

// Services of the window that the corrections and the summary call.
class SortingWindowContext {
 public:
  virtual ~SortingWindowContext() = default;
  virtual SortingSession& session() = 0;
  // Copies the controls of tabs 1-3 into session().settings.
  virtual void sync_settings_from_controls() = 0;
  // Shows (and, when needed, recognises) session().current_page on the review tab.
  virtual void show_current_page() = 0;
  // The input check before sorting; false after a warning was shown.
  virtual bool check_inputs() = 0;
  virtual Prompter& prompter() = 0;
  virtual QWidget* window_widget() = 0;
  // Shows sheet `page` (from 0) on the review tab; an unlisted page changes nothing.
  // The window also brings the review tab forward.
  virtual void open_review_page(int page);
  // Removes listed sheets (pages from 0) as the sheet list's delete does, asking
  // first where it asks; false when nothing was removed. For a check that finds
  // a sheet listed twice. Without a sheet list, nothing is removed.
  virtual bool remove_sheet_pages(const std::vector<int>& pages) {
    (void)pages;
    return false;
  }
};

// The corrections side of the review tab, as the window calls it.
class ReviewActions {
 public:
  virtual ~ReviewActions() = default;
  // Rebuilds the priced order lines (settings copied from the controls first), then
  // refreshes the review table, the digital status of the page and the summary.
  virtual void rebuild_and_refresh() = 0;
  // Fills the page controls (start spin and label, frame-number fields under the
  // suspend flag, OCR label, child name) from the page result of `page`.
  virtual void fill_page_controls(int page) = 0;
  virtual void clear_page_controls() = 0;
  // The navigation actions (buttons and the "<" / ">" shortcuts).
  // Going forward shows the page's warning, if any, but never stays (the page
  // keeps needing attention).
  virtual void previous_page() = 0;
  virtual void next_page() = 0;
  // Preview clicks: `choice` as the preview's cell_clicked gives it.
  virtual void cell_clicked(int row, int col, int choice) = 0;
  virtual void header_clicked(int col) = 0;
};

}  // namespace pixmerel::app::sorting
