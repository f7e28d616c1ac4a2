#include "app/sorting/header_preview_widget.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <algorithm>

#include "app/sorting/image_preview_widget.h"

namespace pixmerel::app::sorting {

HeaderPreviewWidget::HeaderPreviewWidget(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("header_preview"));
  setMinimumSize(200, 60);
  setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
}

QSize HeaderPreviewWidget::scaled_size() const {
  return QSize(std::max(200, static_cast<int>(pixmap_.width() * scale_)),
               std::max(60, static_cast<int>(pixmap_.height() * scale_)));
}

void HeaderPreviewWidget::set_pixmap(const QPixmap& pixmap) {
  pixmap_ = pixmap;
  scale_ = 1.0;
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
  if (space_held_) {
    panning_ = true;
    pan_last_ = event->globalPosition().toPoint();
    event->accept();
  }
}

void HeaderPreviewWidget::mouseMoveEvent(QMouseEvent* event) {
  if (!panning_) return;
  const QPoint g = event->globalPosition().toPoint();
  pan_enclosing_scroll_area(this, pan_last_, g);
  pan_last_ = g;
  event->accept();
}

void HeaderPreviewWidget::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && panning_) {
    panning_ = false;
    event->accept();
  }
}

void HeaderPreviewWidget::wheelEvent(QWheelEvent* event) {
  if (!(event->modifiers() & Qt::AltModifier) || event->angleDelta().y() == 0) {
    event->ignore();
    return;
  }
  set_scale(event->angleDelta().y() > 0 ? scale_ * 1.2 : scale_ / 1.2);
  event->accept();
}

void HeaderPreviewWidget::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Space && !event->isAutoRepeat()) {
    space_held_ = true;
    setCursor(Qt::ClosedHandCursor);
    return;
  }
  QWidget::keyPressEvent(event);
}

void HeaderPreviewWidget::keyReleaseEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Space && !event->isAutoRepeat()) {
    space_held_ = false;
    panning_ = false;
    setCursor(Qt::ArrowCursor);
    return;
  }
  QWidget::keyReleaseEvent(event);
}

}  // namespace pixmerel::app::sorting
