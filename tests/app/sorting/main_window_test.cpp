/*
 * Drives the sorting window through its real widgets, with files drawn at run time and with fakes
 * for message boxes, file dialogs and settings. A Fixture supplies the services; a test adds
 * sheets, lets the event loop run until checking and recognition are idle, and then compares the
 * session's pages with the labels the operator sees. Recognition runs on worker threads and its
 * results arrive through the event loop, so what a test does before it waits happens ahead of any
 * result. The last groups compare the window's readings with the command-line scan and check what
 * is kept, asked or remembered when sheets are deleted or windows close.
 */
#include "app/sorting/main_window.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QUrl>
#include <QWheelEvent>
#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <tuple>

#include "app/app.h"
#include "app/mode_selector_window.h"
#include "app/qt_test_app.h"
#include "app/recording_prompter.h"
#include "app/sorting/header_preview_widget.h"
#include "app/sorting/image_preview_widget.h"
#include "app/sorting/page_recognition.h"
#include "app/sorting/page_review.h"
#include "app/sorting/recognition_progress.h"
#include "app/sorting/review_tab.h"
#include "app/sorting/sheet_list_widget.h"
#include "app/sorting/sheets_tab.h"
#include "app/sorting/sorting_dialogs.h"
#include "app/sorting/sorting_window_parts.h"
#include "app/sorting/source_tab.h"
#include "common/json_file.h"
#include "support/profile_sandbox.h"
#include "support/scan_simulation.h"
#include "support/sheet_fixtures.h"
#include "support/temp_dir.h"
#include "worker/recognition/page_location.h"
#include "worker/recognition/page_scan.h"
#include "worker/records/recognition_template.h"
#include "worker/records/settings.h"

using namespace pixmerel;
using namespace pixmerel::app;
using namespace pixmerel::app::sorting;
namespace fs = std::filesystem;

namespace {

using Box = pixmerel::testing::prompts::PromptBox;
using pixmerel::testing::prompts::RecordingPrompter;

// Stands in for the native dialogs: a call records its title and text in `boxes` and its starting
// folder in `starts`, then returns the answer set beforehand. An empty `files` or `folder` acts as
// a cancelled dialog.
struct FakeDialogs : SortingDialogs {
  QStringList files;
  QString folder;
  // The index of the button that choose() reports; in the orientation question 2 keeps the sheet
  // as it was drawn.
  int choice = 2;
  std::vector<Box> boxes;
  QStringList starts;
  QStringList open_files(QWidget*, const QString& title, const QString& filter, const QString& start) override {
    boxes.push_back({"open", title, filter});
    starts.push_back(start);
    return files;
  }
  QString choose_folder(QWidget*, const QString& title, const QString& start) override {
    boxes.push_back({"folder", title, {}});
    starts.push_back(start);
    return folder;
  }
  void critical(QWidget*, const QString& t, const QString& x) override { boxes.push_back({"critical", t, x}); }
  // The button captions and the default button are ignored, so a test that changes their order has
  // to change `choice` too.
  int choose(QWidget*, const QString& t, const QString& x, const QStringList&, int) override {
    boxes.push_back({"choose", t, x});
    return choice;
  }
};

// Turns every call into a short text, so one vector comparison checks the calls, their arguments
// and their order.
struct RecordingActions : ReviewActions {
  std::vector<std::string> calls;
  void rebuild_and_refresh() override { calls.push_back("rebuild"); }
  void fill_page_controls(int page) override { calls.push_back("fill " + std::to_string(page)); }
  void clear_page_controls() override { calls.push_back("clear"); }
  void previous_page() override { calls.push_back("previous"); }
  void next_page() override { calls.push_back("next"); }
  void cell_clicked(int r, int c, int k) override {
    calls.push_back("cell " + std::to_string(r) + "," + std::to_string(c) + "," + std::to_string(k));
  }
  void header_clicked(int c) override { calls.push_back("header " + std::to_string(c)); }
};

fs::path shipped_template_path() {
  return pixmerel::testing::source_dir() / "resources/profiles/default/order_sheet_template.json";
}

// A window on a private data root, its boxes recorded.
struct Fixture {
  // Declared first, and so constructed first and destroyed last: the settings read in the
  // constructor below already come from the private data root.
  pixmerel::testing::ProfileSandbox sandbox;
  pixmerel::testing::TempDir dir;
  std::shared_ptr<RecordingPrompter> prompter = std::make_shared<RecordingPrompter>();
  std::shared_ptr<FakeDialogs> dialogs = std::make_shared<FakeDialogs>();
  // Empty until a window saves, which lets a test tell "not saved" from "saved with the same
  // values".
  std::optional<AppSettings> saved;
  AppSettings settings;

  Fixture() {
    pixmerel::testing::qt_app();
    settings = records::load_settings();
  }

  // The lambdas capture `this`, so the fixture has to outlive every window built from these
  // services; the tests declare it before the window. The settings are read through the lambda,
  // and a test changes `settings` before it builds the window.
  SortingWindowServices services(int threads = 4) {
    SortingWindowServices s;
    s.prompter = prompter;
    s.dialogs = dialogs;
    s.load_settings = [this] { return settings; };
    s.save_settings = [this](const AppSettings& a) { saved = a; };
    // Reads the template from the source tree, so the result does not depend on what the sandbox
    // profile holds.
    s.load_template = [](const AppSettings& a) {
      return records::load_template(path_to_utf8(shipped_template_path()), a);
    };
    s.recognition_threads = threads;
    return s;
  }

  // A filled order half whose QR code names `start_frame`, written as a JPEG.
  std::string sheet(const std::string& name, int start_frame, const std::vector<pixmerel::testing::CellMark>& marks) {
    cv::Mat half = pixmerel::testing::draw_order_half({.start_frame = start_frame});
    pixmerel::testing::shade_marks(half, pixmerel::testing::half_table_layout(), marks);
    const fs::path p = dir / name;
    cv::imwrite(p.string(), half, {cv::IMWRITE_JPEG_QUALITY, 92});
    return p.string();
  }
};

// True when no reading is left in any form. The runner is asked as well, because a background that
// was stopped can still have sheets in hand that have to finish first.
bool all_tried(MainWindow& w) {
  return !w.page_review().background_running() && !w.page_review().operator_busy() &&
         w.page_review().runner().running() == 0;
}

// Sends one wheel step with Alt held. A delta of 120 is one notch of an ordinary mouse wheel.
// sendEvent() delivers before it returns, so the caller can check the effect on the next line.
void wheel(QWidget* target, int delta) {
  QWheelEvent e(QPointF(5, 5), target->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, delta), Qt::NoButton,
                Qt::AltModifier, Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(target, &e);
}

}  // namespace

