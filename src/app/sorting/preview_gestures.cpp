/*
 * Turns key, mouse and wheel events into panning and zooming. Pressing Space arms the pan, a left
 * press starts it, each move scrolls by the distance since the previous one, and releasing the
 * button or Space ends it. Zooming keeps no state and just returns the new scale.
 */
#include "app/sorting/preview_gestures.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>
#include <QWidget>

namespace pixmerel::app::sorting {

namespace {

// A held key repeats its press and release events; counting those would end the pan while Space is
// still down.
bool is_space(const QKeyEvent* event) { return event->key() == Qt::Key_Space && !event->isAutoRepeat(); }

// Scrolls the scroll area around `view` (its parent is the viewport) by the
// mouse movement from `from` to `to` (global positions).
void pan_enclosing_scroll_area(QWidget* view, QPoint from, QPoint to) {
  QWidget* viewport = view->parentWidget();
  auto* area = viewport ? qobject_cast<QScrollArea*>(viewport->parentWidget()) : nullptr;
  if (!area) return;
  const QPoint delta = to - from;
  // Subtracting makes the content follow the pointer: a drag of 30 pixels to the right lowers the
  // value by 30.
  area->horizontalScrollBar()->setValue(area->horizontalScrollBar()->value() - delta.x());
  area->verticalScrollBar()->setValue(area->verticalScrollBar()->value() - delta.y());
}

}  // namespace

bool SpaceDragPan::key_press(QKeyEvent* event) {
  if (!is_space(event)) return false;
  space_held_ = true;
  view_->setCursor(Qt::ClosedHandCursor);
  return true;
}

bool SpaceDragPan::key_release(QKeyEvent* event) {
  if (!is_space(event)) return false;
  space_held_ = false;
  panning_ = false;
  view_->setCursor(Qt::ArrowCursor);
  return true;
}

bool SpaceDragPan::mouse_press(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !space_held_) return false;
  panning_ = true;
  // Global positions are needed because scrolling moves the view itself, which would shift local
  // ones.
  last_ = event->globalPosition().toPoint();
  event->accept();
  return true;
}

bool SpaceDragPan::mouse_move(QMouseEvent* event) {
  if (!panning_) return false;
  const QPoint now = event->globalPosition().toPoint();
  pan_enclosing_scroll_area(view_, last_, now);
  last_ = now;
  event->accept();
  return true;
}

bool SpaceDragPan::mouse_release(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !panning_) return false;
  panning_ = false;
  event->accept();
  return true;
}

std::optional<double> alt_wheel_zoom(QWheelEvent* event, double scale, double step) {
  const int delta = event->angleDelta().y();
  if (!(event->modifiers() & Qt::AltModifier) || delta == 0) {
    event->ignore();
    return std::nullopt;
  }
  event->accept();
  // One event is one step whatever its delta: with step 1.25, a scale of 1 becomes 1.25 or 0.8.
  return delta > 0 ? scale * step : scale / step;
}

}  // namespace pixmerel::app::sorting
