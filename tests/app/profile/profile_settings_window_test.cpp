// The profile editor driven through its widgets on a private data root.
#include "app/profile/profile_settings_window.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>

#include "app/profile/control_sheet_preview_dialog.h"
#include "app/profile/product_table.h"
#include "app/profile/profile_fields_panel.h"
#include "app/profile/recording_profile_prompter.h"
#include "app/qt_test_app.h"
#include "infrastructure/config/profile_loader.h"
#include "support/profile_sandbox.h"

namespace pixmerel::app::profile {
namespace {

using application::ControlSheetPreviewRequest;
using pixmerel::testing::ProfileSandbox;

// Longest time a wait may take; qWaitFor returns as soon as its condition is true.
constexpr int WAIT_MS = 20000;

// Opens the profile window over a sandboxed data root and replaces its outside contacts: prompter
// answers and records the questions, the renderer lambda returns drawn instead of painting a
// sheet, and writer can stand in for the file writing. Tests act on the widgets and then compare
// the prompter's record, the signals and the JSON files on disk.
class ProfileWindow : public ::testing::Test {
 protected:
  // Runs before the test body, so the application object exists when the first widget is built.
  void SetUp() override { pixmerel::testing::qt_app(); }

  // The options are filled from the fixture at the time of the call. A test that wants its own
  // writer has to assign it before open(), because the window receives a copy of the function.
  std::unique_ptr<ProfileSettingsWindow> open(const std::string& id = "default") {
    ProfileWindowOptions o;
    o.prompter = prompter;
    // Looks up drawn when a preview is made, not when the window opens, so a test can change the
    // picture between two previews. The request is stored first, which lets a test check what was
    // asked for even if the picture is null.
    o.renderer = [this](const ControlSheetPreviewRequest& r) {
      requests.push_back(r);
      return drawn;
    };
    o.writer = writer;
    return std::make_unique<ProfileSettingsWindow>(nullptr, id, o);
  }

  // Reads the saved file and not the table, so it shows what has really been written. A missing
  // code gives a null Json, which tests check with is_null() after a deletion.
  Json product(const std::string& profile, const std::string& code) {
    const Json products = box.read_json(profile, "product_profile.json")["products"];
    for (const Json& p : products)
      if (p.value("product_code", "") == code) return p;
    return Json();
  }
  // Returns the first row whose visible name matches, or -1. Two rows with one name cannot be told
  // apart this way, and item(-1, ...) would be a null pointer, so check the result before using
  // it.
  static int row_of(ProductTable* t, const QString& label) {
    for (int r = 0; r < t->rowCount(); ++r)
      if (t->item(r, ProductTable::NAME)->text() == label) return r;
    return -1;
  }

