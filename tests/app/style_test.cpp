#include "app/style.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QWidget>

#include "app/qt_test_app.h"

using namespace pixmerel::app;

namespace {

// How many pixels of a check box without text differ clearly from the window
// background: all of them belong to its box.
int visible_indicator_pixels(QCheckBox& box) {
  const QImage image = box.parentWidget()->grab(box.geometry()).toImage();
  const QColor background(0xfa, 0xfa, 0xfa);
  int count = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (std::abs(c.red() - background.red()) + std::abs(c.green() - background.green()) +
              std::abs(c.blue() - background.blue()) >
          120)
        ++count;
    }
  }
  return count;
}

}  // namespace

// Under the program's style sheet an unticked check box still shows its box,
// and ticking it changes what is shown.
TEST(ApplicationStyle, check_boxes_show_their_box_ticked_or_not) {
  pixmerel::testing::qt_app();
  qApp->setStyleSheet(application_style_sheet());
  struct RestoreStyle {
    ~RestoreStyle() { qApp->setStyleSheet(QString()); }
  } restore;

  QWidget window;
  auto* box = new QCheckBox(&window);
  window.resize(300, 60);
  box->resize(box->sizeHint());
  window.show();

  const int unticked = visible_indicator_pixels(*box);
  EXPECT_GT(unticked, 8);
  box->setChecked(true);
  EXPECT_GT(visible_indicator_pixels(*box), unticked);
}
