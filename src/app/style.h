#pragma once
#include <QString>

namespace pixmerel::app {

// The application-wide style sheet, installed on the QApplication at start.
QString application_style_sheet();

}  // namespace pixmerel::app
