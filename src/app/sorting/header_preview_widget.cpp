/*
 * Draws one pixmap at an adjustable zoom and turns mouse, wheel and key input into zooming and
 * panning. The pixmap and the scale together fix the widget's size, so setting either one
 * recomputes it and schedules a repaint. Panning is left to the SpaceDragPan member, which gets
 * the mouse and key events; keys it declines go on to QWidget.
 */
#include "app/sorting/header_preview_widget.h"

#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

namespace pixmerel::app::sorting {

HeaderPreviewWidget::HeaderPreviewWidget(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("header_preview"));
  setMinimumSize(200, 60);
  setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
}

QSize HeaderPreviewWidget::scaled_size() const {
  // The floors equal the minimum size set in the constructor. A 400x50 pixmap at scale 0.5 is
  // drawn at 200x25, yet the widget stays 60 high.
  return QSize(std::max(200, static_cast<int>(pixmap_.width() * scale_)),
               std::max(60, static_cast<int>(pixmap_.height() * scale_)));
}

void HeaderPreviewWidget::set_pixmap(const QPixmap& pixmap) {
  pixmap_ = pixmap;
  scale_ = 1.0;
  // A null pixmap leaves the last fixed size in force; paintEvent then draws nothing.
  if (!pixmap_.isNull()) setFixedSize(scaled_size());
  update();
}

void HeaderPreviewWidget::set_scale(double scale) {
  scale_ = std::clamp(scale, MIN_SCALE, MAX_SCALE);
  if (!pixmap_.isNull()) setFixedSize(scaled_size());
  update();
}

QSize HeaderPreviewWidget::sizeHint() const { return pixmap_.isNull() ? QSize(200, 60) : scaled_size(); }

void HeaderPreviewWidget::paintEvent(QPaintEvent*) {
  if (pixmap_.isNull()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawPixmap(
      QRect(0, 0, static_cast<int>(pixmap_.width() * scale_), static_cast<int>(pixmap_.height() * scale_)), pixmap_);
}

void HeaderPreviewWidget::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  setFocus(Qt::MouseFocusReason);
  pan_.mouse_press(event);
}

void HeaderPreviewWidget::mouseMoveEvent(QMouseEvent* event) { pan_.mouse_move(event); }

void HeaderPreviewWidget::mouseReleaseEvent(QMouseEvent* event) { pan_.mouse_release(event); }

void HeaderPreviewWidget::wheelEvent(QWheelEvent* event) {
  // An empty result leaves the zoom as it is; otherwise set_scale clamps the value.
  if (const std::optional<double> scale = alt_wheel_zoom(event, scale_, ZOOM_STEP)) set_scale(*scale);
}

void HeaderPreviewWidget::keyPressEvent(QKeyEvent* event) {
  if (!pan_.key_press(event)) QWidget::keyPressEvent(event);
}

void HeaderPreviewWidget::keyReleaseEvent(QKeyEvent* event) {
  if (!pan_.key_release(event)) QWidget::keyReleaseEvent(event);
}

}  // namespace pixmerel::app::sorting
