/*
 * Drives the review controller through its Qt controls and checks what the operator sees: table
 * cells, labels, number fields and prompts. A test adds pages of marks to a fake window context,
 * shows or rebuilds the review, then clicks, types or calls the controller. Marks are held by
 * shared pointer, so a test can keep its own handle and read the copies, frame or doubt a
 * correction left behind. Prompts go to the context's log and return a preset answer, so an answer
 * must be set before the action that asks. Unused corrections are tracked by the shared outputs
 * object, which decides whether closing needs a question.
 */
#include "app/sorting/review_controller.h"

#include <gtest/gtest.h>

#include <QBrush>
#include <QFont>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <opencv2/core.hpp>

#include "../qt_test_app.h"
#include "app/sorting/page_checks.h"
#include "app/sorting/review_rows.h"
#include "app/sorting/sorting_outputs.h"
#include "app/sorting/summary_tab.h"
#include "review_test_fixture.h"
#include "support/orders_fixtures.h"
#include "support/profile_sandbox.h"

namespace pixmerel::app::sorting {
namespace {

using testing::mark;

// The review controls, a fake window and the controller, over a sandboxed data root.
class ReviewHarness : public ::testing::Test {
 protected:
  void SetUp() override {
    pixmerel::testing::qt_app();
    ctx.session().settings = testing::shop_settings();
    SortingServices services;
    services.dialogs = ctx.dialogs_;
    outputs = std::make_shared<SortingOutputs>(services);
    review = std::make_unique<ReviewController>(w.c, ctx, outputs);
    // The context only borrows the controller; the review member keeps ownership.
    ctx.actions = review.get();
  }

  PageResult& add_page(std::vector<OrderMarkPtr> marks, std::vector<std::optional<int>> frames = {}) {
    return ctx.add_page(std::move(marks), std::move(frames));
  }

  QAbstractItemModel* lines() const { return w.c.review_table->model(); }
  int rows() const { return lines()->rowCount(); }
  QString text(int row, int col) const {
    // An invalid index would read as an empty string, the same as a blank cell, so a missing row
    // gets a text of its own.
    if (row >= rows()) return QString("<none>");
    return lines()->index(row, col).data().toString();
  }
  QColor background(int row, int col) const {
    return lines()->index(row, col).data(Qt::BackgroundRole).value<QBrush>().color();
  }
  bool bold(int row, int col) const { return lines()->index(row, col).data(Qt::FontRole).value<QFont>().bold(); }
  void type_copies(int row, const QString& text) {
    // A failed ASSERT returns from this helper only, and the calling test runs on. It also needs a
    // function returning void, which is why the helper gives no result.
    ASSERT_TRUE(lines()->flags(lines()->index(row, COL_COPIES)) & Qt::ItemIsEditable);
    lines()->setData(lines()->index(row, COL_COPIES), text);
  }
  std::vector<std::string> field_texts() const {
    std::vector<std::string> out;
    for (QLineEdit* f : w.c.column_fields) out.push_back(f->text().toStdString());
    return out;
  }
  // Picks out plain warnings only. Prompts with a choice, questions and notices are logged under
  // other kinds, so tests about those read ctx.log or ctx.prompts() instead.
  std::vector<std::string> warnings() const {
    std::vector<std::string> out;
    for (const auto& r : ctx.log)
      if (r.kind == "warning") out.push_back(r.title + ": " + r.text);
    return out;
  }

