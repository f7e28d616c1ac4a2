#pragma once
// The modal picture of a blank control sheet with the product summary above it.
#include <QDialog>
#include <QPixmap>
#include <QSize>

class QLabel;
class QPushButton;

namespace pixmerel::app::profile {

// Pictures wider than this are scaled down smoothly to it.
inline constexpr int PREVIEW_PICTURE_WIDTH = 980;

// The dialog's own size, and what its window frame (title bar, borders) takes
// on top of it.
inline constexpr QSize PREVIEW_DIALOG_SIZE{1080, 820};
inline constexpr QSize WINDOW_FRAME_ALLOWANCE{16, 48};

// PREVIEW_DIALOG_SIZE, made smaller where the dialog and its frame would not fit
// into `available` (the free area of the screen).
QSize preview_dialog_size(QSize available);

// Sized to fit the screen of `parent` (else the primary screen).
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