TEST(SortingWindow, tabs_controls_and_their_names) {
  Fixture f;
  f.settings.columns_per_page = 4;
  MainWindow w(f.services());
  EXPECT_EQ(w.windowTitle(), QStringLiteral("Velantrix Sorter — Режим сортировки"));
  // Fits a 1366 x 768 screen with a taskbar, frame included.
  EXPECT_LE(w.minimumSize().width(), 1260);
  // This leaves 1366 - 1260 = 106 pixels in width and 768 - 640 = 128 in height for the frame and
  // the taskbar.
  EXPECT_LE(w.minimumSize().height(), 640);
  ASSERT_EQ(w.tabs()->count(), 5);
  const char* tabs[] = {"1. Бланки", "2. Исходники", "3. Результат", "4. Проверка", "5. Итоги"};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(w.tabs()->tabText(i), QString::fromUtf8(tabs[i]));
  EXPECT_EQ(w.back_button()->text(), QStringLiteral("Назад к выбору режимов"));
  EXPECT_EQ(w.review_tab()->page_label->text(), QStringLiteral("Страница: —"));
  EXPECT_EQ(w.source_tab()->info_label->text(), QStringLiteral("Папка исходников не выбрана"));
  EXPECT_EQ(w.sheets_tab()->recognition_mode(), QStringLiteral("auto_markers"));

  ASSERT_EQ(w.review_tab()->column_fields.size(), 4u);
  w.sheets_tab()->columns_spin->setValue(6);
  // The column fields are built once from the settings the window started with. Changing the
  // number on the first tab does not rebuild them, so four remain although the spin box says six.
  EXPECT_EQ(w.review_tab()->controls().column_fields.size(), 4u);

  for (QAbstractButton* b : w.findChildren<QAbstractButton*>()) {
    if (b->text().isEmpty()) continue;  // Qt's own tab scroll arrows
    EXPECT_FALSE(b->objectName().isEmpty()) << b->text().toStdString();
    EXPECT_EQ(b->accessibleName(), b->text()) << b->text().toStdString();
  }
  for (QWidget* field : w.findChildren<QWidget*>()) {
    // Only fields that take input need a name here; labels and containers are passed over.
    if (!qobject_cast<QLineEdit*>(field) && !qobject_cast<QSpinBox*>(field) && !qobject_cast<QComboBox*>(field))
      continue;
    if (qobject_cast<QSpinBox*>(field->parentWidget())) continue;  // a spin box's own line edit
    EXPECT_FALSE(field->objectName().isEmpty());
    EXPECT_FALSE(field->accessibleName().isEmpty()) << field->objectName().toStdString();
  }
  const ReviewControls c = w.review_tab()->controls();
  EXPECT_EQ(c.next_page_button->text(), QStringLiteral("Следующая таблица ▶"));
  EXPECT_EQ(c.child_name_edit->placeholderText(), QStringLiteral("Имя ребёнка (применяется сразу)"));
  EXPECT_EQ(c.page_start_spin->maximum(), 99999);
}

TEST(SortingWindow, background_recognition_matches_scan_page_and_names_the_unread_reason) {
  Fixture f;
  const std::vector<std::string> files = {f.sheet("a.jpg", 41, {{0, 0, 1}, {2, 3, 4}}),
                                          f.sheet("b.jpg", 120, {{1, 1, 2}, {6, 5, 1}}), f.sheet("c.jpg", 7, {})};
  pixmerel::testing::write_text(f.dir / "broken.jpg", "not an image");
  // The unreadable file is placed third on purpose: the sheets after it must keep their page
  // numbers although it never becomes a page that can be read.
  f.dialogs->files = {QString::fromStdString(files[0]), QString::fromStdString(files[1]),
                      QString::fromStdString((f.dir / "broken.jpg").string()), QString::fromStdString(files[2])};
  MainWindow w(f.services());
  w.add_sheets_from_dialog();
  ASSERT_EQ(f.dialogs->boxes.at(0).title, QStringLiteral("Выберите бланки"));
  EXPECT_EQ(f.dialogs->boxes.at(0).text,
            QStringLiteral("Images (*.jpg *.jpeg *.png *.webp *.tif *.tiff *.bmp);;All (*.*)"));
  // The files are checked outside the GUI thread, so the list and the message box are complete
  // only after this wait.
  QTRY_VERIFY_WITH_TIMEOUT(!w.checking_files(), 30000);
  ASSERT_EQ(w.sheets_tab()->sheet_list->count(), 4);
  EXPECT_EQ(w.sheets_tab()->sheet_list->item(2)->text(), QStringLiteral("broken.jpg"));
  // The unreadable file is listed, and the operator is told so.
  EXPECT_EQ(w.sheets_tab()->sheet_list->item(2)->toolTip(),
            QStringLiteral("Файл не читается: формат не поддерживается"));
  ASSERT_EQ(f.prompter->boxes.size(), 1u);
  EXPECT_EQ(f.prompter->boxes[0].title, QStringLiteral("Добавление бланков"));
  EXPECT_EQ(f.prompter->boxes[0].text, QStringLiteral("Добавлено файлов, которые не читаются: 1 (в списке с "
                                                      "пометкой):\n  broken.jpg — формат не поддерживается"));
  f.prompter->boxes.clear();
  w.sheets_tab()->sheet_list->setCurrentRow(1);
  const QPixmap shown = w.sheets_tab()->preview_label->pixmap();
  ASSERT_FALSE(shown.isNull());
  EXPECT_LE(shown.height(), w.sheets_tab()->preview_label->height());
  QTRY_VERIFY_WITH_TIMEOUT(all_tried(w), 120000);
  // The unreadable file counts in the total but not among the recognised ones: 3 of 4.
  EXPECT_EQ(w.sheets_tab()->progress->label()->text(), QStringLiteral("Распознано 3 из 4"));

  SortingSession& s = w.session();
  const Json& tmpl = s.recognition_template;
  // Maps a page of the window to an index in `files`, with -1 for the broken file; page 3 is
  // therefore files[2].
  const int order[] = {0, 1, -1, 2};
  for (int page = 0; page < 4; ++page) {
    const PageResult& got = s.pipeline.pages[static_cast<size_t>(page)];
    if (order[page] < 0) {
      EXPECT_FALSE(got.recognized);
      EXPECT_EQ(got.reason, "image_unreadable");
      continue;
    }
    const cv::Mat image = *recognition::load_image(files[static_cast<size_t>(order[page])]);
    // The expected values come from a direct call with the same template and settings, and not
    // from fixed numbers. The test thus holds the window to the result of scan_page(), whatever
    // that is for these drawings.
    const PageResult want = recognition::scan_page(image, page, tmpl, tmpl["scan"], std::nullopt, std::nullopt,
                                                   s.settings.start_frame, s.settings.columns_per_page);
    ASSERT_TRUE(got.recognized) << page;
    EXPECT_EQ(got.page_index, page);
    EXPECT_EQ(got.start_frame, want.start_frame) << page;
    EXPECT_EQ(got.col_frames, want.col_frames) << page;
    ASSERT_EQ(got.marks.size(), want.marks.size());
    for (size_t i = 0; i < got.marks.size(); ++i) {
      EXPECT_EQ(got.marks[i]->copies, want.marks[i]->copies) << page << " mark " << i;
      EXPECT_EQ(got.marks[i]->frame_number, want.marks[i]->frame_number) << page << " mark " << i;
      EXPECT_EQ(got.marks[i]->page_index, page);
    }
    // The marker zoom found the table and left its region for the sheet.
    EXPECT_TRUE(s.roi(page).has_value());
  }
  EXPECT_EQ(s.pipeline.pages[1].start_frame, 120);
  // Background readings never interrupt the operator with a box, not even for the sheet that
  // failed.
  EXPECT_TRUE(f.prompter->boxes.empty());
  // The first page orders a digital copy and has no name yet; the last orders nothing.
  EXPECT_EQ(w.sheets_tab()->sheet_list->state(0), SheetState::needs_look);
  EXPECT_EQ(w.sheets_tab()->sheet_list->item(0)->toolTip(), QStringLiteral("Требует проверки: не введено имя ребёнка"));
  EXPECT_EQ(w.sheets_tab()->sheet_list->state(3), SheetState::read);
  EXPECT_EQ(w.sheets_tab()->sheet_list->state(2), SheetState::file_unreadable);

  // The review tab shows the first page's normalised table, then the unread one's reason.
  w.tabs()->setCurrentWidget(w.review_tab());
  ReviewTab* r = w.review_tab();
  EXPECT_EQ(r->page_label->text(), QStringLiteral("Страница: 1 / 4 (распознано: 3)"));
  // grid_info() has a value while the normalised table is shown and none while the full sheet is
  // shown. The pixmap sizes below confirm the switch: 1180 x 480 for the table, 1240 x 3508 for
  // the sheet.
  ASSERT_TRUE(r->preview->grid_info().has_value());
  EXPECT_EQ(r->preview->pixmap().size(), QSize(1180, 480));
  EXPECT_EQ(r->start_label->text(), QStringLiteral("Start frame: 41 (источник: qr)"));
  EXPECT_EQ(r->column_fields[0]->text(), QStringLiteral("41"));
  // The header crop comes as soon as the sheet is decoded off the GUI thread.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !r->header_preview->pixmap().isNull(); }, 5000));
  EXPECT_TRUE(r->reason_label->text().isEmpty());

  // Ticking the region mode on the table view shows the full sheet first.
  r->roi_check->setChecked(true);
  EXPECT_FALSE(r->preview->grid_info().has_value());
  EXPECT_EQ(r->preview->pixmap().size(), QSize(1240, 3508));
  EXPECT_TRUE(r->preview->roi_mode());
  r->points_check->setChecked(true);
  // Outlining a region and setting points exclude each other, so ticking one clears the other.
  EXPECT_FALSE(r->roi_check->isChecked());
  EXPECT_TRUE(r->preview->manual_mode());
  r->points_check->setChecked(false);

  s.current_page = 2;
  // Writing current_page changes the session alone; the widgets follow with this call.
  w.show_current_page();
  EXPECT_EQ(r->reason_label->text(), QStringLiteral("Не распознана: файл изображения не читается"));
  EXPECT_TRUE(r->preview->pixmap().isNull());
  // The region mode was off a moment ago. Showing a page that was not read turns it on, so that
  // the operator can draw the outline straight away.
  EXPECT_TRUE(r->roi_check->isChecked());
  EXPECT_FALSE(w.page_review().operator_busy());  // an unreadable sheet is not tried again
}