  ProfileSandbox box;
  std::shared_ptr<RecordingProfilePrompter> prompter = std::make_shared<RecordingProfilePrompter>();
  std::vector<ControlSheetPreviewRequest> requests;
  // Any non-null picture counts as a successful drawing. Its size, 1200 x 1700, comes back in
  // preview_sizes and shows that this very picture reached the prompter.
  QImage drawn = [] {
    QImage i(1200, 1700, QImage::Format_RGB32);
    i.fill(Qt::white);
    return i;
  }();
  // Empty unless a test sets it; saving then writes the sandbox files as usual.
  application::ProfileFileWriter writer;
};

TEST_F(ProfileWindow, opens_the_given_profile_active_with_every_field_filled) {
  box.install_shipped_profile("garden");
  auto w = open("garden");
  // Nothing but the id passed to open() names garden here, so opening the window is what made it
  // the active profile.
  EXPECT_EQ(profiles::get_active_profile_id(), "garden");
  EXPECT_EQ(w->windowTitle(), QStringLiteral("Профиль товаров и цен"));
  EXPECT_EQ(w->minimumSize(), QSize(860, 560));
  EXPECT_EQ(w->profile_combo()->count(), 2);
  // The id sits in the item's data; tests select and compare by it and not by the shown text.
  EXPECT_EQ(w->profile_combo()->currentData().toString(), QStringLiteral("garden"));

  const auto& s = w->snapshot();
  ProfileFieldsPanel* f = w->fields();
  EXPECT_EQ(f->company_edit()->text().toStdString(), s.company_name);
  EXPECT_EQ(f->info_label()->text().toStdString(), "Bundle: " + s.bundle_id + " | Profile: garden");
  EXPECT_EQ(f->frames_spin()->value(), s.frames_per_child);
  EXPECT_EQ(f->threshold_spin()->value(), 2000);
  EXPECT_TRUE(f->promo_check()->isChecked());
  EXPECT_EQ(f->promo_line_edit()->text().toStdString(), s.promo_line);
  EXPECT_TRUE(f->threshold_spin()->isEnabled());

  ProductTable* t = w->product_table();
  // The table has one row per product of the snapshot. This must stop the test on failure, since
  // the rows are addressed by index below.
  ASSERT_EQ(t->rowCount(), static_cast<int>(s.products.size()));
  const int canvas = row_of(t, QStringLiteral("Холст 30x40"));
  ASSERT_GE(canvas, 0);
  // The name cell shows the label and carries the product code under Qt::UserRole. Saving depends
  // on that hidden code to recognise an existing product.
  EXPECT_EQ(t->item(canvas, ProductTable::NAME)->data(Qt::UserRole).toString(), QStringLiteral("canvas_30x40"));
  EXPECT_EQ(t->kind_box(canvas)->currentText(), QStringLiteral("Физический"));
  EXPECT_EQ(t->item(canvas, ProductTable::PRICE)->text(), QStringLiteral("2500"));
  EXPECT_TRUE(t->active_box(canvas)->isChecked());
  EXPECT_EQ(t->kind_box(row_of(t, QStringLiteral("Эл.вид !1 фото!")))->currentText(), QStringLiteral("Цифровой"));
  // Filling the widgets fires the same change signals as typing does, so a freshly opened window
  // must not count that as an edit.
  EXPECT_FALSE(w->has_unsaved_edits());
}

TEST_F(ProfileWindow, every_control_is_named_after_its_text) {
  auto w = open();
  for (QAbstractButton* b : w->findChildren<QAbstractButton*>()) {
    // Composite widgets can contain buttons without text, for which there is no name to compare.
    if (b->text().isEmpty()) continue;
    EXPECT_FALSE(b->objectName().isEmpty()) << b->text().toStdString();
    EXPECT_EQ(b->accessibleName(), b->text());
  }
  for (QLabel* l : w->findChildren<QLabel*>()) {
    if (l->text().isEmpty()) continue;
    EXPECT_FALSE(l->objectName().isEmpty()) << l->text().toStdString();
    EXPECT_EQ(l->accessibleName(), l->text());
  }
  for (QWidget* c : w->findChildren<QWidget*>()) {
    // Keeps only the input widgets. QAbstractSpinBox covers every kind of spin box, and a null
    // result from all three casts means some other widget.
    if (!qobject_cast<QLineEdit*>(c) && !qobject_cast<QComboBox*>(c) && !qobject_cast<QAbstractSpinBox*>(c)) continue;
    if (c->objectName().startsWith("qt_")) continue;  // Qt's own parts of a spin box
    EXPECT_FALSE(c->objectName().isEmpty());
    EXPECT_FALSE(c->accessibleName().isEmpty()) << c->objectName().toStdString();
  }
}

TEST_F(ProfileWindow, save_writes_canvas_as_print_and_codes_for_new_rows) {
  auto w = open();
  // Created before the save so that it catches the signal; its first argument is the id of the
  // saved profile.
  QSignalSpy changed(w.get(), &ProfileSettingsWindow::profile_changed);
  ProductTable* t = w->product_table();
  // Adds two rows with the same name as a product that already exists, to force the codes to be
  // made unique.
  for (int i = 0; i < 2; ++i) {
    QTest::mouseClick(w->add_button(), Qt::LeftButton);
    const int r = t->rowCount() - 1;
    EXPECT_EQ(t->currentRow(), r);
    EXPECT_EQ(t->kind_box(r)->currentText(), QStringLiteral("Физический"));
    // A new row starts as a physical product with price 0 and no name.
    EXPECT_EQ(t->item(r, ProductTable::PRICE)->text(), QStringLiteral("0"));
    t->item(r, ProductTable::NAME)->setText(QStringLiteral("Холст 30x40"));
    t->item(r, ProductTable::PRICE)->setText(QStringLiteral("1800"));
  }
  EXPECT_TRUE(w->has_unsaved_edits());
  QTest::mouseClick(w->save_button(), Qt::LeftButton);

  EXPECT_TRUE(prompter->has("info", "Профиль сохранён."));
  ASSERT_EQ(changed.count(), 1);
  EXPECT_EQ(changed[0][0].toString(), QStringLiteral("default"));
  EXPECT_FALSE(w->has_unsaved_edits());
  // The table shows this product as physical, but the file has to keep the kind print.
  EXPECT_EQ(product("default", "canvas_30x40")["kind"], "print");
  // The code for a new row comes from its name: "Холст 30x40" gives 30x40, and the second row,
  // finding that taken, gets 30x40_2. The full name stays as the label and serves as the output
  // folder.
  EXPECT_EQ(product("default", "30x40")["label"], "Холст 30x40");
  EXPECT_EQ(product("default", "30x40_2")["default_output_folder"], "Холст 30x40");
  // Prices live in a separate file keyed by product code, so both files must agree on the
  // generated code.
  EXPECT_EQ(box.read_json("default", "price_profile.json")["prices_by_product_code"]["30x40_2"], 1800);

  // The new rows keep no code until a reload, and a second save makes the same codes.
  EXPECT_TRUE(t->item(t->rowCount() - 1, ProductTable::NAME)->data(Qt::UserRole).toString().isEmpty());
  QTest::mouseClick(w->save_button(), Qt::LeftButton);
  // Seven shipped products plus the two new ones. If the second save treated its own earlier
  // output as taken, codes such as 30x40_3 would turn up.
  EXPECT_EQ(box.read_json("default", "product_profile.json")["products"].size(), 9u);
  EXPECT_TRUE(product("default", "30x40_3").is_null());
  // Only the reload brings the generated codes from disk into the name cells.
  QTest::mouseClick(w->reload_button(), Qt::LeftButton);
  EXPECT_EQ(t->item(t->rowCount() - 1, ProductTable::NAME)->data(Qt::UserRole).toString(), QStringLiteral("30x40_2"));
}

TEST_F(ProfileWindow, thumbnail_notice_above_eight_frames) {
  auto w = open();
  QSpinBox* frames = w->fields()->frames_spin();
  EXPECT_EQ(frames->minimum(), 3);
  EXPECT_EQ(frames->maximum(), 12);
  // Crosses the limit in both directions: 9 shows the notice and 8 clears it, then 12 shows it and
  // 3 clears it again. A notice that only appears and never goes away would fail.
  const std::pair<int, bool> cases[] = {{9, true}, {8, false}, {12, true}, {3, false}};
  for (const auto& [value, shown] : cases) {
    frames->setValue(value);
    EXPECT_EQ(w->fields()->frames_notice()->text().isEmpty(), !shown) << value;
  }
  frames->setValue(9);
  EXPECT_EQ(w->fields()->frames_notice()->text(),
            QStringLiteral("Внимание: миниатюры могут быть слишком маленькими из-за большого количества изображений."));
  // The notice is advice only; the value 9 is still accepted and collected.
  EXPECT_EQ(w->collect_snapshot().frames_per_child, 9);
}

TEST_F(ProfileWindow, promotion_text_with_another_amount_than_the_threshold_is_pointed_out) {
  auto w = open();
  ProfileFieldsPanel* f = w->fields();
  // The text names an amount as plain digits, which the window compares with the threshold field:
  // equal at 2000, different at 2500.
  f->promo_line_edit()->setText(QStringLiteral("При заказе от 2000р - эл. вид заказанных фото БЕСПЛАТНО!"));
  f->threshold_spin()->setValue(2000);
  EXPECT_TRUE(f->promo_mismatch_notice()->isHidden());
  f->threshold_spin()->setValue(2500);
  ASSERT_FALSE(f->promo_mismatch_notice()->isHidden());
  EXPECT_EQ(f->promo_mismatch_notice()->text(),
            QStringLiteral("В строке акции указано 2000 р, а порог акции — 2500 ₽. Напишите {порог} вместо числа, "
                           "и "
                           "строка будет следовать порогу."));
  // With the placeholder there is no fixed amount left in the text to disagree, so the notice goes
  // although the threshold is still 2500.
  f->promo_line_edit()->setText(QStringLiteral("При заказе от {порог}р - эл. вид заказанных фото БЕСПЛАТНО!"));
  EXPECT_TRUE(f->promo_mismatch_notice()->isHidden());

  // The preview names the threshold of the window, not the saved one.
  QTest::mouseClick(w->preview_button(), Qt::LeftButton);
  // The drawing finishes in the background, so the summary appears only after the event loop has
  // run.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !prompter->preview_summaries.empty(); }, WAIT_MS));
  ASSERT_EQ(requests.size(), 1u);
  // Nothing was saved in this test, so 2500 can only have come from the field.
  EXPECT_EQ(requests[0].promo_threshold, 2500);
}

TEST_F(ProfileWindow, promotion_off_disables_its_fields_prints_no_promo_and_saves_false) {
  auto w = open();
  ProfileFieldsPanel* f = w->fields();
  f->promo_check()->setChecked(false);
  EXPECT_FALSE(f->threshold_spin()->isEnabled());
  EXPECT_FALSE(f->promo_line_edit()->isEnabled());
  EXPECT_FALSE(f->promo_note_edit()->isEnabled());
  // The instruction text does not belong to the promotion and must stay editable.
  EXPECT_TRUE(f->instruction_edit()->isEnabled());

  QTest::mouseClick(w->preview_button(), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !prompter->preview_summaries.empty(); }, WAIT_MS));
  ASSERT_EQ(requests.size(), 1u);
  // The request carries empty lines, so the sheet prints no promotion while the switch is off.
  EXPECT_EQ(requests[0].promo_line, "");
  EXPECT_EQ(requests[0].promo_note_line, "");

