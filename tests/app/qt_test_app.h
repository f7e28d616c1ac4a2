#pragma once
// One QApplication for every widget test in this program (offscreen platform).
#include <QApplication>

namespace pixmerel::testing {

inline QApplication& qt_app() {
  static int argc = 1;
  static char name[] = "pixmerel_tests";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    auto* a = new QApplication(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    return a;
  }();
  return *app;
}

}  // namespace pixmerel::testing