TEST(SortingWindow, a_background_result_for_a_moved_sheet_is_dropped_and_read_again) {
  Fixture f;
  const std::string a = f.sheet("a.jpg", 41, {{0, 0, 1}});
  const std::string b = f.sheet("b.jpg", 120, {{1, 1, 2}});
  MainWindow w(f.services(2));
  w.add_sheet_paths({a, b});
  // Both recognitions are running; their results cannot arrive before the event loop turns.
  ASSERT_EQ(w.page_review().runner().running_background(), 2);
  w.sheets_tab()->sheet_list->setCurrentRow(0);
  // Moving the first sheet down gives both sheets a new page number. Both results were started for
  // the old positions, so both are dropped and counted, and the two sheets are read once more.
  w.move_selected_down();
  QTRY_VERIFY_WITH_TIMEOUT(all_tried(w), 120000);
  EXPECT_EQ(w.page_review().stale_results_dropped(), 2);
  SortingSession& s = w.session();
  EXPECT_EQ(s.sheets[0].path, b);
  ASSERT_TRUE(s.pipeline.pages[0].recognized);
  ASSERT_TRUE(s.pipeline.pages[1].recognized);
  EXPECT_EQ(s.pipeline.pages[0].start_frame, 120);
  EXPECT_EQ(s.pipeline.pages[1].start_frame, 41);
  // The marks carry their page number too; a result moved without being renumbered would show
  // here.
  EXPECT_EQ(s.pipeline.pages[1].marks[0]->page_index, 1);
  EXPECT_EQ(w.sheets_tab()->sheet_list->item(0)->text(), QStringLiteral("b.jpg"));
}

TEST(SortingWindow, operator_actions_warn_ask_and_stop_racing_controls) {
  Fixture f;
  MainWindow w(f.services(2));
  ReviewTab* r = w.review_tab();
  // With an empty list the button has nothing to read and has to say so.
  r->recognize_button->click();
  ASSERT_EQ(f.prompter->boxes.size(), 1u);
  EXPECT_EQ(f.prompter->boxes[0].title, QStringLiteral("Внимание"));
  EXPECT_EQ(f.prompter->boxes[0].text, QStringLiteral("Добавьте хотя бы один бланк"));

  const std::string a = f.sheet("a.jpg", 41, {{0, 0, 1}});
  w.sheets_tab()->recognition_mode_combo->setCurrentIndex(1);  // outline by hand: nothing in the background
  w.add_sheet_paths({a});
  EXPECT_EQ(w.page_review().runner().running(), 0);
  w.tabs()->setCurrentWidget(r);
  EXPECT_EQ(r->page_label->text(), QStringLiteral("Страница: 1 / 1 — режим ручной обводки"));
  EXPECT_TRUE(r->roi_check->isChecked());
  EXPECT_EQ(r->preview->pixmap().size(), QSize(1240, 3508));

  r->apply_points_button->click();
  EXPECT_EQ(f.prompter->boxes.back().text, QStringLiteral("Нужно выставить ровно 4 точки"));

  // A tall region asks about the orientation; "keep" reads it as drawn.
  f.dialogs->choice = 2;
  // The arguments are x, y, width and height. 300 / 400 = 0.75 counts as tall and brings up the
  // question, while 360 / 400 = 0.9 further down does not.
  Q_EMIT r->preview->roi_drawn(20, 1900, 300, 400);
  ASSERT_FALSE(f.dialogs->boxes.empty());
  EXPECT_EQ(f.dialogs->boxes.back().title, QStringLiteral("Ориентация бланка"));
  EXPECT_TRUE(w.page_review().operator_busy());
  // Turning or deleting a sheet during its reading would make the result belong to something else,
  // so these controls are locked until the reading ends.
  EXPECT_FALSE(r->rotate_left_button->isEnabled());
  EXPECT_FALSE(w.sheets_tab()->delete_button->isEnabled());
  EXPECT_FALSE(r->roi_check->isChecked());
  QTRY_VERIFY_WITH_TIMEOUT(!w.page_review().operator_busy(), 60000);
  EXPECT_TRUE(r->rotate_left_button->isEnabled());
  // The reading leaves the region exactly as the operator drew it.
  EXPECT_EQ(w.session().roi(0), (RoiRect{20, 1900, 300, 400}));
  const size_t asked = f.dialogs->boxes.size();
  Q_EMIT r->preview->roi_drawn(20, 1900, 360, 400);  // ratio 0.9: no question
  EXPECT_EQ(f.dialogs->boxes.size(), asked);
  QTRY_VERIFY_WITH_TIMEOUT(!w.page_review().operator_busy(), 60000);

  // Turning the sheet turns the stored region with it.
  r->rotate_right_button->click();
  EXPECT_EQ(w.session().sheets[0].quarter_turns, 1);
  // For a quarter turn to the right on a sheet of height 3508 the new x is 3508 - y - height =
  // 3508 - 1900 - 400 = 1208, the new y is the old x, 20, and width and height change places: 360
  // x 400 becomes 400 x 360.
  EXPECT_EQ(w.session().roi(0), (RoiRect{3508 - 1900 - 400, 20, 400, 360}));
  QTRY_VERIFY_WITH_TIMEOUT(!w.page_review().operator_busy(), 60000);
  // Resetting removes the reading together with the region, because a result without its region
  // could not be drawn or repeated.
  r->reset_roi_button->click();
  EXPECT_FALSE(w.session().roi(0));
  EXPECT_FALSE(w.session().pipeline.pages[0].recognized);
  EXPECT_EQ(r->start_label->text(), QStringLiteral("Start frame: —"));
}

