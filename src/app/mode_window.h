#pragma once
// Base of the two working-mode windows opened from the mode selector. A mode
// window emits back_requested after its own close handling, both from its
// "Назад к выбору режимов" button and when the user closes it.
#include <QWidget>

namespace pixmerel::app {

class ModeWindow : public QWidget {
  Q_OBJECT
 public:
  using QWidget::QWidget;

 Q_SIGNALS:
  void back_requested();
};

}  // namespace pixmerel::app
