#pragma once
// Object and accessible names for the sorting window's controls: every control
// is found by tests and assistive tools under a stable name.
#include <QString>
#include <QWidget>

namespace pixmerel::app::sorting {

template <typename W>
W* named(W* widget, const char* object_name, const QString& accessible_name = {}) {
  widget->setObjectName(QString::fromUtf8(object_name));
  if (!accessible_name.isEmpty()) widget->setAccessibleName(accessible_name);
  return widget;
}

inline QString tr_text(const char* utf8) { return QString::fromUtf8(utf8); }

}  // namespace pixmerel::app::sorting