TEST(SortingWindow, recognise_in_automatic_mode_uses_the_markers) {
  Fixture f;
  const std::string a = f.sheet("a.jpg", 41, {{0, 0, 1}});
  MainWindow w(f.services(2));
  w.add_sheet_paths({a});
  w.page_review().stop_background();
  QTRY_VERIFY_WITH_TIMEOUT(all_tried(w), 60000);
  // The background may or may not have finished the page before it was stopped. Clearing the
  // result and the region gives the button the same starting point in both cases.
  w.session().pipeline.pages[0] = PageResult{};
  w.session().set_roi(0, std::nullopt);
  w.review_tab()->recognize_button->click();
  QTRY_VERIFY_WITH_TIMEOUT(!w.page_review().operator_busy(), 60000);
  ASSERT_TRUE(w.session().pipeline.pages[0].recognized);
  // The region the anchors gave the reading (widened by 8 pixels) is stored.
  ASSERT_TRUE(w.session().roi(0));
  // The page result and the session must agree on the region; one of them alone would show a frame
  // that was not the one read.
  EXPECT_EQ(w.session().roi(0), w.session().pipeline.pages[0].roi);
  EXPECT_TRUE(f.prompter->boxes.empty());

  // After "Сбросить ROI" the page waits for the operator's outline, even when the
  // background is started again.
  w.review_tab()->reset_roi_button->click();
  // Asks the background to look for unread pages again; the page is unread, yet nothing starts.
  w.page_review().sheets_changed();
  EXPECT_EQ(w.page_review().runner().running(), 0);
  EXPECT_FALSE(w.session().pipeline.pages[0].recognized);
}

TEST(SortingWindow, review_actions_and_summary_come_from_the_given_factories) {
  Fixture f;
  RecordingActions* actions = nullptr;
  SortingWindowContext* context = nullptr;
  MainWindowParts parts;
  // The window calls this factory while it is being built, when the review controls already exist.
  // It takes ownership of the actions; the test keeps a raw pointer, which stays valid as long as
  // the window does.
  parts.make_review_actions = [&](const ReviewControls& c, SortingWindowContext& ctx) {
    EXPECT_NE(c.review_table, nullptr);
    EXPECT_EQ(c.column_fields.size(), static_cast<size_t>(f.settings.columns_per_page));
    auto a = std::make_unique<RecordingActions>();
    actions = a.get();
    context = &ctx;
    return a;
  };
  parts.make_summary_tab = [](SortingWindowContext&, QWidget* parent) {
    auto* tab = new QWidget(parent);
    tab->setObjectName(QStringLiteral("my_summary"));
    return tab;
  };
  MainWindow w(f.services(), parts);
  ASSERT_NE(actions, nullptr);
  // The window itself is the context it hands to the factories. The pointers are only compared
  // here.
  EXPECT_EQ(context, &w);
  EXPECT_EQ(w.tabs()->widget(4)->objectName(), QStringLiteral("my_summary"));
  ReviewTab* r = w.review_tab();
  // Signals of the preview and a button of the tab must all end in the actions, in the order in
  // which they were sent.
  Q_EMIT r->preview->cell_clicked(2, 3, 1);
  Q_EMIT r->preview->header_clicked(4);
  r->next_page_button->click();
  EXPECT_EQ(actions->calls, (std::vector<std::string>{"cell 2,3,1", "header 4", "next"}));

  // "<" and ">" work on the review tab only.
  w.show();
  // A shortcut is matched against the active window, so the key presses below need this one to be
  // active.
  QApplication::setActiveWindow(&w);
  actions->calls.clear();
  QTest::keyClick(&w, '>');
  EXPECT_TRUE(actions->calls.empty());
  w.tabs()->setCurrentWidget(r);
  // Changing the tab also refreshes the page through the same actions. Those calls are removed
  // here, and the loop below then picks out the navigation from whatever a key press may add.
  actions->calls.clear();
  QTest::keyClick(&w, '>');
  QTest::keyClick(&w, '<');
  std::vector<std::string> nav;
  for (const auto& c : actions->calls)
    if (c == "next" || c == "previous") nav.push_back(c);
  EXPECT_EQ(nav, (std::vector<std::string>{"next", "previous"}));

  // Alt + wheel zooms the page preview; a zero delta is swallowed without a change.
  wheel(r->preview_scroll->viewport(), 0);
  EXPECT_DOUBLE_EQ(r->preview->scale(), 1.0);
  wheel(r->preview_scroll->viewport(), 120);
  EXPECT_DOUBLE_EQ(r->preview->scale(), 1.15);
  // The label cuts the fraction off instead of rounding: as a double, 1.15 * 100 is
  // 114.99999999999999, which becomes 114.
  EXPECT_EQ(r->zoom_label->text(), QStringLiteral("Масштаб 114%"));
  wheel(r->header_scroll->viewport(), -120);
  // This is 1 / 1.2: the header preview zooms in steps of 1.2 and the page preview in steps of
  // 1.15.
  EXPECT_DOUBLE_EQ(r->header_preview->get_scale(), 0.8333333333333334);
  w.close();
}

