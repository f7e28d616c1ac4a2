#pragma once
// Tab "2. Исходники": the source folder choice, the child mode and what the
// source index found.
#include <QWidget>

#include "worker/records/order_records.h"

class QComboBox;
class QLabel;
class QPushButton;

namespace pixmerel::app::sorting {

class SourceTab : public QWidget {
  Q_OBJECT
 public:
  explicit SourceTab(const AppSettings& settings, QWidget* parent = nullptr);
  void read_settings(AppSettings& settings) const;

  QPushButton* choose_button = nullptr;
  QComboBox* child_mode_combo = nullptr;
  QLabel* info_label = nullptr;
};

}  // namespace pixmerel::app::sorting
