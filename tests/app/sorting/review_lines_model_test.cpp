/*
 * Checks the table model behind the review lines on its own, without a controller or a view. Each
 * test builds order lines, passes the full list to update() with the current page and two filters,
 * and compares the cells with what was expected. The model has to find the difference from its
 * previous contents itself, and signal spies show that it reports only the rows concerned. Typed
 * copies are held in the model apart from the marks, so they can outlive an update until their
 * mark changes or they are cleared.
 */
#include "app/sorting/review_lines_model.h"

#include <gtest/gtest.h>

#include <QBrush>
#include <QFont>
#include <QSignalSpy>
#include <set>

#include "app/qt_test_app.h"
#include "support/orders_fixtures.h"

namespace pixmerel::app::sorting {
namespace {

using testing::mark;

// Order lines of `pages` pages with `lines[p]` lines each (frames 100 p + i).
std::vector<OrderItem> lines_of(const std::vector<int>& lines) {
  std::vector<OrderItem> items;
  for (int p = 0; p < static_cast<int>(lines.size()); ++p) {
    for (int i = 0; i < lines[static_cast<std::size_t>(p)]; ++i) {
      OrderItem item;
      // Row and column advance together, so a page's lines lie on a diagonal: p = 1, i = 1 gives
      // frame 101 at row 1, column 1, both counted from 0.
      item.mark = mark(p, "p10x15", 100 * p + i, 1, i, i % 6);
      item.product = testing::product("p10x15", 200, "print", "10x15");
      item.line_total = 200;
      items.push_back(std::move(item));
    }
  }
  return items;
}

// Every row any signal of the model named since the spies were made, except
// the renumbered "#" cells and the total row.
struct RowSpy {
  // Spies record from their creation on, so make one after the model is filled and just before the
  // update to be watched.
  explicit RowSpy(ReviewLinesModel& m)
      : model(m),
        changed(&m, &QAbstractItemModel::dataChanged),
        inserted(&m, &QAbstractItemModel::rowsInserted),
        removed(&m, &QAbstractItemModel::rowsRemoved),
        reset(&m, &QAbstractItemModel::modelReset) {}

  std::set<int> touched_rows() const {
    std::set<int> rows;
    for (const auto& args : changed) {
      const auto from = args[0].value<QModelIndex>(), to = args[1].value<QModelIndex>();
      // An insertion shifts the "#" of the lines below it. Counting that would make untouched
      // pages look changed.
      if (from.column() == COL_NUMBER && to.column() == COL_NUMBER) continue;  // renumbering only
      for (int r = from.row(); r <= to.row(); ++r)
        if (!model.is_total_row(r)) rows.insert(r);
    }
    for (const QSignalSpy* spy : {&inserted, &removed})
      for (const auto& args : *spy)
        for (int r = args[1].toInt(); r <= args[2].toInt(); ++r) rows.insert(r);
    return rows;
  }