TEST(SortingWindow, closing_saves_the_settings_and_returns_once) {
  Fixture f;
  bool allow = false;
  MainWindowParts parts;
  // The lambda refers to `allow`, so the same window can first refuse and later permit the close.
  parts.may_close = [&] { return allow; };
  MainWindow w(f.services(), parts);
  QSignalSpy back(&w, &ModeWindow::back_requested);
  w.show();
  w.sheets_tab()->start_frame_spin->setValue(77);
  w.sheets_tab()->promo_scope_combo->setCurrentText(QStringLiteral("all_marked"));
  w.back_button()->click();
  EXPECT_TRUE(w.isVisible());
  // A refused close must not save anything either.
  EXPECT_FALSE(f.saved);
  allow = true;
  w.back_button()->click();
  EXPECT_FALSE(w.isVisible());
  ASSERT_TRUE(f.saved);
  EXPECT_EQ(f.saved->start_frame, 77);
  EXPECT_EQ(f.saved->promo.scope, "all_marked");
  QTRY_COMPARE_WITH_TIMEOUT(back.count(), 1, 5000);
  // The window is closed already. This second close and the event processing after it give a
  // repeated signal the chance to show up.
  w.close();
  QCoreApplication::processEvents();
  EXPECT_EQ(back.count(), 1);
}