  QTest::mouseClick(w->save_button(), Qt::LeftButton);
  // Under this key false means that the promotion is off; the check box is stored here and not
  // derived from the texts.
  EXPECT_EQ(box.read_json("default", "price_profile.json")["promo_rules"]["cancel_paid_digital"], false);
  f->promo_check()->setChecked(true);
  EXPECT_TRUE(f->threshold_spin()->isEnabled());
  EXPECT_TRUE(f->promo_note_edit()->isEnabled());
}

TEST_F(ProfileWindow, deleting_needs_a_selection_and_writes_nothing_until_saved) {
  auto w = open();
  ProductTable* t = w->product_table();
  const int rows = t->rowCount();
  // Removes any selection the table had from the start, so the button really finds nothing to
  // delete.
  t->clearSelection();
  QTest::mouseClick(w->delete_button(), Qt::LeftButton);
  EXPECT_TRUE(prompter->has("info", "Выберите строки товаров для удаления."));
  EXPECT_EQ(t->rowCount(), rows);

  // Selects one cell in each of two rows, in different columns: a single selected cell is enough
  // to mark its row.
  t->item(0, ProductTable::FOLDER)->setSelected(true);
  t->item(2, ProductTable::PRICE)->setSelected(true);
  QTest::mouseClick(w->delete_button(), Qt::LeftButton);
  // Rows 0 and 2 go and the former rows 1 and 3 move up. Removing row 0 first and then using the
  // old index 2 would delete 30x45 instead of 20x30, which the two names below would reveal.
  EXPECT_EQ(t->rowCount(), rows - 2);
  EXPECT_EQ(t->item(0, ProductTable::NAME)->text(), QStringLiteral("15x23"));
  EXPECT_EQ(t->item(1, ProductTable::NAME)->text(), QStringLiteral("30x45"));
  // The file still has the product, because deleting changes only the table until the save.
  EXPECT_FALSE(product("default", "10x15").is_null());
  QTest::mouseClick(w->save_button(), Qt::LeftButton);
  EXPECT_TRUE(product("default", "10x15").is_null());
  EXPECT_TRUE(product("default", "20x30").is_null());
}

