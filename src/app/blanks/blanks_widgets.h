#pragma once
// How the control-sheets windows make their controls: each gets an object name
// and an accessible name equal to its visible text. For the windows' sources only.
#include <QLabel>
#include <QPushButton>
#include <QString>

namespace pixmerel::app::blanks {

inline QString u(const char* utf8) { return QString::fromUtf8(utf8); }

// Sets the text and the accessible name together.
inline void set_label_text(QLabel* label, const QString& text) {
  label->setText(text);
  label->setAccessibleName(text);
}

// Never a dialog's default button, so Enter in a dialog presses none of them.
inline QPushButton* make_button(const char* text, const char* object_name, QWidget* parent) {
  auto* b = new QPushButton(u(text), parent);
  b->setObjectName(QString::fromLatin1(object_name));
  b->setAccessibleName(b->text());
  b->setAutoDefault(false);
  return b;
}

}  // namespace pixmerel::app::blanks