TEST(SortingWindow, sheet_list_drop_delete_and_folders) {
  Fixture f;
  // Each file contains its own name, so no two have equal content and none is refused as a repeat.
  // None is a real picture, yet the three with an image extension are listed; the text file is
  // left out.
  for (const char* n : {"Page10.jpg", "Page2.jpg", "Page1.JPG", "readme.txt"})
    pixmerel::testing::write_text(f.dir / "scans" / n, n);
  MainWindow w(f.services(1));
  w.sheets_tab()->recognition_mode_combo->setCurrentIndex(1);
  QListWidget* list = w.sheets_tab()->sheet_list;
  w.show();
  QMimeData mime;
  mime.setUrls({QUrl::fromLocalFile(QString::fromStdString((f.dir / "scans").string()))});
  QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  // A scroll area receives drag and drop on its viewport and not on the list itself. Qt offers the
  // drag first and the drop second, and the test keeps to that order.
  QCoreApplication::sendEvent(list->viewport(), &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(list->viewport(), &drop);
  EXPECT_TRUE(drop.isAccepted());
  QTRY_VERIFY_WITH_TIMEOUT(!w.checking_files(), 30000);
  ASSERT_EQ(list->count(), 3);
  // Numbers inside the names are compared as numbers, so Page2 comes before Page10, and the
  // extension is accepted in capitals too.
  EXPECT_EQ(list->item(0)->text(), QStringLiteral("Page1.JPG"));
  EXPECT_EQ(list->item(1)->text(), QStringLiteral("Page2.jpg"));
  EXPECT_EQ(list->item(2)->text(), QStringLiteral("Page10.jpg"));
  EXPECT_TRUE(w.sheets_tab()->preview_label->text().isEmpty());  // nothing selected

  list->setCurrentRow(0);
  EXPECT_EQ(w.sheets_tab()->preview_label->text(), QStringLiteral("Ошибка загрузки"));
  // The last page is the current one and is about to be deleted. Two pages remain, so the current
  // page has to fall back from 2 to 1 to stay within the list.
  w.session().current_page = 2;
  list->clearSelection();
  list->item(2)->setSelected(true);
  w.delete_selected_sheets();
  EXPECT_EQ(list->count(), 2);
  EXPECT_EQ(w.session().current_page, 1);
  EXPECT_EQ(w.session().pipeline.pages.size(), 2u);

  // The inputs are checked in a fixed order, with one message at a time: sheets are present, so
  // the missing source folder is named first and the result folder only after that.
  EXPECT_FALSE(w.check_inputs());
  EXPECT_EQ(f.prompter->boxes.back().text, QStringLiteral("Выберите папку исходников"));
  fs::create_directories(f.dir / "photos" / "Гном" / "Маша");
  // The chosen folder is the kindergarten, the level below it a group, the next a child with the
  // photos. One file therefore gives one group and one file in the label.
  pixmerel::testing::write_text(f.dir / "photos" / "Гном" / "Маша" / "IMG_0041.jpg", "x");
  f.dialogs->folder = QString::fromStdString((f.dir / "photos").string());
  w.choose_source_folder();
  QTRY_VERIFY_WITH_TIMEOUT(!w.indexing_source(), 30000);
  EXPECT_EQ(w.source_tab()->info_label->text(), QStringLiteral("Сад: photos\nГрупп: 1\nФайлов: 1\nБланков: 2"));
  EXPECT_FALSE(w.check_inputs());
  EXPECT_EQ(f.prompter->boxes.back().text, QStringLiteral("Выберите папку результата"));
  f.dialogs->folder = QString::fromStdString((f.dir / "out").string());
  w.choose_output_folder();
  EXPECT_TRUE(w.check_inputs());
}

TEST(SortingWindow, the_mode_selector_opens_it_and_gets_back) {
  Fixture f;
  AppServices s = default_app_services();
  s.prompter = f.prompter;
  // Without this function the shell has no earlier update result to report, so no extra box
  // appears.
  s.take_update_result = nullptr;
  Shell shell(s);
  shell.show();
  shell.open_sorting_mode();
  auto* w = qobject_cast<MainWindow*>(shell.mode_window());
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(w->isVisible());
  EXPECT_FALSE(shell.selector()->isVisible());
  // The services are the production ones apart from the two changes above, so a filled template
  // shows that the real loading works in the sandbox.
  EXPECT_FALSE(w->session().recognition_template.empty());
  w->back_button()->click();
  QTRY_VERIFY_WITH_TIMEOUT(shell.selector()->isVisible(), 5000);
  // The shell lets go of the window after the return and has to report null from then on.
  EXPECT_EQ(shell.mode_window(), nullptr);
  // The settings were saved into the data root on the way out.
  EXPECT_TRUE(fs::exists(f.sandbox.config() / "settings.json"));
}

TEST(SortingWindow, an_unread_page_says_why_and_only_the_button_tells_the_operator) {
  Fixture f;
  // White paper with the size of a drawn sheet: the file decodes, but there is no table on it.
  // This differs from a file that cannot be read at all.
  cv::Mat blank(3508, 1240, CV_8UC3, cv::Scalar::all(255));
  const fs::path file = f.dir / "blank.png";
  cv::imwrite(file.string(), blank);
  MainWindow w(f.services(2));
  w.add_sheet_paths({file.string()});
  QTRY_VERIFY_WITH_TIMEOUT(all_tried(w), 60000);
  ReviewTab* r = w.review_tab();
  w.tabs()->setCurrentWidget(r);
  EXPECT_FALSE(w.session().pipeline.pages[0].recognized);
  EXPECT_FALSE(w.page_review().operator_busy());  // already tried in the background
  EXPECT_TRUE(r->reason_label->text().startsWith(QStringLiteral("Не распознана: ")));
  EXPECT_TRUE(r->roi_check->isChecked());
  EXPECT_TRUE(f.prompter->boxes.empty());

  // The same failure that passed silently in the background must now produce a box, because here
  // the operator asked for the reading.
  r->recognize_button->click();
  QTRY_VERIFY_WITH_TIMEOUT(!w.page_review().operator_busy(), 60000);
  ASSERT_EQ(f.prompter->boxes.size(), 1u);
  EXPECT_EQ(f.prompter->boxes[0].title, QStringLiteral("Ручной режим"));
  EXPECT_EQ(
      f.prompter->boxes[0].text,
      QStringLiteral("Автозум/автоопределение таблицы не удалось.\nЗажмите ЛКМ и обведите область таблицы на бланке."));
  EXPECT_EQ(r->page_label->text(), QStringLiteral("Страница: 1 / 1 (распознано: 0)"));
}

TEST(SortingWindow, a_page_shown_before_its_turn_is_read_first) {
  Fixture f;
  const std::string a = f.sheet("a.jpg", 41, {{0, 0, 1}});
  MainWindow w(f.services(1));
  // The same path four times gives four sheets: this call does not refuse repeats, unlike adding
  // through the dialog.
  w.add_sheet_paths({a, a, a, a});
  // One thread keeps two sheets in hand; the last two wait.
  EXPECT_EQ(w.page_review().runner().running_background(), 2);
  w.session().current_page = 3;
  w.tabs()->setCurrentWidget(w.review_tab());
  // Opening a page that is still waiting starts its reading as one of the operator's own, ahead of
  // the background queue.
  EXPECT_TRUE(w.page_review().operator_busy());
  EXPECT_EQ(w.review_tab()->page_label->text(), QStringLiteral("Страница: 4 / 4 — автоопределение таблицы..."));
  QTRY_VERIFY_WITH_TIMEOUT(!w.page_review().operator_busy(), 60000);
  EXPECT_TRUE(w.session().pipeline.pages[3].recognized);
  // The comparison takes the first 14 characters, "Страница: 4 / ". The rest depends on how many
  // pages the background has finished by now.
  EXPECT_EQ(w.review_tab()->page_label->text().left(14), QStringLiteral("Страница: 4 / "));
  ASSERT_TRUE(w.review_tab()->preview->grid_info().has_value());
  QTRY_VERIFY_WITH_TIMEOUT(all_tried(w), 120000);
  EXPECT_EQ(w.session().recognized_count(), 4);
}

TEST(SortingWindow, the_background_can_be_stopped_and_starts_again_with_new_sheets) {
  Fixture f;
  const std::string a = f.sheet("a.jpg", 41, {{0, 0, 1}});
  MainWindow w(f.services(1));
  w.add_sheet_paths({a, a, a, a, a, a});
  RecognitionProgress* progress = w.review_tab()->progress;
  EXPECT_TRUE(progress->stop_button()->isEnabled());
  progress->stop_button()->click();
  // The button is switched off as soon as it is pressed, before the sheets in hand have ended.
  EXPECT_FALSE(progress->stop_button()->isEnabled());
  QTRY_VERIFY_WITH_TIMEOUT(all_tried(w), 60000);
  // The two sheets in hand were stopped before their heavy steps or finished; the rest never started.
  EXPECT_LE(w.session().recognized_count(), 2);
  const int before = w.session().recognized_count();
  w.add_sheet_paths({a});
  EXPECT_TRUE(w.page_review().background_running());
  QTRY_VERIFY_WITH_TIMEOUT(all_tried(w), 120000);
  // The new sheet also brings back those that were left when the background was stopped: 6 + 1 =
  // 7.
  EXPECT_EQ(w.session().recognized_count(), 7);
  EXPECT_GT(w.session().recognized_count(), before);
  EXPECT_EQ(progress->label()->text(), QStringLiteral("Распознано 7 из 7"));
}

// A sheet the operator turned upside down is read the way it now stands; left to
// itself the scan finds which way is up and says how it turned the page.
TEST(SortingRecognition, an_operator_turn_wins_over_the_scans_own_orientation) {
  Fixture f;
  const Json tmpl = records::load_template(path_to_utf8(shipped_template_path()), f.settings);
  ASSERT_TRUE(tmpl.contains("scan"));
  cv::Mat half = pixmerel::testing::draw_order_half({.start_frame = 41});
  pixmerel::testing::shade_marks(half, pixmerel::testing::half_table_layout(), {{0, 0, 1}});
  RecognitionRequest r;
  // The drawing is upside down, and both requests below use this same image; they differ in
  // keep_orientation alone.
  r.image = recognition::rotate_image(half, 180);
  r.kind = RecognitionKind::full_detection;
  r.tmpl = std::make_shared<const Json>(tmpl);
  r.columns = 6;

  const RecognitionOutcome found = run_recognition(r);
  ASSERT_TRUE(found.result);
  EXPECT_TRUE(found.result->recognized);
  // The scan turned the page by 180 degrees to read it and reports that turn.
  EXPECT_EQ(found.result->rotation, 180);

  r.keep_orientation = true;
  const RecognitionOutcome kept = run_recognition(r);
  ASSERT_TRUE(kept.result);
  // With the orientation kept, no turn may be reported. Whether the page could be read that way is
  // left open.
  EXPECT_EQ(kept.result->rotation, 0);
}

// What the operator sees of a reading, in the words of `pixmerel-cli scan`'s
// JSON line, so that the window's and the batch's readings compare as a whole.
Json reading_json(const PageResult& r) {
  // Values that may be absent are written as null and an empty reason as null too, because the
  // command-line output has null in these places and the two texts are compared literally.
  Json marks = Json::array();
  for (const auto& m : r.marks) {
    marks.push_back({{"row", m->row},
                     {"col", m->col},
                     {"copies", m->copies},
                     {"frame_number", m->frame_number ? Json(*m->frame_number) : Json(nullptr)},
                     {"reason", m->reason_if_uncertain ? Json(*m->reason_if_uncertain) : Json(nullptr)}});
  }
  Json frames = Json::array();
  for (const auto& f : r.col_frames) frames.push_back(f ? Json(*f) : Json(nullptr));
  return {{"recognized", r.recognized},
          {"reason", r.reason.empty() ? Json(nullptr) : Json(r.reason)},
          {"rotation", r.rotation},
          {"start_frame", r.start_frame},
          {"start_frame_source", r.start_frame_source},
          {"start_frame_doubtful", r.start_frame_doubtful},
          {"col_frames", frames},
          {"has_uncertain", r.has_uncertain},
          {"marks", marks}};
}

// Picks the same keys out of a line from the command. Fields that the line has beyond these do not
// disturb the comparison.
Json reading_json(const Json& line) {
  Json marks = Json::array();
  for (const Json& m : line["marks"]) {
    marks.push_back({{"row", m["row"]},
                     {"col", m["col"]},
                     {"copies", m["copies"]},
                     {"frame_number", m["frame_number"]},
                     {"reason", m["reason"]}});
  }
  return {{"recognized", line["recognized"]},
          {"reason", line["reason"]},
          {"rotation", line["rotation"]},
          {"start_frame", line["start_frame"]},
          {"start_frame_source", line["start_frame_source"]},
          {"start_frame_doubtful", line["start_frame_doubtful"]},
          {"col_frames", line["col_frames"]},
          {"has_uncertain", line["has_uncertain"]},
          {"marks", marks}};
}

// The window reads a file as `pixmerel-cli scan` does: the same search for the
// table (the anchor squares among its ways), the same turn, the same start frame
// from the QR code. 150-dpi scans once read between their anchors gave the
// operator's start frame ("источник: fallback") where the batch read the code.
TEST(SortingRecognition, the_window_reads_every_file_as_the_scan_command_does) {
  Fixture f;
  const Json tmpl = records::load_template(path_to_utf8(shipped_template_path()), f.settings);
  // The window and the command must work from the same template, so it is written to a file that
  // the command gets as an argument.
  write_json_file_atomic(f.dir / "tpl.json", tmpl, 4);
  const std::vector<pixmerel::testing::CellMark> marks = {{0, 0, 1}, {1, 2, 2}, {3, 5, 1}};
  auto half = [&](int start_frame) {
    cv::Mat h = pixmerel::testing::draw_order_half({.start_frame = start_frame});
    pixmerel::testing::shade_marks(h, pixmerel::testing::half_table_layout(), marks);
    return h;
  };
  // save() appends in the order of the calls, and the later checks count on it: index 1 is
  // scan150_a.jpg and index 2 is scan150_b.jpg.
  std::vector<std::string> files;
  auto save = [&](const std::string& name, const cv::Mat& image) {
    const fs::path p = f.dir / name;
    cv::imwrite(p.string(), image, {cv::IMWRITE_JPEG_QUALITY, 90});
    files.push_back(p.string());
  };
  save("clean.jpg", half(41));
  for (const auto& [name, start, seed] : {std::tuple{"scan150_a.jpg", 199, 3u}, std::tuple{"scan150_b.jpg", 577, 8u}}) {
    // The fixed seed makes the simulated noise the same in every run, so a difference points to
    // the code and not to chance.
    save(name, pixmerel::testing::simulate_flatbed_scan(
                   half(start), {.seed = seed, .rotation_deg = 0.6, .dpi = 150.0, .jpeg_quality = 80})
                   .image);
  }
  save("photo.jpg", pixmerel::testing::simulate_phone_photo(
                        half(88), {.seed = 5, .width = 2400, .height = 3200, .rotation_deg = -2.0, .curl_px = 6.0})
                        .image);
  save("upside_down.jpg", recognition::rotate_image(half(120), 180));
  save("sideways.jpg", recognition::rotate_image(half(130), 90));
  // A page without a table belongs to the comparison as well: both sides have to fail with the
  // same reason.
  save("blank.jpg", cv::Mat(1754, 1240, CV_8UC3, cv::Scalar::all(255)));

  std::string cmd = "'" + (pixmerel::testing::binary_dir() / "pixmerel-cli").string() + "' --data-dir '" +
                    (f.dir / "data").string() + "' scan --template '" + (f.dir / "tpl.json").string() + "'";
  for (const std::string& file : files) cmd += " '" + file + "'";
  // The command's error output is discarded so that the result file holds nothing but one JSON
  // line per sheet.
  cmd += " --jobs 3 > '" + (f.dir / "out.txt").string() + "' 2>/dev/null";
  std::system(cmd.c_str());
  std::ifstream in(f.dir / "out.txt");
  std::vector<Json> batch;
  for (std::string line; std::getline(in, line);) batch.push_back(Json::parse(line));
  // Line i is compared with file i below, so the number of lines has to match first; this also
  // stops the test when the command printed nothing.
  ASSERT_EQ(batch.size(), files.size());
  EXPECT_EQ(batch[1]["start_frame"], 199);
  EXPECT_EQ(batch[1]["start_frame_source"], "qr");
  EXPECT_EQ(batch[2]["start_frame"], 577);

  MainWindow w(f.services(3));
  w.add_sheet_paths(files);
  QTRY_VERIFY_WITH_TIMEOUT(all_tried(w), 240000);
  ASSERT_EQ(w.session().sheet_count(), static_cast<int>(files.size()));
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i]);
    const PageResult* window = w.session().page_result(static_cast<int>(i));
    ASSERT_NE(window, nullptr);
    // Comparing the formatted texts makes a failure print both readings in full, which shows the
    // differing field at once.
    EXPECT_EQ(dump_json(reading_json(*window), 1), dump_json(reading_json(batch[i]), 1));
  }
}