TEST_F(ProfileWindow, price_editor_takes_whole_roubles_only) {
  auto w = open();
  ProductTable* t = w->product_table();
  w->show();
  t->setCurrentCell(0, ProductTable::PRICE);
  // Opens the cell editor that the table creates for prices; it exists only while the cell is
  // being edited.
  t->editItem(t->item(0, ProductTable::PRICE));
  auto* editor = t->findChild<QSpinBox*>(QStringLiteral("price_editor"));
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->minimum(), 0);
  EXPECT_EQ(editor->maximum(), MAX_PRODUCT_PRICE);
  EXPECT_EQ(editor->value(), 300);

  struct Case {
    const char* typed;
    const char* kept;
  };
  // Unwanted characters are dropped one key at a time, so "12,50" ends as 1250 and "-40" as 40. In
  // "9999999" the seventh digit would pass the maximum and is refused, which leaves 999999.
  const Case cases[] = {{"1 500", "1500"}, {"12,50", "1250"}, {"abc7", "7"}, {"-40", "40"}, {"9999999", "999999"}};
  for (const Case& c : cases) {
    // Selects the old text so that the next typing replaces it; otherwise the cases would run
    // together.
    editor->selectAll();
    QTest::keyClicks(editor, QString::fromUtf8(c.typed));
    EXPECT_EQ(editor->text(), QString::fromUtf8(c.kept)) << c.typed;
  }
  editor->selectAll();
  QTest::keyClicks(editor, QStringLiteral("1 5x00"));
  QTest::keyClick(editor, Qt::Key_Return);
  // The value reaches the cell only when the editor commits it, which may take another turn of the
  // event loop.
  ASSERT_TRUE(QTest::qWaitFor([&] { return t->item(0, ProductTable::PRICE)->text() == "1500"; }, WAIT_MS));
  QTest::mouseClick(w->save_button(), Qt::LeftButton);
  EXPECT_EQ(box.read_json("default", "price_profile.json")["prices_by_product_code"]["10x15"], 1500);

  // A price still being typed counts when the dialog is left.
  t->setCurrentCell(1, ProductTable::PRICE);
  t->editItem(t->item(1, ProductTable::PRICE));
  // Asks for the editor of this very cell. The earlier editor has the same object name and Qt
  // deletes it with a delay, so a search by name could find the wrong one.
  editor = qobject_cast<QSpinBox*>(t->indexWidget(t->model()->index(1, ProductTable::PRICE)));
  ASSERT_NE(editor, nullptr);
  editor->selectAll();
  QTest::keyClicks(editor, QStringLiteral("4321"));
  prompter->save_choice = SaveChoice::save;
  // No Return is pressed, so 4321 exists only in the open editor. Leaving has to commit it before
  // looking for unsaved edits, or neither the question nor the new price would appear.
  w->close_button()->click();
  EXPECT_EQ(prompter->count("save_question"), 1);
  EXPECT_EQ(box.read_json("default", "price_profile.json")["prices_by_product_code"]["15x23"], 4321);
  EXPECT_FALSE(w->isVisible());
}

