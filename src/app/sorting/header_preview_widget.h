#pragma once
// The crop of the sheet header (handwritten child and group names) on the review
// tab, with its own zoom (Alt + wheel) and Space + left-button panning.
#include <QPixmap>
#include <QWidget>

#include "app/sorting/preview_gestures.h"

namespace pixmerel::app::sorting {

class HeaderPreviewWidget : public QWidget {
  Q_OBJECT
 public:
  static constexpr double MIN_SCALE = 0.2;
  static constexpr double MAX_SCALE = 5.0;
  static constexpr double ZOOM_STEP = 1.2;  // one wheel step, as a factor

  explicit HeaderPreviewWidget(QWidget* parent = nullptr);

  // A null pixmap clears the view; any pixmap resets the zoom to 100 %.
  void set_pixmap(const QPixmap& pixmap);
  const QPixmap& pixmap() const { return pixmap_; }
  void set_scale(double scale);
  double get_scale() const { return scale_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;

 private:
  QSize scaled_size() const;

  QPixmap pixmap_;
  double scale_ = 1.0;
  SpaceDragPan pan_{this};
};

}  // namespace pixmerel::app::sorting