// Adding checks each file: a sheet whose content is listed already (the same
// file, or a copy from another folder) is refused and named; a cut-off JPEG and
// a file that is no image are listed as unreadable and never read as pages.
TEST(SortingWindow, added_files_are_checked_repeated_ones_refused_bad_ones_listed) {
  Fixture f;
  const std::string a = f.sheet("a.jpg", 41, {{0, 0, 1}});
  fs::create_directories(f.dir / "other");
  // Same content and same name in another folder: the repeat has to be found by its content, since
  // the path is a new one.
  fs::copy_file(a, f.dir / "other" / "a.jpg");
  const std::string bytes = pixmerel::testing::read_text(a);
  // The lower 40 % of the scan missing, as a copy broken off half way leaves it.
  pixmerel::testing::write_text(f.dir / "cut.jpg", bytes.substr(0, bytes.size() * 6 / 10));
  pixmerel::testing::write_text(f.dir / "corrupt.jpg", "\x12\x34 this is no picture");
  const auto q = [](const fs::path& p) { return QString::fromStdString(p.string()); };
  f.dialogs->files = {q(a), q(f.dir / "other" / "a.jpg"), q(f.dir / "cut.jpg"), q(f.dir / "corrupt.jpg")};
  MainWindow w(f.services(2));
  w.add_sheets_from_dialog();
  QTRY_VERIFY_WITH_TIMEOUT(!w.checking_files(), 30000);
  SheetListWidget* list = w.sheets_tab()->sheet_list;
  // Four files were chosen: one is the repeat, so a.jpg, cut.jpg and corrupt.jpg remain.
  ASSERT_EQ(list->count(), 3);
  // Refused and unreadable files share a single box, so the operator has one message to close per
  // adding.
  ASSERT_EQ(f.prompter->boxes.size(), 1u);
  EXPECT_EQ(f.prompter->boxes[0].title, QStringLiteral("Добавление бланков"));
  EXPECT_EQ(f.prompter->boxes[0].text,
            QStringLiteral("Не добавлено файлов: 1 — эти бланки уже есть в списке:\n  a.jpg\n\n"
                           "Добавлено файлов, которые не читаются: 2 (в списке с пометкой):\n"
                           "  cut.jpg — файл обрезан (записан не полностью)\n"
                           "  corrupt.jpg — формат не поддерживается"));

  QTRY_VERIFY_WITH_TIMEOUT(all_tried(w), 120000);
  EXPECT_TRUE(w.session().pipeline.pages[0].recognized);
  for (int row : {1, 2}) {
    EXPECT_FALSE(w.session().pipeline.pages[static_cast<size_t>(row)].recognized) << row;
    EXPECT_EQ(list->state(row), SheetState::file_unreadable) << row;
  }
  EXPECT_EQ(list->item(1)->toolTip(), QStringLiteral("Файл не читается: файл обрезан (записан не полностью)"));

  // The filter keeps to the sheets needing a look; the read one is hidden.
  w.sheets_tab()->attention_filter_check->setChecked(true);
  EXPECT_TRUE(list->isRowHidden(0));
  EXPECT_FALSE(list->isRowHidden(1));
  w.sheets_tab()->attention_filter_check->setChecked(false);
  EXPECT_FALSE(list->isRowHidden(0));

  // The same file once more: nothing is added, and the box says why.
  f.prompter->boxes.clear();
  f.dialogs->files = {q(a)};
  w.add_sheets_from_dialog();
  QTRY_VERIFY_WITH_TIMEOUT(!w.checking_files(), 30000);
  EXPECT_EQ(list->count(), 3);
  ASSERT_EQ(f.prompter->boxes.size(), 1u);
  EXPECT_EQ(f.prompter->boxes[0].text,
            QStringLiteral("Не добавлено файлов: 1 — эти бланки уже есть в списке:\n  a.jpg"));
  // The dialog opened where the sheets were last taken from.
  EXPECT_EQ(f.dialogs->starts.back(), q(f.dir.path()));
}