TEST_F(ProfileWindow, import_into_an_existing_id_asks_before_overwriting) {
  box.install_shipped_profile("garden");
  // A marker file that the imported profile does not contain: as long as it exists, the old folder
  // has not been replaced.
  box.write_json("garden", "extra.json", Json::object());
  auto w = open();
  QSignalSpy changed(w.get(), &ProfileSettingsWindow::profile_changed);
  prompter->folder = QString::fromStdString(pixmerel::testing::shipped_default_profile_dir().string());

  // Blanks alone count as no id, and the window stops with a warning before anything is imported.
  prompter->texts = {QStringLiteral("  ")};
  QTest::mouseClick(w->import_button(), Qt::LeftButton);
  EXPECT_TRUE(prompter->has("text", "ID нового профиля:|imported_profile"));
  EXPECT_TRUE(prompter->has("warning", "Нужно указать ID профиля."));

  prompter->texts = {QStringLiteral("garden")};
  // After a No the import still runs, but without permission to overwrite, so its own "already
  // exists" error is what the user sees. The marker file, the shown profile and the signal count
  // confirm that nothing changed.
  prompter->yes = false;
  QTest::mouseClick(w->import_button(), Qt::LeftButton);
  EXPECT_TRUE(prompter->has("question", "Профиль уже существует. Перезаписать?"));
  EXPECT_TRUE(prompter->has("warning", "profile already exists: garden"));
  EXPECT_TRUE(std::filesystem::exists(box.profiles() / "garden" / "extra.json"));
  EXPECT_EQ(w->profile_id(), "default");
  EXPECT_EQ(changed.count(), 0);

  prompter->texts = {QStringLiteral("garden")};
  prompter->yes = true;
  QTest::mouseClick(w->import_button(), Qt::LeftButton);
  const std::string target = (box.profiles() / "garden").string();
  EXPECT_TRUE(prompter->has("info", "Профиль импортирован: " + target + "\nФайлов: 7"));
  // The marker is gone, so overwriting replaces the whole folder and does not merge the new files
  // into it.
  EXPECT_FALSE(std::filesystem::exists(box.profiles() / "garden" / "extra.json"));
  EXPECT_EQ(w->profile_id(), "garden");
  EXPECT_EQ(profiles::get_active_profile_id(), "garden");
  EXPECT_EQ(w->profile_combo()->currentData().toString(), QStringLiteral("garden"));
  // The two refused attempts sent no signal, so only the successful import is counted.
  EXPECT_EQ(changed.count(), 1);
}

TEST_F(ProfileWindow, failed_import_lists_the_errors) {
  // A folder without a single profile file, so the check for required files has to fail.
  pixmerel::testing::TempDir empty;
  auto w = open();
  prompter->folder = QString::fromStdString(empty.path().string());
  prompter->texts = {QStringLiteral("other")};
  QTest::mouseClick(w->import_button(), Qt::LeftButton);
  ASSERT_EQ(prompter->count("warning"), 1);
  EXPECT_EQ(prompter->boxes.back().title, "Импорт профиля");
  // Tests only the beginning. The line break after the first message shows that the errors are
  // listed one per line.
  EXPECT_EQ(prompter->boxes.back().text.rfind("missing required profile file: company_profile.json\n", 0), 0u);

  // Not blank, so it passes the window's own check for an empty id, but nothing usable is left of
  // it as a folder name and the import reports the missing id.
  prompter->texts = {QStringLiteral("///")};
  QTest::mouseClick(w->import_button(), Qt::LeftButton);
  EXPECT_TRUE(prompter->has("warning", "target_profile_id is required"));
}

TEST_F(ProfileWindow, combo_box_switches_the_active_profile) {
  box.install_shipped_profile("garden");
  // Gives garden another company name, so the field shows whether the new profile was really
  // loaded and not just selected.
  box.write_json("garden", "company_profile.json",
                 Json{{"company_profile_id", "default_company"}, {"company_name", "Садик"}});
  auto w = open();
  QSignalSpy changed(w.get(), &ProfileSettingsWindow::profile_changed);
  w->profile_combo()->setCurrentIndex(w->profile_combo()->findData(QStringLiteral("garden")));
  EXPECT_EQ(profiles::get_active_profile_id(), "garden");
  EXPECT_EQ(w->fields()->company_edit()->text(), QStringLiteral("Садик"));
  EXPECT_TRUE(w->fields()->info_label()->text().endsWith(" | Profile: garden"));
  ASSERT_EQ(changed.count(), 1);
  EXPECT_EQ(changed[0][0].toString(), QStringLiteral("garden"));
  // Nothing was edited, so switching must not ask about saving.
  EXPECT_EQ(prompter->count("save_question"), 0);
}

