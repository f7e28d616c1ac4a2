#pragma once
// Fills the "{key}" places of a dialog text in one pass, so a value that itself
// holds braces is never filled again.
#include <QString>
#include <initializer_list>
#include <utility>

namespace pixmerel::app {

inline QString fill_text(const char* text, std::initializer_list<std::pair<const char*, QString>> values) {
  const QString source = QString::fromUtf8(text);
  QString out;
  qsizetype at = 0;
  while (at < source.size()) {
    bool filled = false;
    if (source[at] == QLatin1Char('{')) {
      for (const auto& [key, value] : values) {
        const QString place = QStringLiteral("{") + QString::fromUtf8(key) + QStringLiteral("}");
        if (source.mid(at, place.size()) == place) {
          out += value;
          at += place.size();
          filled = true;
          break;
        }
      }
    }
    if (!filled) out += source[at++];
  }
  return out;
}

}  // namespace pixmerel::app