  // Members are destroyed in reverse order, so the controller goes first, while the controls,
  // context and outputs it was built from still exist. Keep it declared last.
  testing::ProfileSandbox sandbox;
  testing::FakeWindowContext ctx;
  testing::ReviewControlsWidget w;
  std::shared_ptr<SortingOutputs> outputs;
  std::unique_ptr<ReviewController> review;
};

// A mark has a line only while it has copies. The second mark starts with none, so the two rows at
// first are one line and the total row.
TEST_F(ReviewHarness, circle_clicks_move_a_mark_out_of_and_back_into_the_table) {
  OrderMarkPtr m = mark(0, "p10x15", 10, 1, 0, 0);
  m->reason_if_uncertain = "low_margin";
  m->confidence = 0.505;
  add_page({m, mark(0, "p10x15", 11, 0, 0, 1)}, {10, 11});
  ctx.show_current_page();
  ASSERT_EQ(rows(), 2);
  EXPECT_EQ(text(0, COL_STATUS), "low_margin");
  EXPECT_EQ(background(0, COL_STATUS), QColor(255, 230, 180));
  // 0.505 is 50.5 percent, and the half is not rounded up.
  EXPECT_EQ(text(0, COL_CONFIDENCE), "50%");
  EXPECT_FALSE(outputs->corrections_pending());

  review->cell_clicked(0, 0, 2);  // circle 2 of the doubtful mark
  EXPECT_EQ(m->copies, 2);
  // Choosing a circle by hand settles the doubt, so the status and its colour change along with
  // the copies.
  EXPECT_FALSE(m->reason_if_uncertain);
  EXPECT_EQ(text(0, COL_COPIES), "2");
  EXPECT_EQ(text(0, COL_STATUS), "OK");
  EXPECT_EQ(background(0, COL_STATUS), QColor(200, 255, 200));
  EXPECT_EQ(text(1, COL_NUMBER), "ИТОГО");
  // Two copies at 200 each.
  EXPECT_EQ(text(1, COL_SUM), "400 ₽");
  EXPECT_TRUE(bold(1, COL_SUM));
  EXPECT_EQ(background(1, COL_FILE), QColor(220, 235, 255));
  EXPECT_TRUE(outputs->corrections_pending());

  // The doubt is put back straight on the shared mark, so the next click can show that clearing a
  // cell, unlike choosing a circle, does not settle it.
  m->reason_if_uncertain = "flat_signal";
  review->cell_clicked(0, 0, -1);  // right button: no copies, the doubt stays
  EXPECT_EQ(m->copies, 0);
  EXPECT_TRUE(m->reason_if_uncertain);
  EXPECT_EQ(rows(), 1);  // only the total row
  EXPECT_EQ(text(0, COL_SUM), "0 ₽");

  review->cell_clicked(0, 1, 3);  // the neighbour comes in with three copies
  review->cell_clicked(0, 0, 1);
  // Lines do not follow the order of the clicks: column 1 was filled first, yet frame 10 from
  // column 0 stands above frame 11.
  ASSERT_EQ(rows(), 3);
  EXPECT_EQ(text(0, COL_FRAME), "10");
  EXPECT_EQ(text(1, COL_FRAME), "11");
  EXPECT_EQ(text(1, COL_COPIES), "3");
  review->cell_clicked(5, 5, 1);  // no mark there: nothing happens
  EXPECT_EQ(rows(), 3);
}

TEST_F(ReviewHarness, header_input_numbers_every_column_around_the_clicked_one) {
  OrderMarkPtr m = mark(0, "p10x15", 7, 1, 0, 0);
  add_page({m}, {7, 8, std::nullopt, 10, 11, 12});
  ctx.show_current_page();
  ctx.dialogs_->int_answer = std::nullopt;  // cancelled: nothing changes
  review->header_clicked(2);
  ASSERT_EQ(ctx.log.size(), 1u);
  EXPECT_EQ(ctx.log[0].title, "Номер кадра");
  // The column is counted from 1 in the text and from 0 in the call. The bracket holds the value
  // offered and the allowed range; this column has no frame yet, and 1 is offered.
  EXPECT_EQ(ctx.log[0].text, "Введите номер кадра для колонки 3: [1 1..99999]");
  EXPECT_EQ(m->frame_number, 7);

  ctx.dialogs_->int_answer = 1;
  review->header_clicked(2);
  // The answer 1 belongs to column index 2, so the first column gets 1 - 2 = -1 and the last 1 + 3
  // = 4. The input range starts at 1, but numbers worked out to the left may fall below it, and
  // the mark in column 0 takes -1 as it is.
  EXPECT_EQ(field_texts(), (std::vector<std::string>{"-1", "0", "1", "2", "3", "4"}));
  EXPECT_EQ(w.c.start_label->text(), "Start frame: -1 (источник: manual)");
  EXPECT_EQ(m->frame_number, -1);
  EXPECT_EQ(text(0, COL_FRAME), "-1");
  const PageResult& page = ctx.session().pipeline.pages[0];
  EXPECT_EQ(page.ocr_mode, "manual");
  review->header_clicked(3);
  // Column index 3 was just numbered 2, so 2 is what the prompt now offers.
  EXPECT_EQ(ctx.log.back().text, "Введите номер кадра для колонки 4: [2 1..99999]");
}

TEST_F(ReviewHarness, typed_frame_numbers_apply_at_every_keystroke) {
  OrderMarkPtr a = mark(0, "p10x15", 1, 1, 0, 0), c = mark(0, "p10x15", 3, 1, 0, 2);
  add_page({a, c}, {1, 2, 3, 4, 5, 6});
  ctx.show_current_page();
  EXPECT_EQ(field_texts(), (std::vector<std::string>{"1", "2", "3", "4", "5", "6"}));
  for (QLineEdit* f : w.c.column_fields) f->clear();  // each clear applies the fields as they stand
  QTest::keyClicks(w.c.column_fields[2], "25");
  // A reference, so the later checks read the page as each keystroke has left it.
  const PageResult& page = ctx.session().pipeline.pages[0];
  // One typed number is enough for the whole page: 25 at index 2 puts the first column at 25 - 2 =
  // 23 and the last at 28.
  const std::vector<std::optional<int>> after_25 = {23, 24, 25, 26, 27, 28};
  EXPECT_EQ(page.col_frames, after_25);
  QTest::keyClicks(w.c.column_fields[0], "40");
  // With two numbers typed, each holds in its own column and the empty ones count from the
  // leftmost: index 1 is 40 + 1 = 41 and index 3 is 40 + 3 = 43, not 25 + 1 = 26.
  const std::vector<std::optional<int>> after_40 = {40, 41, 25, 43, 44, 45};
  EXPECT_EQ(page.col_frames, after_40);
  // The numbers worked out go to the page only. Writing them into the empty fields would turn them
  // into typed numbers at the next keystroke.
  EXPECT_EQ(field_texts(), (std::vector<std::string>{"40", "", "25", "", "", ""}));
  EXPECT_EQ(a->frame_number, 40);
  EXPECT_EQ(c->frame_number, 25);
  EXPECT_EQ(page.ocr_mode, "manual");

  // Filling the fields for a page (under the suspend flag) applies nothing.
  ctx.session().pipeline.pages[0].ocr_mode = "qr";
  // Setting a field's text sends the same change signal as typing. Were it acted on here, the mode
  // would turn from qr to manual; the flag must also be down again afterwards, or later typing
  // would be ignored.
  review->fill_page_controls(0);
  EXPECT_EQ(ctx.session().pipeline.pages[0].ocr_mode, "qr");
  EXPECT_FALSE(ctx.session().suspend_column_edits);
}

TEST_F(ReviewHarness, typed_copies_change_only_the_current_page) {
  OrderMarkPtr first = mark(0, "p10x15", 10, 1, 0, 0), second = mark(0, "p10x15", 20, 1, 0, 0);
  add_page({first}, {10});
  add_page({second}, {20});
  // The second page is current, so row 0 belongs to the other page and row 1 to this one.
  ctx.session().current_page = 1;
  ctx.show_current_page();
  ASSERT_EQ(rows(), 3);  // both pages' lines: the filter is off
  type_copies(0, "4");
  type_copies(1, " 4 ");
  review->rebuild_and_refresh();  // as when another page's recognition arrives: the typing stays
  EXPECT_EQ(text(0, COL_COPIES), "4");
  EXPECT_EQ(text(1, COL_COPIES), " 4 ");
  // Applying takes the current page's texts, with spaces around the number allowed. What was typed
  // for the other page is dropped, not kept for later: its row shows the mark's own 1 again.
  w.c.apply_copy_edits_button->click();
  EXPECT_EQ(first->copies, 1);
  EXPECT_EQ(second->copies, 4);
  EXPECT_EQ(text(1, COL_COPIES), "4");
  EXPECT_EQ(text(0, COL_COPIES), "1");

  w.c.only_current_check->setChecked(true);
  EXPECT_EQ(rows(), 2);
  EXPECT_EQ(text(0, COL_FRAME), "20");
}

// Going forward is never refused: the warning is said and the page stays one
// needing attention; a warning naming other pages offers to go to the first.
TEST_F(ReviewHarness, navigation_warns_but_never_keeps_the_operator_on_a_page) {
  // The first two pages share frame 13. On the first it is only the number of the second column,
  // which has no mark, so the numbering check looks at column frames and not just at marked ones.
  add_page({mark(0, "digital", 12, 1, 0, 0)}, {12, 13});
  add_page({mark(0, "p10x15", 13, 1, 0, 1)}, {13, 14});
  add_page({mark(0, "p10x15", 30, 1, 0, 1)}, {30, 31});
  ctx.show_current_page();
  EXPECT_EQ(w.c.digital_status_label->text(), "ЭЛЕКТРОННЫЙ ВИД: ПЛАТНЫЙ");
  EXPECT_TRUE(w.c.digital_status_label->styleSheet().contains("#CC6600"));
  EXPECT_TRUE(w.c.child_name_edit->isEnabled());

  review->previous_page();  // already first: nothing
  EXPECT_EQ(ctx.session().current_page, 0);
  review->next_page();
  EXPECT_EQ(ctx.session().current_page, 1);
  EXPECT_EQ(warnings(), (std::vector<std::string>{"Блокировка: Пожалуйста, введите имя ребёнка для электронного "
                                                  "вида (платного или бесплатного)."}));
  EXPECT_TRUE(needs_attention(ctx.session().pipeline.pages[0]));
  // The search runs past the last page and starts again from the first, so going forward from
  // index 1 reaches index 0.
  review->go_to_attention(1);  // round the list to the page without its name
  EXPECT_EQ(ctx.session().current_page, 0);

  w.c.child_name_edit->setText(QStringLiteral(" Аня "));
  // The page stores the name without the spaces around it, while the field keeps the text exactly
  // as typed.
  EXPECT_EQ(ctx.session().pipeline.pages[0].child_name, "Аня");
  review->rebuild_and_refresh();  // a rebuild leaves the field being typed in alone
  EXPECT_EQ(w.c.child_name_edit->text(), " Аня ");
  EXPECT_EQ(ctx.session().items[0].child_name, "Аня");
  EXPECT_TRUE(outputs->corrections_pending());
  ctx.log.clear();
  review->go_to_attention(1);
  // The page sharing frame 13 is not offered here: a numbering overlap is reported when leaving a
  // page but does not make a page count as needing attention.
  EXPECT_EQ(ctx.prompts(), (std::vector<std::string>{"info Проверка: Других бланков, требующих внимания, нет."}));

  ctx.log.clear();
  review->next_page();  // page 2 shares frame 13: said, and offered
  ASSERT_EQ(ctx.log.size(), 1u);
  EXPECT_EQ(ctx.log[0].kind, "choose");
  EXPECT_EQ(ctx.log[0].title, "Проверка нумерации");
  EXPECT_EQ(ctx.log[0].text,
            "Обнаружена одинаковая нумерация номеров кадров, проверьте внимательно нумерацию."
            "\nСовпадение с бланками: 2\nСовпадающие кадры: 13 [Перейти к бланку 2|OK]");
  EXPECT_EQ(ctx.session().current_page, 1);
  EXPECT_FALSE(w.c.child_name_edit->isEnabled());
  EXPECT_EQ(w.c.digital_status_label->text(), "ЭЛЕКТРОННЫЙ ВИД: НЕТ");

  // Answer 0 is the first button, the jump. It wins over the step forward, so next_page ends on
  // index 0 instead of 2.
  ctx.dialogs_->choice_answer = 0;  // "Перейти к бланку 1" from page 2
  review->next_page();
  EXPECT_EQ(ctx.session().current_page, 0);
  // Back to an answer that names no button, so that later prompts do not jump.
  ctx.dialogs_->choice_answer = -1;

  // The field counts pages from 1, so 3 is index 2.
  w.c.page_number_spin->setValue(3);  // the page number field
  EXPECT_EQ(ctx.session().current_page, 2);
  // The number of page displays is kept to show that a refused step does not draw the same page a
  // second time.
  const int shows = ctx.shows;
  review->next_page();  // the last sheet: the checks run, the page stays
  EXPECT_EQ(ctx.session().current_page, 2);
  EXPECT_EQ(ctx.shows, shows);
  review->go_to_page(7);  // not listed: nothing
  EXPECT_EQ(ctx.session().current_page, 2);
  review->previous_page();
  review->previous_page();
  EXPECT_EQ(ctx.session().current_page, 0);
  // Showing the page again fills the field from the stored name, so the spaces typed earlier are
  // gone.
  EXPECT_EQ(w.c.child_name_edit->text(), "Аня");
}

// An unread page never traps: the warning is said and the next page is shown.
TEST_F(ReviewHarness, an_unread_page_is_left_with_its_warning) {
  // add_page returns a reference to the stored page, so the flag is set on the page the controller
  // will read.
  add_page({mark(0, "p10x15", 12, 1, 0, 0)}, {12}).recognized = false;
  add_page({mark(0, "p10x15", 20, 1, 0, 0)}, {20});
  ctx.show_current_page();
  review->next_page();
  EXPECT_EQ(ctx.session().current_page, 1);
  EXPECT_EQ(warnings(), (std::vector<std::string>{"Блокировка: Текущая страница не распознана"}));
  review->go_to_attention(-1);
  EXPECT_EQ(ctx.session().current_page, 0);
}

TEST_F(ReviewHarness, start_printed_numbers_and_confirmation) {
  OrderMarkPtr a = mark(0, "p10x15", 5, 2, 0, 0);
  a->reason_if_uncertain = "shadow_noise";
  PageResult& page = add_page({a, mark(0, "p10x15", 6, 1, 0, 1)}, {5, 6});
  page.ocr_columns = {std::nullopt, 31};
  page.ocr_valid_count = 1;
  page.ocr_mode = "qr";
  page.has_uncertain = true;
  ctx.show_current_page();
  EXPECT_EQ(w.c.ocr_label->text(), "OCR: valid=1 | inconsistent | mode=qr | uncertain=1");
  // The label shows the page's own start frame, which is 1 here, and not the 5 of its first
  // column.
  EXPECT_EQ(w.c.start_label->text(), "Start frame: 1 (источник: qr)");

  w.c.accept_ocr_button->click();
  // Accepting fills in only the numbers that were read and leaves the rest blank. It does not
  // number the page: counting back from 31 at index 1 would give column 0 frame 30, but its mark
  // keeps 5.
  EXPECT_EQ(field_texts(), (std::vector<std::string>{"", "31", "", "", "", ""}));
  EXPECT_EQ(a->frame_number, 5);
  w.c.page_start_spin->setValue(70);
  w.c.apply_start_button->click();
  EXPECT_EQ(a->frame_number, 70);
  EXPECT_EQ(w.c.start_label->text(), "Start frame: 70 (источник: manual)");
  EXPECT_EQ(field_texts(), (std::vector<std::string>{"70", "71", "72", "73", "74", "75"}));
  // With two columns, the fields from the third on stay empty, though there are still six of them.
  ctx.columns = 2;
  ctx.session().pipeline.pages[0].start_frame = 90;
  w.c.ignore_ocr_button->click();
  // Ignoring the printed numbers fills the fields from the page's start frame, 90 and 90 + 1.
  EXPECT_EQ(field_texts(), (std::vector<std::string>{"90", "91", "", "", "", ""}));

  w.c.only_uncertain_check->setChecked(true);
  EXPECT_EQ(rows(), 2);
  ctx.log.clear();
  ctx.prompter_.answer = false;  // asked first; "No" confirms nothing
  w.c.confirm_uncertain_button->click();
  EXPECT_EQ(ctx.prompts(), (std::vector<std::string>{"question Подтвердить все сомнительные: Подтвердить все "
                                                     "сомнительные отметки: строк — 1, бланков — 1?\nСомнения в "
                                                     "стартовых кадрах останутся."}));
  EXPECT_TRUE(a->reason_if_uncertain);
  ctx.prompter_.answer = true;
  w.c.confirm_uncertain_button->click();
  EXPECT_FALSE(a->reason_if_uncertain);
  EXPECT_FALSE(ctx.session().pipeline.pages[0].has_uncertain);
  // The filter is still on, so the confirmed line has left and the total row stands alone.
  EXPECT_EQ(rows(), 1);

  review->clear_page_controls();
  EXPECT_EQ(w.c.start_label->text(), "Start frame: —");
  EXPECT_EQ(w.c.ocr_label->text(), "OCR: —");
  EXPECT_EQ(w.c.digital_status_label->text(), "ЭЛЕКТРОННЫЙ ВИД: —");
  // Clearing removes the total row as well, unlike a filter that matches nothing.
  EXPECT_EQ(rows(), 0);
  EXPECT_EQ(field_texts(), std::vector<std::string>(6));
}

// A doubted start frame is said on the page and on each of its lines, and
// confirming the doubtful marks leaves it; only numbering the page settles it.
TEST_F(ReviewHarness, a_doubted_start_frame_shows_on_every_line_and_outlives_confirmation) {
  OrderMarkPtr a = mark(0, "p10x15", 1, 1, 0, 0), b = mark(0, "p10x15", 2, 2, 0, 1);
  b->reason_if_uncertain = "low_margin";
  PageResult& page = add_page({a, b}, {1, 2});
  page.start_frame_source = "fallback";
  page.start_frame_doubtful = true;
  ctx.show_current_page();
  EXPECT_EQ(w.c.start_label->text(), "Start frame: 1 (источник: fallback) — стартовый кадр под сомнением");
  // The first mark has no doubt of its own; its status comes from the page. The second shows its
  // own reason first, then the page's.
  EXPECT_EQ(text(0, COL_STATUS), "старт под сомнением");
  EXPECT_EQ(text(1, COL_STATUS), "low_margin, старт под сомнением");
  EXPECT_EQ(background(0, COL_STATUS), QColor(255, 230, 180));
  w.c.only_uncertain_check->setChecked(true);
  EXPECT_EQ(rows(), 3);  // both lines are doubtful

  // No answer is set here, so this relies on the prompter saying yes by default.
  w.c.confirm_uncertain_button->click();
  EXPECT_FALSE(b->reason_if_uncertain);
  EXPECT_EQ(text(0, COL_STATUS), "старт под сомнением");
  EXPECT_EQ(text(1, COL_STATUS), "старт под сомнением");
  EXPECT_TRUE(needs_attention(ctx.session().pipeline.pages[0]));

  w.c.page_start_spin->setValue(40);
  w.c.apply_start_button->click();
  EXPECT_EQ(w.c.start_label->text(), "Start frame: 40 (источник: manual)");
  EXPECT_EQ(rows(), 1);  // nothing doubtful is left
  w.c.only_uncertain_check->setChecked(false);
  EXPECT_EQ(text(0, COL_STATUS), "OK");
}

// Selecting a doubtful line shows its cell enlarged beside the table, cut from
// the page's table image; a line without doubt shows nothing there.
TEST_F(ReviewHarness, a_selected_doubtful_line_shows_its_cell_enlarged) {
  OrderMarkPtr sure = mark(0, "p10x15", 1, 1, 0, 0), doubtful = mark(0, "p10x15", 2, 1, 1, 1);
  doubtful->reason_if_uncertain = "flat_signal";
  PageResult& page = add_page({sure, doubtful}, {1, 2});
  // Two by two cells of 100 by 50 pixels, so the mark at row 1, column 1 covers x 100 to 199 and y
  // 50 to 99.
  page.recognition_grid =
      Json{{"rows", 2}, {"cols", 2}, {"left", 0}, {"top", 0}, {"cell_width", 100}, {"cell_height", 50}};
  // OpenCV takes rows before columns: 100 high and 200 wide, exactly the grid's size.
  cv::Mat image(100, 200, CV_8UC3, cv::Scalar(255, 255, 255));
  image(cv::Rect(100, 50, 100, 50)).setTo(cv::Scalar(0, 0, 0));  // the doubtful cell is inked all over
  page.normalized_image = image;
  ctx.show_current_page();
  // isHidden reads the label's own state; isVisible would also depend on its window being on
  // screen.
  EXPECT_TRUE(w.c.cell_zoom_label->isHidden());

  w.c.review_table->setCurrentIndex(lines()->index(1, COL_FRAME));
  EXPECT_FALSE(w.c.cell_zoom_label->isHidden());
  const QImage zoom = w.c.cell_zoom_label->pixmap().toImage();
  ASSERT_FALSE(zoom.isNull());
  EXPECT_EQ(zoom.width(), 160);  // enlarged from 100 pixels (and a margin) to the room beside the table
  // Only the chosen cell is black, so a dark centre shows that the right cell was cut out. The
  // limit leaves room for blending while scaling.
  EXPECT_LT(zoom.pixelColor(zoom.width() / 2, zoom.height() / 2).lightness(), 40);

  w.c.review_table->setCurrentIndex(lines()->index(0, COL_FRAME));
  EXPECT_TRUE(w.c.cell_zoom_label->isHidden());
}

TEST_F(ReviewHarness, free_digital_status_and_the_summary_follow_each_correction) {
  SummaryTab summary(ctx, nullptr, outputs);
  add_page({mark(0, "p10x15", 12, 6, 0, 0), mark(0, "p10x15", 13, 4, 0, 1)}, {12, 13});
  ctx.show_current_page();
  // Ten copies on the page bring the free digital set, and the label lists the frames. Cutting
  // frame 13 from four copies to one leaves seven, which is not enough.
  EXPECT_EQ(w.c.digital_status_label->text(), "ЭЛЕКТРОННЫЙ ВИД: БЕСПЛАТНО  (кадры: 12, 13)");
  EXPECT_TRUE(w.c.digital_status_label->styleSheet().contains("#339966"));
  EXPECT_EQ(summary.header_label()->text(),
            "ИТОГО: 2,000 ₽   |   Копий: 10   |   Кадров: 2   |   Бланков: 1");
  review->cell_clicked(0, 1, 1);
  // The summary is never called directly; it follows the correction by itself: 7 copies at 200 are
  // 1,400.
  EXPECT_EQ(summary.header_label()->text(),
            "ИТОГО: 1,400 ₽   |   Копий: 7   |   Кадров: 2   |   Бланков: 1");
  EXPECT_EQ(w.c.digital_status_label->text(), "ЭЛЕКТРОННЫЙ ВИД: НЕТ");
}

// A table on a tab the operator is not looking at is kept up to date as well:
// an update costs only the rows that changed.
TEST_F(ReviewHarness, a_table_behind_another_tab_is_up_to_date_when_shown) {
  QTabWidget tabs;
  tabs.addTab(new QWidget, QStringLiteral("1. Бланки"));
  w.c.review_table->setParent(nullptr);
  tabs.addTab(w.c.review_table, QStringLiteral("4. Проверка"));
  tabs.show();
  add_page({mark(0, "p10x15", 12, 1, 0, 0)}, {12});
  // The first tab is in front, so this update reaches the table while it is hidden.
  review->rebuild_and_refresh();
  tabs.setCurrentIndex(1);
  ASSERT_EQ(rows(), 2);
  EXPECT_EQ(text(0, COL_FRAME), "12");
  w.c.review_table->setParent(&w);  // back to its owner before the tabs go
}

TEST_F(ReviewHarness, closing_asks_only_with_unused_review_work) {
  add_page({mark(0, "p10x15", 12, 1, 0, 0)}, {12});
  ctx.show_current_page();
  EXPECT_TRUE(outputs->may_close());
  EXPECT_TRUE(ctx.log.empty());
  review->cell_clicked(0, 0, 2);
  ctx.prompter_.answer = false;
  EXPECT_FALSE(outputs->may_close());
  ASSERT_EQ(ctx.log.size(), 1u);
  EXPECT_EQ(ctx.log[0].kind, "question");
  EXPECT_EQ(ctx.log[0].text, "Закрыть без сохранения результатов проверки?");
  // Agreeing to close does not mark the work as used. Only corrections_used does, and after it
  // closing asks nothing.
  ctx.prompter_.answer = true;
  EXPECT_TRUE(outputs->may_close());
  outputs->corrections_used();
  ctx.log.clear();
  EXPECT_TRUE(outputs->may_close());
  EXPECT_TRUE(ctx.log.empty());
}

}  // namespace
}  // namespace pixmerel::app::sorting