TEST_F(ProfileWindow, new_profile_copies_the_active_one) {
  auto w = open();
  QSignalSpy changed(w.get(), &ProfileSettingsWindow::profile_changed);
  // One answer per click: a null string is a cancel and stays silent, a blank one brings the
  // warning, and the third creates the profile.
  prompter->texts = {QString(), QStringLiteral(" "), QStringLiteral("Осень 2026")};
  QTest::mouseClick(w->new_profile_button(), Qt::LeftButton);
  EXPECT_TRUE(prompter->has("text", "ID профиля:|"));
  EXPECT_EQ(prompter->count("warning"), 0);
  QTest::mouseClick(w->new_profile_button(), Qt::LeftButton);
  EXPECT_TRUE(prompter->has("warning", "Нужно указать ID профиля."));
  QTest::mouseClick(w->new_profile_button(), Qt::LeftButton);
  // The id is made from the typed text, so the test does not fix its spelling. It only requires
  // that the active profile, the window, the folder and the combo box agree on it.
  const std::string id = profiles::get_active_profile_id();
  EXPECT_NE(id, "default");
  EXPECT_EQ(w->profile_id(), id);
  EXPECT_TRUE(std::filesystem::exists(box.profiles() / id / "product_profile.json"));
  EXPECT_EQ(w->profile_combo()->currentData().toString().toStdString(), id);
  // The cancelled and the blank attempt must not announce a change.
  EXPECT_EQ(changed.count(), 1);
}

TEST_F(ProfileWindow, preview_summary_and_its_failures) {
  auto w = open();
  QTest::mouseClick(w->preview_button(), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !prompter->preview_summaries.empty(); }, WAIT_MS));
  // The sum adds up the prices of the active products and is read from the table as shown, not
  // from a drawn sheet.
  EXPECT_EQ(prompter->preview_summaries[0],
            QStringLiteral("Так будет выглядеть пустой контрольный лист без фото. Активных товаров: 7, неактивных: 0, "
                           "сумма активных позиций: 9900 ₽."));
  EXPECT_EQ(prompter->preview_sizes[0], QSize(1200, 1700));
  // The button is locked during drawing and has to be usable again once the preview has been
  // shown.
  EXPECT_TRUE(w->preview_button()->isEnabled());
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].frames_per_order, 6);
  EXPECT_EQ(requests[0].matrix_rows.front(), (std::pair<std::string, std::string>{"10x15", "300р"}));

  // A null picture stands for a drawing that failed. The renderer is still called, so this attempt
  // adds a second request.
  drawn = QImage();
  QTest::mouseClick(w->preview_button(), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return prompter->count("warning") == 1; }, WAIT_MS));
  EXPECT_TRUE(prompter->has("warning", "Не удалось показать превью контрольного листа."));

  // The added row has neither a name nor a folder. It is row 8 after the seven shipped products,
  // and both faults are reported for it before any drawing starts, so no wait is needed.
  QTest::mouseClick(w->add_button(), Qt::LeftButton);
  QTest::mouseClick(w->preview_button(), Qt::LeftButton);
  ASSERT_EQ(prompter->count("warning"), 2);
  EXPECT_EQ(prompter->boxes.back().text,
            "Не удалось собрать превью контрольного листа."
            "\nrow 8: label_required; row 8: output_folder_required");

  ProductTable* t = w->product_table();
  // Takes the faulty row out again so that the next press gets past the row check and meets the
  // case of no active products.
  t->removeRow(t->rowCount() - 1);
  for (int r = 0; r < t->rowCount(); ++r) t->active_box(r)->setChecked(false);
  QTest::mouseClick(w->preview_button(), Qt::LeftButton);
  EXPECT_TRUE(prompter->has("info", "На контрольном листе нет активных товаров."));
  // Only the first two presses reached the renderer; the faulty row and the empty sheet were
  // stopped earlier.
  EXPECT_EQ(requests.size(), 2u);
}

TEST_F(ProfileWindow, preview_drawn_for_a_profile_no_longer_shown_is_dropped) {
  box.install_shipped_profile("garden");
  auto w = open();
  QTest::mouseClick(w->preview_button(), Qt::LeftButton);
  // Switches while the drawing for the default profile is still on its way, so its result arrives
  // under another profile.
  w->profile_combo()->setCurrentIndex(w->profile_combo()->findData(QStringLiteral("garden")));
  // Waits for the drawing to end and not for a summary, because none may come. The button must be
  // released even when the result is thrown away.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !w->preview_running() && w->preview_button()->isEnabled(); }, WAIT_MS));
  EXPECT_TRUE(prompter->preview_summaries.empty());
}

TEST_F(ProfileWindow, failed_save_changes_nothing) {
  // Set before open(), which copies it into the window's options. It fails on the first file, as a
  // full disk would.
  writer = [](const std::filesystem::path& p, std::string_view) {
    throw std::filesystem::filesystem_error("disk full", p, std::make_error_code(std::errc::no_space_on_device));
  };
  auto w = open();
  QSignalSpy changed(w.get(), &ProfileSettingsWindow::profile_changed);
  w->fields()->company_edit()->setText(QStringLiteral("Новое имя"));
  QTest::mouseClick(w->save_button(), Qt::LeftButton);
  ASSERT_EQ(prompter->count("warning"), 1);
  EXPECT_EQ(prompter->boxes.back().text.rfind("Не удалось сохранить профиль.\n", 0), 0u);
  EXPECT_EQ(changed.count(), 0);
  // The edit must survive a failed save, both as text in the field and as a pending change, so
  // that the user can try again.
  EXPECT_TRUE(w->has_unsaved_edits());
  EXPECT_EQ(w->fields()->company_edit()->text(), QStringLiteral("Новое имя"));
}

