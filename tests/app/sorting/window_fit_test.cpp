// The sorting window at its least size (which fits a 1366 x 768 screen with a
// taskbar) under the program's style sheet: every control of every tab is
// reachable, either inside the window or inside a scroll area.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QSpinBox>
#include <QSplitter>
#include <QTabWidget>
#include <QTest>

#include "app/qt_test_app.h"
#include "app/sorting/main_window.h"
#include "app/sorting/review_tab.h"
#include "app/sorting/sheets_tab.h"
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

SortingWindowServices fit_services(std::shared_ptr<UiState> ui) {
  SortingWindowServices s;
  const AppSettings settings = records::load_settings();
  s.load_settings = [settings] { return settings; };
  s.save_settings = [](const AppSettings&) {};
  s.load_template = [](const AppSettings& a) {
    return records::load_template(
        path_to_utf8(pixmerel::testing::source_dir() / "resources/profiles/default/order_sheet_template.json"), a);
  };
  s.recognition_threads = 1;
  s.ui_state = std::move(ui);
  return s;
}

bool inside_scroll_area(QWidget* w, QWidget* top) {
  for (QWidget* p = w->parentWidget(); p && p != top; p = p->parentWidget())
    if (qobject_cast<QScrollArea*>(p)) return true;
  return false;
}

struct StyleSheet {
  StyleSheet() { qApp->setStyleSheet(application_style_sheet()); }
  ~StyleSheet() { qApp->setStyleSheet(QString()); }
};

}  // namespace

TEST(SortingWindowFit, every_control_of_every_tab_is_reachable_at_the_least_size) {
  pixmerel::testing::ProfileSandbox sandbox;
  pixmerel::testing::qt_app();
  StyleSheet style;
  MainWindow w(fit_services(std::make_shared<UiState>()));
  // A taskbar of 40 px and a title bar of 30 px leave 1366 x 698 for the client area.
  EXPECT_LE(w.minimumSize().width(), 1260);
  EXPECT_LE(w.minimumSize().height(), 640);
  w.resize(w.minimumSize());
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  // The layout does not push the window beyond its least size.
  EXPECT_LE(w.minimumSizeHint().height(), w.minimumSize().height());
  EXPECT_LE(w.minimumSizeHint().width(), w.minimumSize().width());
  for (int tab = 0; tab < w.tabs()->count(); ++tab) {
    w.tabs()->setCurrentIndex(tab);
    QCoreApplication::processEvents();
    QWidget* page = w.tabs()->widget(tab);
    for (QWidget* c : page->findChildren<QWidget*>()) {
      const bool control = qobject_cast<QAbstractButton*>(c) || qobject_cast<QLineEdit*>(c) ||
                           qobject_cast<QComboBox*>(c) || qobject_cast<QSpinBox*>(c);
      if (!control || !c->isVisibleTo(&w) || qobject_cast<QSpinBox*>(c->parentWidget())) continue;
      if (inside_scroll_area(c, &w)) continue;
      const QRect r(c->mapTo(&w, QPoint(0, 0)), c->size());
      EXPECT_TRUE(w.rect().contains(r)) << "tab " << tab << ": " << c->objectName().toStdString();
      EXPECT_GE(c->height(), std::min(c->minimumSizeHint().height(), 20)) << c->objectName().toStdString();
    }
  }
}

// On a larger screen the sheet preview takes the height of tab 1, and the
// operator's splitter positions and view choices come back in the next window.
TEST(SortingWindowFit, the_preview_grows_and_the_layout_is_remembered) {
  pixmerel::testing::ProfileSandbox sandbox;
  pixmerel::testing::qt_app();
  StyleSheet style;
  auto ui = std::make_shared<UiState>();
  QList<int> sizes;
  {
    MainWindow w(fit_services(ui));
    w.resize(1900, 1000);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    QCoreApplication::processEvents();
    EXPECT_GE(w.sheets_tab()->preview_label->height(), 500);
    w.review_tab()->only_current_check->setChecked(true);
    w.review_tab()->only_uncertain_check->setChecked(true);
    w.sheets_tab()->attention_filter_check->setChecked(true);
    w.review_tab()->header_choice->setCurrentText(QStringLiteral("Группа"));
    w.sheets_tab()->splitter->setSizes({400, 1400});
    w.review_tab()->splitter->setSizes({700, 1100});
    sizes = w.review_tab()->splitter->sizes();
    w.close();
  }
  // A new store on the same file: as after a restart.
  MainWindow again(fit_services(std::make_shared<UiState>(ui->file())));
  EXPECT_TRUE(again.review_tab()->only_current_check->isChecked());
  EXPECT_TRUE(again.review_tab()->only_uncertain_check->isChecked());
  EXPECT_TRUE(again.sheets_tab()->attention_filter_check->isChecked());
  EXPECT_EQ(again.review_tab()->header_choice->currentText(), QStringLiteral("Группа"));
  EXPECT_EQ(again.size(), QSize(1900, 1000));
  again.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&again));
  EXPECT_EQ(again.review_tab()->splitter->sizes(), sizes);
  EXPECT_LT(again.sheets_tab()->splitter->sizes()[0], again.sheets_tab()->splitter->sizes()[1]);
}
