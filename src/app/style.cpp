/*
 * Supplies the common look of the application's widgets as one string for Qt's style sheet parser.
 * A sheet set on a single widget, as on the sort button of the summary tab, takes precedence over
 * these rules.
 */
#include "app/style.h"

namespace pixmerel::app {

// Order matters, because between rules of equal weight Qt applies the later one. The general
// QWidget rule therefore comes first and the widget types after it; labels and check boxes can
// then drop its background. For the same reason `:pressed` follows `:hover`, since a button under
// the mouse is in both states when it is pressed. The adjacent literals join into a single string.
QString application_style_sheet() {
  return QStringLiteral(
      "QWidget { font-family: \"Segoe UI\", \"Arial\", sans-serif; font-size: 12px; color: #222; "
      "background-color: #fafafa; }\n"
      "QPushButton { padding: 6px 14px; border: 1px solid #999; border-radius: 4px; background-color: #f0f0f0; "
      "color: #222; }\n"
      "QPushButton:hover { background-color: #e0e0e0; color: #111; }\n"
      "QPushButton:pressed { background-color: #d0d0d0; color: #000; }\n"
      "QPushButton:disabled { color: #999; background-color: #e8e8e8; }\n"
      "QGroupBox { font-weight: bold; border: 1px solid #ccc; border-radius: 4px; margin-top: 8px; "
      "padding-top: 14px; }\n"
      "QGroupBox::title { subcontrol-origin: margin; left: 10px; padding: 0 4px; }\n"
      "QTabWidget::pane { border: 1px solid #ccc; }\n"
      "QTabBar::tab { padding: 6px 16px; border: 1px solid #ccc; border-bottom: none; "
      "border-top-left-radius: 4px; border-top-right-radius: 4px; background: #f0f0f0; color: #333; }\n"
      "QTabBar::tab:selected { background: white; font-weight: bold; color: #111; }\n"
      "QLabel, QCheckBox { color: #222; background: transparent; }\n"
      "QComboBox, QLineEdit, QSpinBox { color: #222; background-color: white; border: 1px solid #999; "
      "border-radius: 3px; padding: 3px 6px; }\n"
      "QListWidget { color: #222; background-color: white; border: 1px solid #ccc; }\n"
      "QTableWidget { gridline-color: #ddd; }\n"
      "QHeaderView::section { background-color: #e8e8e8; padding: 4px; border: 1px solid #ccc; "
      "font-weight: bold; }\n"
      // A style sheet that colours check boxes leaves some platform styles
      // drawing an unticked box in the background colour: draw it ourselves.
      "QCheckBox::indicator, QAbstractItemView::indicator { width: 13px; height: 13px; border: 1px solid #777; "
      "border-radius: 3px; background-color: white; }\n"
      "QCheckBox::indicator:checked, QAbstractItemView::indicator:checked { background-color: #3366CC; "
      "border-color: #1F4E9E; }\n"
      "QCheckBox::indicator:disabled { background-color: #e8e8e8; border-color: #bbb; }\n");
}

}  // namespace pixmerel::app
