#pragma once
// The modal picture of a blank control sheet with the product summary above it.
#include <QDialog>
#include <QPixmap>

class QLabel;
class QPushButton;

namespace pixmerel::app::profile {

// Pictures wider than this are scaled down smoothly to it.
inline constexpr int PREVIEW_PICTURE_WIDTH = 980;

class ControlSheetPreviewDialog : public QDialog {
  Q_OBJECT
 public:
  ControlSheetPreviewDialog(const QString& summary, const QPixmap& picture, QWidget* parent = nullptr);

  QLabel* summary_label() const { return summary_; }
  QLabel* picture_label() const { return picture_; }
  QPushButton* close_button() const { return close_; }

 private:
  QLabel* summary_ = nullptr;
  QLabel* picture_ = nullptr;
  QPushButton* close_ = nullptr;
};

}  // namespace pixmerel::app::profile