// Enter on a sheet (or a double click: both activate it) opens it on the review tab.
TEST(SortingWindow, a_sheet_activated_in_the_list_opens_in_the_review) {
  Fixture f;
  const std::string a = f.sheet("a.jpg", 41, {{0, 0, 1}});
  const std::string b = f.sheet("b.jpg", 120, {{1, 1, 1}});
  MainWindow w(f.services(2));
  w.add_sheet_paths({a, b});
  w.show();
  QTRY_VERIFY_WITH_TIMEOUT(all_tried(w), 120000);
  QListWidget* list = w.sheets_tab()->sheet_list;
  list->setCurrentRow(1);
  list->setFocus();
  // Return on the main keys and Enter on the number pad are different keys in Qt, so the test uses
  // one for each sheet.
  QTest::keyClick(list, Qt::Key_Return);
  EXPECT_EQ(w.tabs()->currentWidget(), w.review_tab());
  EXPECT_EQ(w.session().current_page, 1);
  QTRY_VERIFY_WITH_TIMEOUT(!w.page_review().operator_busy(), 60000);
  EXPECT_TRUE(w.review_tab()->page_label->text().startsWith(QStringLiteral("Страница: 2 / 2")));

  // The first sheet the same way.
  w.tabs()->setCurrentWidget(w.sheets_tab());
  list->setCurrentRow(0);
  QTest::keyClick(list, Qt::Key_Enter);
  EXPECT_EQ(w.tabs()->currentWidget(), w.review_tab());
  EXPECT_EQ(w.session().current_page, 0);
}

// With review work not yet used by a sort, going back and deleting the
// corrected sheet ask first, and No keeps everything; deleting several sheets
// asks as well.
TEST(SortingWindow, back_and_delete_ask_before_review_work_is_lost) {
  Fixture f;
  const std::string a = f.sheet("a.jpg", 41, {{0, 0, 1}, {2, 3, 4}});
  const std::string b = f.sheet("b.jpg", 120, {{1, 1, 1}});
  const std::string c = f.sheet("c.jpg", 7, {});
  // Uses the real parts of the window, whose check before closing knows about review work; the
  // plain services of the other tests come without that question.
  MainWindow w(f.services(2), make_sorting_window_parts());
  QSignalSpy back(&w, &ModeWindow::back_requested);
  w.add_sheet_paths({a, b, c});
  w.show();
  QTRY_VERIFY_WITH_TIMEOUT(all_tried(w), 120000);
  w.open_sheet_in_review(0);
  QTRY_VERIFY_WITH_TIMEOUT(!w.page_review().operator_busy(), 60000);
  // The name takes effect while it is typed, so this line alone creates work that could be lost.
  w.review_tab()->child_name_edit->setText(QStringLiteral("Маша Иванова"));

  f.prompter->answer = false;
  w.back_button()->click();
  EXPECT_TRUE(w.isVisible());
  ASSERT_FALSE(f.prompter->boxes.empty());
  EXPECT_EQ(f.prompter->boxes.back().kind, "question");
  EXPECT_EQ(f.prompter->boxes.back().text, QStringLiteral("Закрыть без сохранения результатов проверки?"));

  QListWidget* list = w.sheets_tab()->sheet_list;
  list->clearSelection();
  list->item(0)->setSelected(true);
  w.delete_selected_sheets();
  EXPECT_EQ(list->count(), 3);
  // The two numbers mean different things: the one in brackets counts the selected sheets, while
  // the last one is the position of the corrected sheet, counted from 1.
  EXPECT_EQ(f.prompter->boxes.back().text,
            QStringLiteral("Удалить выбранные бланки (1)?\nИсправления проверки на бланках 1 будут потеряны."));
  // One uncorrected sheet goes without a question; two ask.
  const size_t asked = f.prompter->boxes.size();
  list->clearSelection();
  list->item(2)->setSelected(true);
  w.delete_selected_sheets();
  EXPECT_EQ(list->count(), 2);
  EXPECT_EQ(f.prompter->boxes.size(), asked);
  // Two sheets are left, a.jpg with its correction and b.jpg. The answer is still No, so both have
  // to stay.
  list->selectAll();
  w.delete_selected_sheets();
  EXPECT_EQ(list->count(), 2);
  EXPECT_EQ(f.prompter->boxes.back().title, QStringLiteral("Удаление бланков"));
  // The review's checks remove a repeated sheet the same way.
  SortingWindowContext& context = w;
  // Called through the context interface, as the review code does; false reports that the operator
  // refused.
  EXPECT_FALSE(context.remove_sheet_pages({0}));
  EXPECT_EQ(list->count(), 2);
  // The corrected sheet kept its correction through the refusals.
  EXPECT_EQ(w.session().pipeline.pages[0].child_name, "Маша Иванова");

  f.prompter->answer = true;
  w.back_button()->click();
  EXPECT_FALSE(w.isVisible());
  QTRY_COMPARE_WITH_TIMEOUT(back.count(), 1, 5000);
}

// Each dialog starts in the folder last chosen for its purpose, also in the next
// window (after a restart).
TEST(SortingWindow, the_dialogs_start_in_the_folder_last_used_for_their_purpose) {
  Fixture f;
  fs::create_directories(f.dir / "photos");
  fs::create_directories(f.dir / "out");
  {
    // The block destroys the first window before the second is built, so nothing can be handed
    // over in memory between the two.
    MainWindow w(f.services(1));
    f.dialogs->folder = QString::fromStdString((f.dir / "photos").string());
    w.choose_source_folder();
    QTRY_VERIFY_WITH_TIMEOUT(!w.indexing_source(), 30000);
    f.dialogs->folder = QString::fromStdString((f.dir / "out").string());
    w.choose_output_folder();
    // No folder has been used yet, so both dialogs are given an empty start.
    EXPECT_EQ(f.dialogs->starts, QStringList({QString(), QString()}));
  }
  f.dialogs->starts.clear();
  // An empty answer cancels both dialogs of the second window. Their start folders are recorded
  // before that, and nothing new is chosen that could replace them.
  f.dialogs->folder.clear();
  MainWindow w(f.services(1));
  w.choose_source_folder();
  w.choose_output_folder();
  // The fixture never copies `saved` back into `settings`, so the folders do not reach the second
  // window through the settings functions of the services. Each dialog also keeps to its own
  // purpose: the source starts in photos although out was chosen later.
  EXPECT_EQ(f.dialogs->starts, QStringList({QString::fromStdString((f.dir / "photos").string()),
                                            QString::fromStdString((f.dir / "out").string())}));
}
