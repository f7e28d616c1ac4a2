#include <gtest/gtest.h>

#include <QApplication>
#include <QGroupBox>
#include <QScrollArea>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>

#include "app/qt_test_app.h"
#include "app/sorting/main_window.h"
#include "app/sorting/review_tab.h"
#include "app/style.h"
#include "common/json_file.h"
#include "support/profile_sandbox.h"
#include "support/temp_dir.h"
#include "worker/records/recognition_template.h"
#include "worker/records/settings.h"

using namespace pixmerel;
using namespace pixmerel::app;
using namespace pixmerel::app::sorting;

namespace {

SortingWindowServices window_services(const AppSettings& settings) {
  SortingWindowServices s;
  s.load_settings = [settings] { return settings; };
  s.save_settings = [](const AppSettings&) {};
  s.load_template = [](const AppSettings& a) {
    return records::load_template(
        path_to_utf8(pixmerel::testing::source_dir() / "resources/profiles/default/order_sheet_template.json"), a);
  };
  s.recognition_threads = 1;
  return s;
}

}  // namespace

// At the window's minimum size every group of the review tab's left side keeps
// the height it needs (the side scrolls instead), and the table shows rows.
TEST(SortingWindowLayout, review_left_side_is_not_squeezed_at_the_minimum_size) {
  pixmerel::testing::ProfileSandbox sandbox;
  pixmerel::testing::qt_app();
  // The program's own style sheet, whose paddings make the groups taller.
  qApp->setStyleSheet(application_style_sheet());
  struct RestoreStyle {
    ~RestoreStyle() { qApp->setStyleSheet(QString()); }
  } restore;
  MainWindow w(window_services(records::load_settings()));
  w.tabs()->setCurrentIndex(3);
  w.resize(w.minimumSize());
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  QCoreApplication::processEvents();

  for (const char* name : {"start_group", "ocr_group", "digital_group", "header_group"}) {
    auto* group = w.findChild<QGroupBox*>(QString::fromLatin1(name));
    ASSERT_NE(group, nullptr) << name;
    EXPECT_GE(group->height(), group->minimumSizeHint().height()) << name;
    EXPECT_GE(group->width(), group->minimumSizeHint().width()) << name;
  }
  EXPECT_GE(w.review_tab()->review_table->height(), 150);
  auto* left = w.findChild<QScrollArea*>(QStringLiteral("review_left_scroll"));
  ASSERT_NE(left, nullptr);
  EXPECT_EQ(left->widget()->objectName(), QStringLiteral("review_left_panel"));
}