// Leaving edits behind asks first: Yes saves and goes on, No drops them and goes
// on, Cancel stays with the edits.
TEST_F(ProfileWindow, unsaved_edits_ask_before_they_are_left) {
  box.install_shipped_profile("garden");
  std::string latest_bundle;  // the bundle id last written behind the window
  int changes = 0;
  // One way of leaving the current edits: run performs it, and went_on tells whether it took
  // effect. The test can then treat switching, reloading and closing alike.
  struct Action {
    const char* name;
    std::function<void(ProfileSettingsWindow&)> run;
    std::function<bool(ProfileSettingsWindow&)> went_on;
  };
  // For a new profile and for an import it is enough that their first prompt was reached; the test
  // queues no answer, so they go no further.
  const Action actions[] = {
      {"switch",
       [](ProfileSettingsWindow& w) {
         w.profile_combo()->setCurrentIndex(w.profile_combo()->findData(QStringLiteral("garden")));
       },
       [](ProfileSettingsWindow& w) { return w.profile_id() == "garden"; }},
      {"reload", [](ProfileSettingsWindow& w) { QTest::mouseClick(w.reload_button(), Qt::LeftButton); },
       [&latest_bundle](ProfileSettingsWindow& w) {
         // A reload changes nothing else that can be seen, so it is recognised by the bundle id
         // that was written to disk after the window had loaded.
         return w.fields()->info_label()->text().contains(QString::fromStdString(latest_bundle));
       }},
      {"new profile", [](ProfileSettingsWindow& w) { QTest::mouseClick(w.new_profile_button(), Qt::LeftButton); },
       [this](ProfileSettingsWindow&) { return prompter->count("text") == 1; }},
      {"import", [](ProfileSettingsWindow& w) { QTest::mouseClick(w.import_button(), Qt::LeftButton); },
       [this](ProfileSettingsWindow&) { return prompter->count("folder") == 1; }},
      {"close", [](ProfileSettingsWindow& w) { QTest::mouseClick(w.close_button(), Qt::LeftButton); },
       [](ProfileSettingsWindow& w) { return !w.isVisible(); }},
      {"title-bar close", [](ProfileSettingsWindow& w) { w.close(); },
       [](ProfileSettingsWindow& w) { return !w.isVisible(); }},
      {"escape", [](ProfileSettingsWindow& w) { QTest::keyClick(&w, Qt::Key_Escape); },
       [](ProfileSettingsWindow& w) { return !w.isVisible(); }},
  };
  // The bundle id changes on disk behind the window, so a reload shows.
  const auto change_bundle_on_disk = [&] {
    Json bundle = box.read_json("default", "profile_bundle.json");
    // A fresh number each time, with a closing underscore because went_on searches for a
    // substring: without it "changed_behind_1" would also be found in "changed_behind_10".
    latest_bundle = "changed_behind_" + std::to_string(++changes) + "_";
    bundle["bundle_id"] = latest_bundle;
    box.write_json("default", "profile_bundle.json", bundle);
  };
  const SaveChoice answers[] = {SaveChoice::save, SaveChoice::discard, SaveChoice::cancel};
  for (const Action& a : actions) {
    for (const SaveChoice answer : answers) {
      SCOPED_TRACE(std::string(a.name) + " answered " + std::to_string(static_cast<int>(answer)));
      // Each round starts from the shipped files, since an earlier round with the answer save has
      // changed the company name.
      box.install_shipped_profile("default");
      profiles::set_active_profile_id("default");
      // Kept as the reference for the answers that must not save.
      const Json company = box.read_json("default", "company_profile.json");
      *prompter = RecordingProfilePrompter();
      // The reset above wipes this choice as well, so it has to follow. The reset assigns through
      // the pointer because windows hold the same prompter object.
      prompter->save_choice = answer;
      auto w = open();
      w->show();

      change_bundle_on_disk();
      a.run(*w);  // no edits: no question
      EXPECT_EQ(prompter->count("save_question"), 0);
      EXPECT_TRUE(a.went_on(*w));
      // The first pass may have closed the window or switched it to garden. Opening default anew
      // makes it active again and clears the way for the pass with an edit.
      w = open();
      w->show();
      *prompter = RecordingProfilePrompter();
      prompter->save_choice = answer;

      w->fields()->company_edit()->setText(QStringLiteral("Изменено"));
      // Written after the window loaded, so a reload can be told apart from a window that stayed
      // as it was. With the answer save, it also requires that saving keeps the bundle id found on
      // disk.
      change_bundle_on_disk();
      a.run(*w);
      // Exactly one question: the ways of closing pass through one another, and the user must not
      // be asked twice.
      ASSERT_EQ(prompter->count("save_question"), 1);
      EXPECT_EQ(prompter->boxes[0].title, "Профиль");
      EXPECT_EQ(prompter->boxes[0].text, "Сохранить изменения профиля?");
      const Json saved = box.read_json("default", "company_profile.json")["company_name"];
      if (answer == SaveChoice::save) {
        EXPECT_EQ(saved, "Изменено");
      } else {
        // Discard and cancel both leave the file as it was; they differ only in whether the action
        // goes on.
        EXPECT_EQ(saved, company["company_name"]);
      }
      EXPECT_EQ(a.went_on(*w), answer != SaveChoice::cancel);
      if (answer == SaveChoice::cancel) {
        EXPECT_EQ(w->fields()->company_edit()->text(), QStringLiteral("Изменено"));
        EXPECT_EQ(w->profile_id(), "default");
        // The combo box had already moved to garden when the question came, so a cancelled switch
        // has to move it back to the profile still shown.
        EXPECT_EQ(w->profile_combo()->currentData().toString(), QStringLiteral("default"));
        EXPECT_TRUE(w->isVisible());
      }
    }
  }
}

