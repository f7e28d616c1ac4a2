#pragma once
// The gestures both page previews share, each keeping its own state: Space +
// left-button panning of the enclosing scroll area and Alt + wheel zooming. A
// preview forwards its events first and handles one itself only when the
// gesture did not take it.
#include <QPoint>
#include <optional>

class QKeyEvent;
class QMouseEvent;
class QWheelEvent;
class QWidget;

namespace pixmerel::app::sorting {

// Pans the scroll area whose viewport is the parent of `view`. Holding Space
// shows the closed hand; a left-button drag meanwhile scrolls by the movement.
class SpaceDragPan {
 public:
  explicit SpaceDragPan(QWidget* view) : view_(view) {}

  // Each returns true when the event belonged to the pan.
  bool key_press(QKeyEvent* event);
  bool key_release(QKeyEvent* event);
  bool mouse_press(QMouseEvent* event);
  bool mouse_move(QMouseEvent* event);
  bool mouse_release(QMouseEvent* event);

 private:
  QWidget* view_;
  bool space_held_ = false;
  bool panning_ = false;
  QPoint last_;  // global position of the last pan step
};

// Alt + wheel: the scale one `step` (a factor) up or down from `scale`, the
// event accepted; without Alt or a vertical turn the event is ignored and
// nothing is returned.
std::optional<double> alt_wheel_zoom(QWheelEvent* event, double scale, double step);

}  // namespace pixmerel::app::sorting