  ReviewLinesModel& model;
  // A reset names no rows, so touched_rows() would look empty after one. Tests must check its
  // count separately.
  QSignalSpy changed, inserted, removed, reset;
};

QString cell(const ReviewLinesModel& m, int row, int col) { return m.index(row, col).data().toString(); }

TEST(ReviewLinesModel, a_result_for_one_page_changes_only_that_pages_rows) {
  pixmerel::testing::qt_app();
  ReviewLinesModel model;
  std::vector<OrderItem> items = lines_of({2, 2, 2});
  model.update(items, 0, false, false);
  ASSERT_EQ(model.rowCount(), 7);
  EXPECT_EQ(cell(model, 6, COL_NUMBER), "ИТОГО");
  EXPECT_EQ(cell(model, 6, COL_SUM), "1200 ₽");

  {  // Nothing changed: no signal at all.
    RowSpy spy(model);
    model.update(items, 0, false, false);
    EXPECT_TRUE(spy.touched_rows().empty());
    // touched_rows() leaves out the "#" cells and the total row, so only the raw count proves
    // complete silence.
    EXPECT_EQ(spy.changed.size(), 0);
  }
  {  // A correction on page 1 (rows 2 and 3): only its row.
    RowSpy spy(model);
    // The mark is changed in place and its pointer stays the same, so comparing pointers would
    // miss this. The line total is set by hand as well, because the model shows it as given.
    items[3].mark->copies = 3;
    items[3].line_total = 600;
    model.update(items, 0, false, false);
    EXPECT_EQ(spy.touched_rows(), (std::set<int>{3}));
    EXPECT_EQ(spy.reset.size(), 0);
    EXPECT_EQ(cell(model, 3, COL_COPIES), "3");
    // Five lines of 200 and one of 600.
    EXPECT_EQ(cell(model, 6, COL_SUM), "1600 ₽");
  }
  {  // A fresh reading of page 1 with two more lines: inserted among page 1's rows,
    // the rows after only renumbered.
    RowSpy spy(model);
    // All marks here are new objects, even those of pages 0 and 2. Their rows must still count as
    // unchanged, so lines are matched by content.
    std::vector<OrderItem> more = lines_of({2, 4, 2});
    model.update(more, 0, false, false);
    ASSERT_EQ(model.rowCount(), 9);
    for (int r : spy.touched_rows()) EXPECT_TRUE(r >= 2 && r <= 5) << r;
    // Both new lines arrive in one insertion.
    EXPECT_EQ(spy.inserted.size(), 1);
    EXPECT_EQ(spy.reset.size(), 0);
    EXPECT_EQ(cell(model, 6, COL_NUMBER), "7");
    EXPECT_EQ(cell(model, 6, COL_FRAME), "200");
    items = more;
  }
  {  // Page 1 unread again: its rows go, nothing else is touched.
    RowSpy spy(model);
    std::vector<OrderItem> fewer = lines_of({2, 0, 2});
    model.update(fewer, 0, false, false);
    ASSERT_EQ(model.rowCount(), 5);
    // Page 1 held rows 2 to 5 before they were removed.
    for (int r : spy.touched_rows()) EXPECT_TRUE(r >= 2 && r <= 5) << r;
    EXPECT_EQ(spy.removed.size(), 1);
    EXPECT_EQ(cell(model, 2, COL_NUMBER), "3");
    EXPECT_EQ(cell(model, 2, COL_FRAME), "200");
    EXPECT_EQ(cell(model, 4, COL_SUM), "800 ₽");
  }
}

TEST(ReviewLinesModel, filters_texts_roles_and_the_total_row) {
  pixmerel::testing::qt_app();
  ReviewLinesModel model;
  std::vector<OrderItem> items = lines_of({1, 2});
  items[2].mark->reason_if_uncertain = "low_margin";
  model.update(items, 1, true, false);  // only the current page
  ASSERT_EQ(model.rowCount(), 3);
  EXPECT_EQ(cell(model, 0, COL_FRAME), "100");
  // The identity is the row and column counted from 1, then the frame.
  EXPECT_EQ(model.index(0, COL_PRODUCT).data(ReviewLinesModel::IDENTITY_ROLE).toString(), "R1C1:100");
  EXPECT_EQ(model.index(0, COL_STATUS).data(Qt::BackgroundRole).value<QBrush>().color(), QColor(200, 255, 200));
  EXPECT_EQ(model.index(1, COL_STATUS).data(Qt::BackgroundRole).value<QBrush>().color(), QColor(255, 230, 180));
  EXPECT_EQ(cell(model, 1, COL_STATUS), "low_margin");
  EXPECT_EQ(model.index(2, COL_FILE).data(Qt::BackgroundRole).value<QBrush>().color(), QColor(220, 235, 255));
  EXPECT_TRUE(model.index(2, COL_SUM).data(Qt::FontRole).value<QFont>().bold());
  EXPECT_TRUE(model.flags(model.index(0, COL_COPIES)) & Qt::ItemIsEditable);
  EXPECT_FALSE(model.flags(model.index(0, COL_SUM)) & Qt::ItemIsEditable);
  EXPECT_FALSE(model.flags(model.index(2, COL_COPIES)) & Qt::ItemIsEditable);  // the total row
  EXPECT_EQ(model.headerData(6, Qt::Horizontal).toString(), "Confidence");

  model.update(items, 1, false, true);  // only the doubtful
  ASSERT_EQ(model.rowCount(), 2);
  // Numbers and the total follow the lines shown, not the whole order: one doubtful line out of
  // three is number 1 and sums to 200.
  EXPECT_EQ(cell(model, 0, COL_NUMBER), "1");
  EXPECT_EQ(cell(model, 1, COL_SUM), "200 ₽");
  model.clear();
  // An emptied model has no total row either.
  EXPECT_EQ(model.rowCount(), 0);
  model.update(items, 1, false, false);
  EXPECT_EQ(model.rowCount(), 4);
}

TEST(ReviewLinesModel, typed_copies_stay_until_their_mark_changes_or_they_are_applied) {
  pixmerel::testing::qt_app();
  ReviewLinesModel model;
  std::vector<OrderItem> items = lines_of({2, 1});
  model.update(items, 0, false, false);
  ASSERT_TRUE(model.setData(model.index(0, COL_COPIES), QStringLiteral("5")));
  ASSERT_TRUE(model.setData(model.index(1, COL_COPIES), QStringLiteral("7")));
  // Only the copies column accepts typing.
  EXPECT_FALSE(model.setData(model.index(0, COL_SUM), QStringLiteral("1")));

  items[2].mark->copies = 4;  // another page read again: the typing stays
  model.update(items, 0, false, false);
  EXPECT_EQ(cell(model, 0, COL_COPIES), "5");
  EXPECT_EQ(cell(model, 1, COL_COPIES), "7");
  // A typed number was meant for the old reading, so once its mark has changed it must not hide
  // the new value.
  items[1].mark->copies = 2;  // the mark typed over changed: its typing goes
  model.update(items, 0, false, false);
  EXPECT_EQ(cell(model, 1, COL_COPIES), "2");
  // Each line of the page is returned with the text it shows, typed or not: 5 was typed, 2 is the
  // mark's own.
  EXPECT_EQ(model.copy_texts(0), (std::vector<std::pair<std::string, std::string>>{{"R1C1:0", "5"}, {"R2C2:1", "2"}}));
  EXPECT_EQ(model.copy_texts(1).size(), 1u);
  model.clear_typed();
  // The mark was never touched by the typing, so its own 1 comes back.
  EXPECT_EQ(cell(model, 0, COL_COPIES), "1");
}

}  // namespace
}  // namespace pixmerel::app::sorting