TEST_F(ProfileWindow, draws_the_real_sheet_preview) {
  // Sets no renderer, so the window draws with its own one; the other window tests get the plain
  // white picture.
  ProfileWindowOptions o;
  o.prompter = prompter;
  ProfileSettingsWindow w(nullptr, "default", o);
  QTest::mouseClick(w.preview_button(), Qt::LeftButton);
  // Checked before the event loop turns, while the drawing cannot have reported back, so a second
  // press is blocked during a run.
  EXPECT_FALSE(w.preview_button()->isEnabled());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !prompter->preview_summaries.empty(); }, WAIT_MS));
  EXPECT_EQ(prompter->preview_sizes[0], QSize(2480, 3508));
}

TEST(ControlSheetPreviewDialog, scales_wide_pictures_to_980) {
  pixmerel::testing::qt_app();
  // A width of 2480 shrinks to 980 and the height follows in proportion: 3508 * 980 / 2480 is
  // about 1386. A picture of 600 is already narrower and is not enlarged.
  const std::pair<QSize, QSize> cases[] = {{{2480, 3508}, {980, 1386}}, {{600, 800}, {600, 800}}};
  for (const auto& [in, shown] : cases) {
    QPixmap picture(in);
    picture.fill(Qt::white);
    ControlSheetPreviewDialog d(QStringLiteral("Итог"), picture);
    EXPECT_EQ(d.windowTitle(), QStringLiteral("Превью контрольного листа"));
    // Compares with the helper and not with fixed numbers, because the size depends on the screen
    // the test runs on.
    EXPECT_EQ(d.size(), preview_dialog_size(d.screen()->availableGeometry().size()));
    EXPECT_EQ(d.summary_label()->text(), QStringLiteral("Итог"));
    EXPECT_EQ(d.picture_label()->pixmap().size(), shown);
    EXPECT_EQ(d.close_button()->text(), QStringLiteral("Закрыть"));
  }
}

// 1080 x 820 where the screen has room for it and its frame; on a smaller screen
// (a 1366 x 768 laptop, a 1024 x 600 netbook) as much of it as fits.
TEST(ControlSheetPreviewDialog, fits_the_available_screen_area) {
  // The dialog leaves 16 pixels of width and 48 of height for its frame. An area of 1366 x 728
  // therefore gives 1080 x 680, and 1024 x 560 gives 1008 x 512. At 1080 x 868 the height just
  // reaches 820 while the width drops to 1064.
  const std::pair<QSize, QSize> cases[] = {
      {{1920, 1040}, {1080, 820}}, {{1366, 728}, {1080, 680}}, {{1024, 560}, {1008, 512}}, {{1080, 868}, {1064, 820}}};
  for (const auto& [available, size] : cases)
    EXPECT_EQ(preview_dialog_size(available), size) << available.width() << "x" << available.height();

  pixmerel::testing::qt_app();
  QWidget parent;
  QPixmap picture(2480, 3508);
  picture.fill(Qt::white);
  ControlSheetPreviewDialog d(QStringLiteral("Итог"), picture, &parent);
  d.show();
  // The frame around the window is known only once the window is on screen, and the check below
  // measures it with the frame included.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
  const QRect screen = parent.screen()->availableGeometry();
  EXPECT_TRUE(screen.contains(d.frameGeometry())) << d.frameGeometry().width() << "x" << d.frameGeometry().height();
  EXPECT_LT(d.height(), 820);  // the test screen is lower than the dialog's own height
}

}  // namespace
}  // namespace pixmerel::app::profile
