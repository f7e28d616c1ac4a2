#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QGroupBox>
#include <QHeaderView>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <memory>
#include <opencv2/imgcodecs.hpp>

#include "app/qt_test_app.h"
#include "app/sorting/image_preview_widget.h"
#include "app/sorting/main_window.h"
#include "app/sorting/page_review.h"
#include "app/sorting/review_tab.h"
#include "app/style.h"
#include "common/json_file.h"
#include "support/profile_sandbox.h"
#include "support/sheet_fixtures.h"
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

// The review tab of a window at its minimum size, under the program's own style
// sheet (whose paddings make groups taller and headings wider).
class ReviewAtMinimumSize : public ::testing::Test {
 protected:
  void SetUp() override {
    pixmerel::testing::qt_app();
    qApp->setStyleSheet(application_style_sheet());
    window = std::make_unique<MainWindow>(window_services(records::load_settings()));
    window->tabs()->setCurrentIndex(3);
    window->resize(window->minimumSize());
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    QCoreApplication::processEvents();
  }
  void TearDown() override {
    window.reset();
    qApp->setStyleSheet(QString());
  }

  pixmerel::testing::ProfileSandbox sandbox;
  std::unique_ptr<MainWindow> window;
};

// Every group of the review tab's left side keeps the height it needs (the side
// scrolls instead), and the table shows rows.
TEST_F(ReviewAtMinimumSize, the_left_side_is_not_squeezed) {
  MainWindow& w = *window;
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

// The left side is as wide as its groups need: it scrolls up and down, never
// sideways (which cut the start button's text and the last column field at its
// edge).
TEST_F(ReviewAtMinimumSize, the_left_side_never_scrolls_sideways) {
  auto* left = window->findChild<QScrollArea*>(QStringLiteral("review_left_scroll"));
  ASSERT_NE(left, nullptr);
  EXPECT_EQ(left->horizontalScrollBar()->maximum(), 0);
  EXPECT_GE(left->viewport()->width(), left->widget()->minimumSizeHint().width());
  // The preview beside it keeps a usable width, and no button or check box on
  // either side is cut.
  EXPECT_GE(window->review_tab()->preview_scroll->width(), 300);
  for (const char* side : {"review_left_panel", "review_right_panel"}) {
    auto* panel = window->findChild<QWidget*>(QString::fromLatin1(side));
    ASSERT_NE(panel, nullptr) << side;
    for (auto* b : panel->findChildren<QAbstractButton*>()) {
      if (!b->isVisible()) continue;
      EXPECT_GE(b->width(), b->sizeHint().width()) << b->objectName().toStdString();
    }
  }
}

// Every heading of the review table is shown whole (the table scrolls sideways
// instead of clipping a heading to "onfidenc").
TEST_F(ReviewAtMinimumSize, every_table_heading_is_whole) {
  MainWindow& w = *window;
  // The width the header itself asks for each heading (its text, margins and padding).
  struct Header : QHeaderView {
    using QHeaderView::sectionSizeFromContents;
  };
  QHeaderView* header = w.review_tab()->review_table->horizontalHeader();
  ASSERT_EQ(header->count(), 9);
  for (int i = 0; i < header->count(); ++i) {
    const QString heading = w.review_tab()->review_table->model()->headerData(i, Qt::Horizontal).toString();
    EXPECT_GE(header->sectionSize(i), (header->*&Header::sectionSizeFromContents)(i).width()) << heading.toStdString();
  }
  // The headings still fill the table's width.
  EXPECT_GE(header->length(), header->viewport()->width());
}

// A newly shown image (the full sheet after the normalised table, or back)
// starts at its top-left corner: the scroll position of the previous image
// would otherwise leave the operator looking at an empty area.
TEST(SortingWindowLayout, a_newly_shown_page_image_starts_at_its_top_left_corner) {
  pixmerel::testing::ProfileSandbox sandbox;
  pixmerel::testing::TempDir dir;
  pixmerel::testing::qt_app();
  cv::Mat half = pixmerel::testing::draw_order_half({.start_frame = 41});
  pixmerel::testing::shade_marks(half, pixmerel::testing::half_table_layout(), {{0, 0, 1}});
  const std::string sheet = path_to_utf8(dir / "a.jpg");
  cv::imwrite(sheet, half, {cv::IMWRITE_JPEG_QUALITY, 92});

  MainWindow w(window_services(records::load_settings()));
  w.resize(1400, 900);
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  w.add_sheet_paths({sheet});
  QTRY_VERIFY_WITH_TIMEOUT(w.session().pipeline.pages[0].recognized && !w.page_review().background_running(), 120000);
  w.tabs()->setCurrentWidget(w.review_tab());
  QTRY_VERIFY_WITH_TIMEOUT(!w.page_review().operator_busy(), 60000);

  QScrollArea* scroll = w.review_tab()->preview_scroll;
  auto scroll_to_the_far_corner = [&] {
    w.review_tab()->preview->set_scale(4.0);
    QCoreApplication::processEvents();
    ASSERT_GT(scroll->horizontalScrollBar()->maximum(), 0);
    ASSERT_GT(scroll->verticalScrollBar()->maximum(), 0);
    scroll->horizontalScrollBar()->setValue(scroll->horizontalScrollBar()->maximum());
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
  };
  scroll_to_the_far_corner();
  w.page_review().show_full_sheet(0);
  QCoreApplication::processEvents();
  EXPECT_EQ(scroll->horizontalScrollBar()->value(), 0);
  EXPECT_EQ(scroll->verticalScrollBar()->value(), 0);

  scroll_to_the_far_corner();
  w.page_review().show_normalized_preview(0);
  QCoreApplication::processEvents();
  EXPECT_EQ(scroll->horizontalScrollBar()->value(), 0);
  EXPECT_EQ(scroll->verticalScrollBar()->value(), 0);
}
