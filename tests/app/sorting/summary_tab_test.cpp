/*
 * Runs the summary tab against a fake window and real files in a sandbox, and checks its texts,
 * the order of its refusals and the results of sorting, reporting and exporting. SummaryHarness
 * builds the tab over SortingOutputs and records what the feature gate is asked. A test fills the
 * session with pages and folders, triggers an action, and waits for the runner to stop and for a
 * box to reach the shared log. As that wait looks for any record, the log has to be empty before
 * each run. One test replaces the job itself to control when it stops.
 */
#include "app/sorting/summary_tab.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <filesystem>
#include <future>

#include "app/sorting/output_job.h"
#include "app/sorting/output_job_runner.h"
#include "app/sorting/output_progress_dialog.h"
#include "app/sorting/sorting_outputs.h"
#include "common/json_file.h"
#include "review_test_fixture.h"
#include "support/orders_fixtures.h"
#include "support/profile_sandbox.h"
#include "worker/orders/source_index.h"

namespace pixmerel::app::sorting {
namespace {

namespace fs = std::filesystem;
using testing::mark;

constexpr int LONG_WAIT_MS = 60000;

// The summary tab over a fake window, a sandboxed data root, a source tree
// (Сад / Группа / Аня / IMG_12, IMG_13, IMG_20) and an output folder.
class SummaryHarness : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx.session().settings = testing::shop_settings();
    for (int frame : {12, 13, 20})
      testing::write_text(sandbox.root() / "Сад" / "Группа" / "Аня" / ("IMG_" + std::to_string(frame) + ".jpg"),
                          "photo " + std::to_string(frame));
    make_tab({});
  }

  void make_tab(SortingServices services) {
    // A test may call this again after SetUp, so the old tab is destroyed before a new one is
    // built on the same context.
    tab.reset();
    services.dialogs = ctx.dialogs_;
    // Reads access at the time of the call, so a test can switch between refusal and permission
    // without building the tab again. gate_calls shows whether the gate was reached at all.
    services.check_feature = [this](const std::string& feature) {
      gate_calls.push_back(feature);
      return access;
    };
    outputs = std::make_shared<SortingOutputs>(std::move(services));
    tab = std::make_unique<SummaryTab>(ctx, nullptr, outputs);
  }

  void choose_folders() {
    SortingSession& s = ctx.session();
    s.source_root = path_to_utf8(sandbox.root() / "Сад");
    // Indexed here directly, so no background indexing has to be awaited. The output folder is
    // only named, not created, which lets a test tell from its absence that nothing was written.
    s.source_index = orders::build_source_index(s.source_root);
    s.output_root = path_to_utf8(out());
  }

  fs::path out() const { return sandbox.root() / "out"; }

  // Waits for the run to end and its box to be shown.
  bool run_finished() {
    // Checks both conditions because the runner can stop before the box is logged. The log must be
    // empty when the run starts, or an older record satisfies the second half.
    return QTest::qWaitFor([&] { return !tab->runner()->running() && !ctx.log.empty(); }, LONG_WAIT_MS);
  }

  // Members are destroyed in reverse order: the tab goes before the outputs and the context it was
  // built on, and the sandbox with its files goes after them.
  testing::ProfileSandbox sandbox;
  testing::FakeWindowContext ctx;
  std::shared_ptr<SortingOutputs> outputs;
  std::unique_ptr<SummaryTab> tab;
  FeatureAccess access;
  std::vector<std::string> gate_calls;
};

TEST_F(SummaryHarness, layout_texts_and_styles) {
  EXPECT_EQ(tab->sort_button()->text(), "Сортировать");
  EXPECT_TRUE(tab->sort_button()->styleSheet().contains("background-color: #3366CC"));
  EXPECT_TRUE(tab->sort_button()->styleSheet().contains("#1144AA"));
  EXPECT_EQ(tab->report_button()->text(), "Сформировать PDF-отчёт");
  EXPECT_TRUE(tab->report_button()->styleSheet().contains("background-color: #339966"));
  EXPECT_EQ(tab->open_folder_button()->text(), "Открыть папку результата");
  EXPECT_EQ(tab->export_bundle_button()->text(), "Экспорт пакета заказа");
  EXPECT_EQ(tab->allow_doubtful_check()->text(), "Разрешить сортировку при сомнительных (подтверждено вручную)");
  for (QWidget* w : std::initializer_list<QWidget*>{tab->sort_button(), tab->report_button(), tab->open_folder_button(),
                                                    tab->export_bundle_button(), tab->allow_doubtful_check()}) {
    EXPECT_FALSE(w->objectName().isEmpty());
    EXPECT_FALSE(w->accessibleName().isEmpty());
  }
  EXPECT_EQ(tab->header_label()->text(), "Ожидание данных...");
  EXPECT_TRUE(tab->header_label()->styleSheet().contains("#3366CC"));
  EXPECT_EQ(tab->products_table()->horizontalHeaderItem(0)->text(), "Размер");
  EXPECT_EQ(tab->groups_table()->horizontalHeaderItem(0)->text(), "Группа");
  EXPECT_EQ(tab->groups_table()->horizontalHeaderItem(3)->text(), "Сумма");
  EXPECT_EQ(tab->products_table()->maximumHeight(), 250);
  EXPECT_EQ(tab->groups_table()->maximumHeight(), 200);
  EXPECT_TRUE(tab->digital_label()->styleSheet().contains("#FFB74D"));
  EXPECT_TRUE(tab->digital_label()->wordWrap());
}

TEST_F(SummaryHarness, summary_follows_the_rebuild) {
  AppSettings& settings = ctx.session().settings;
  // Large enough to need two thousands separators; with a single copy ordered, the total equals
  // the unit price.
  settings.products[0].unit_price = 1234567;
  settings.promo.cancel_paid_digital = false;
  ctx.add_page({mark(0, "p10x15", 12, 1)}, {12});
  outputs->rebuild_and_refresh(ctx);
  EXPECT_EQ(tab->header_label()->text(),
            "ИТОГО: 1,234,567 ₽   |   Копий: 1   |   Кадров: 1   |   Бланков: 1");
  QTableWidget* products = tab->products_table();
  // One product row and the total row.
  ASSERT_EQ(products->rowCount(), 2);
  EXPECT_EQ(products->item(1, 0)->text(), "ИТОГО");
  EXPECT_EQ(products->item(1, 3)->text(), "1,234,567 ₽");
  EXPECT_TRUE(products->item(1, 3)->font().bold());
  EXPECT_EQ(products->item(1, 1)->background().color(), QColor(220, 235, 255));
  EXPECT_EQ(tab->warnings_label()->text(), "Предупреждений нет");
  EXPECT_TRUE(tab->warnings_label()->styleSheet().contains("#E8F5E9"));

  // Changing the mark alone does not touch the labels; the new warning appears through the rebuild
  // that follows.
  ctx.session().pipeline.pages[0].marks[0]->reason_if_uncertain = "low_margin";
  outputs->rebuild_and_refresh(ctx);
  EXPECT_EQ(tab->warnings_label()->text(), "Сомнительных отметок: 1");
  EXPECT_TRUE(tab->warnings_label()->styleSheet().contains("#FFF9C4"));
}

TEST_F(SummaryHarness, a_summary_behind_another_tab_is_made_when_shown) {
  QTabWidget tabs;
  tabs.addTab(new QWidget, QStringLiteral("4. Проверка"));
  // The tab widget takes ownership of its pages, so the unique_ptr has to let go or the tab would
  // be deleted twice. From here on the fixture's tab is null, and the test uses the pointer
  // fetched back from the tab widget.
  tabs.addTab(tab.release(), QStringLiteral("5. Итоги"));
  auto* summary = static_cast<SummaryTab*>(tabs.widget(1));
  tabs.show();
  ctx.add_page({mark(0, "p10x15", 12, 1)}, {12});
  outputs->rebuild_and_refresh(ctx);
  // The rebuild has already happened, but the tab is hidden behind the first one and keeps its
  // opening text until it is shown.
  EXPECT_EQ(summary->header_label()->text(), "Ожидание данных...");
  tabs.setCurrentIndex(1);
  EXPECT_EQ(summary->header_label()->text(),
            "ИТОГО: 200 ₽   |   Копий: 1   |   Кадров: 1   |   Бланков: 1");
}

TEST_F(SummaryHarness, sorting_checks_come_in_order) {
  // Each call gets one step further: no sheets, then no source folder, then page 2 unread, then
  // page 2 without a name. Only one box appears per attempt, so the log lists the refusals in the
  // order the checks run.
  tab->sort();
  ctx.add_page({mark(0, "p10x15", 12, 1)}, {12, 13});
  PageResult& second = ctx.add_page({mark(0, "digital", 20, 1)}, {13, 14});
  second.recognized = false;
  tab->sort();
  choose_folders();
  tab->sort();
  ctx.session().pipeline.pages[1].recognized = true;
  tab->sort();  // the second page orders a digital copy and has no name; the first page is shown
  EXPECT_EQ(ctx.prompts(), (std::vector<std::string>{
                               "warning Внимание: Добавьте хотя бы один бланк",
                               "warning Внимание: Выберите папку исходников",
                               "choose Блокировка: Не все бланки распознаны\nНе распознаны бланки: 2 "
                               "[Перейти к бланку 2|OK]",
                               "choose Блокировка: Пожалуйста, введите имя ребёнка для бланка 2 (электронный вид). "
                               "[Перейти к бланку 2|OK]",
                           }));
  // The box takes the operator to the page it names.
  EXPECT_EQ(ctx.session().current_page, 0);
  // Index 0 is the button that leads to page 2, which is index 1 in the session. The earlier boxes
  // were answered with the reject button and left page 0 current.
  ctx.dialogs_->choice_answer = 0;
  tab->sort();
  EXPECT_EQ(ctx.session().current_page, 1);
  ctx.dialogs_->choice_answer = -1;

  ctx.log.clear();
  ctx.session().pipeline.pages[1].child_name = "Аня";
  // With the name entered, the earlier checks pass and the doubtful mark on the first page becomes
  // the blocker.
  ctx.session().pipeline.pages[0].marks[0]->reason_if_uncertain = "flat_signal";
  tab->sort();
  ASSERT_EQ(ctx.log.size(), 1u);
  EXPECT_EQ(ctx.log[0].title, "Блокировка");
  EXPECT_EQ(ctx.log[0].text.rfind("Сомнительные отметки на бланках: 1\n", 0), 0u) << ctx.log[0].text;

  // Ticked: the doubt is confirmed; the pages share frame 13 and the operator stops.
  ctx.log.clear();
  // The tick lifts the block for doubtful marks only. The pages hold {12, 13} and {13, 14}, so
  // frame 13 repeats; unlike the blocks before it, this can be overridden by answering yes to the
  // question.
  tab->allow_doubtful_check()->setChecked(true);
  ctx.prompter_.answer = false;
  tab->sort();
  ASSERT_EQ(ctx.log.size(), 1u);
  EXPECT_EQ(ctx.log[0].kind, "question");
  EXPECT_EQ(ctx.log[0].title, "Проверка нумерации");
  EXPECT_EQ(ctx.log[0].text,
            "Обнаружена одинаковая нумерация номеров кадров, проверьте внимательно нумерацию."
            "\nСовпадение с бланками: 1, 2\nСовпадающие кадры: 13\n\nПродолжить сортировку?");
  EXPECT_TRUE(gate_calls.empty());

  ctx.log.clear();
  ctx.prompter_.answer = true;
  // The gate comes last, after the operator has agreed to go on, so the question is asked again
  // before the refusal. The missing output folder shows that the run never started.
  access = {false, "Версия устарела"};
  tab->sort();
  EXPECT_EQ(gate_calls, (std::vector<std::string>{"Сортировка"}));
  EXPECT_EQ(ctx.prompts(), (std::vector<std::string>{"question Проверка нумерации: " + ctx.log[0].text,
                                                     "warning Сортировка: Версия устарела"}));
  EXPECT_FALSE(tab->runner()->running());
  EXPECT_FALSE(fs::exists(out()));
}

TEST_F(SummaryHarness, sorting_runs_behind_the_progress_dialog_and_reports_line_by_line) {
  choose_folders();
  // Two prints of frame 12, its digital copy and one print of frame 20 make three files: two
  // copies share one file under "2 штуки", and a single copy goes straight into the size folder.
  // The digital copy goes under the entered name, Маша, instead of the source folder Аня.
  ctx.add_page({mark(0, "p10x15", 12, 2, 0, 0), mark(0, "digital", 12, 1, 1, 0)}, {12});
  ctx.add_page({mark(0, "p10x15", 20, 1, 0, 0)}, {20});
  ctx.session().pipeline.pages[0].child_name = "Маша";
  // Sets the pending state by hand, so the check after the run shows that a finished sort clears
  // it.
  outputs->mark_corrections();

  tab->sort();
  // sort() returns while the job is still running, so the dialog and the disabled button can be
  // checked before the event loop is allowed to finish the run.
  ASSERT_TRUE(tab->runner()->running());
  OutputProgressDialog* dialog = tab->runner()->dialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_FALSE(tab->sort_button()->isEnabled());
  EXPECT_FALSE(outputs->may_close());  // not while files are being copied
  ASSERT_TRUE(run_finished());

  const std::string o = path_to_utf8(out());
  ASSERT_EQ(ctx.log.size(), 1u);
  EXPECT_EQ(ctx.log[0].kind, "info");
  EXPECT_EQ(ctx.log[0].title, "Результат");
  EXPECT_EQ(ctx.log[0].text,
            "Сортировка завершена\nСкопировано файлов: 3\nПропущено: 0\nPDF-отчёт: " + o +
                "/report.pdf\nВедомость по заказам: " + o + "/statement.pdf\nТаблица заказов (CSV): " + o +
                "/order_lines.csv\nТаблица заказов (Excel): " + o + "/order_lines.xlsx\nСнимок цен: " + o +
                "/order_pricing_snapshot.json\nСохранённый заказ: " + o + "/calculated_order.json\nПакет заказа: " + o +
                "/saved_order_bundle.json");
  EXPECT_TRUE(fs::is_regular_file(out() / "Печать 10x15" / "2 штуки" / "IMG_12.jpg"));
  EXPECT_TRUE(fs::is_regular_file(out() / "Электронный вид" / "Группа" / "Маша" / "IMG_12.jpg"));
  EXPECT_TRUE(fs::is_regular_file(out() / "Печать 10x15" / "IMG_20.jpg"));
  EXPECT_EQ(tab->runner()->dialog(), nullptr);
  EXPECT_TRUE(tab->sort_button()->isEnabled());
  EXPECT_FALSE(outputs->corrections_pending());
  EXPECT_TRUE(outputs->may_close());

  // Again: everything is there already.
  ctx.log.clear();
  // The same three files are already in the output folder, so they count as skipped, while the
  // report is still named.
  tab->sort();
  ASSERT_TRUE(run_finished());
  EXPECT_NE(ctx.log[0].text.find("Скопировано файлов: 0\nПропущено: 3\nВсе файлы были пропущены (в папке "
                                 "результата уже есть такие же файлы).\nPDF-отчёт: "),
            std::string::npos)
      << ctx.log[0].text;

  // The bundle of that run, and the folder.
  ctx.log.clear();
  ctx.dialogs_->save_answer = QString::fromStdString(path_to_utf8(sandbox.root() / "copy.json"));
  tab->export_bundle();
  // The proposed path is the bundle of the last run in the output folder; the file is then written
  // to the chosen path, copy.json.
  EXPECT_EQ(ctx.log[0].text, o + "/saved_order_bundle.json | JSON (*.json);;Все файлы (*.*)");
  EXPECT_EQ(ctx.log[1].kind + " " + ctx.log[1].title, "info Пакет заказа");
  EXPECT_EQ(ctx.log[1].text, "Пакет сохранён: " + path_to_utf8(sandbox.root() / "copy.json"));
  EXPECT_TRUE(fs::is_regular_file(sandbox.root() / "copy.json"));
  tab->open_folder_button()->click();
  EXPECT_EQ(ctx.prompts().back(), "open : " + o);
}

TEST_F(SummaryHarness, report_and_sorting_without_order_lines_name_only_the_report) {
  // No sheets are listed either, yet the warning is about the output folder only, and the gate is
  // not asked until that folder is set.
  tab->generate_report();
  ctx.add_page({}, {1});
  choose_folders();
  access = {false, "Нужно обновление"};
  tab->generate_report();
  EXPECT_EQ(ctx.prompts(), (std::vector<std::string>{"warning Внимание: Выберите папку результата",
                                                     "warning Экспорт PDF: Нужно обновление"}));
  EXPECT_EQ(gate_calls, (std::vector<std::string>{"Экспорт PDF"}));

  access = {};
  ctx.log.clear();
  tab->generate_report();
  // Must be read while the report is still being made, since the dialog is gone once a run ends.
  EXPECT_EQ(tab->runner()->dialog()->stop_button(), nullptr);  // a report cannot be stopped
  ASSERT_TRUE(run_finished());
  const std::string report = path_to_utf8(out() / "report.pdf");
  EXPECT_EQ(ctx.prompts(), (std::vector<std::string>{"info PDF: Отчёт сохранён: " + report}));

  ctx.log.clear();
  // The only page has no marks, so there are no order lines and the box names no statement, tables
  // or records, just the report.
  tab->sort();
  ASSERT_TRUE(run_finished());
  ASSERT_EQ(ctx.log.size(), 1u);
  EXPECT_EQ(ctx.log[0].text, "Сортировка завершена\nСкопировано файлов: 0\nПропущено: 0\nPDF-отчёт: " + report);
}

TEST_F(SummaryHarness, failures_and_missing_records) {
  // No run has recorded an order yet.
  ctx.dialogs_->save_answer = QString::fromStdString(path_to_utf8(sandbox.root() / "b.json"));
  // The save dialog comes first, proposing a name in the current directory since there is no run
  // to take a path from. The warning follows only after a path is chosen, so the cancelled attempt
  // below logs the dialog alone.
  tab->export_bundle();
  EXPECT_EQ(ctx.log[0].text,
            QDir::current().filePath("saved_order_bundle.json").toStdString() + " | JSON (*.json);;Все файлы (*.*)");
  EXPECT_EQ(ctx.prompts()[1], "warning Пакет заказа: Нет сохранённого заказа для экспорта.");
  ctx.log.clear();
  ctx.dialogs_->save_answer.clear();
  tab->export_bundle();  // cancelled
  EXPECT_EQ(ctx.log.size(), 1u);

  ctx.log.clear();
  tab->open_output_folder();
  EXPECT_EQ(ctx.prompts(), (std::vector<std::string>{"warning Внимание: Папка результата не существует"}));

  // The output folder is a file: sorting fails and says why.
  choose_folders();
  // A regular file where the folder should be makes the run fail after it has started, past the
  // checks in sort().
  testing::write_text(out(), "not a folder");
  ctx.add_page({mark(0, "p10x15", 12, 1)}, {12});
  ctx.log.clear();
  tab->sort();
  ASSERT_TRUE(run_finished());
  ASSERT_EQ(ctx.log.size(), 1u);
  EXPECT_EQ(ctx.log[0].kind + " " + ctx.log[0].title, "critical Сортировка");
  // Just the start is compared, as the rest describes the error that occurred.
  EXPECT_EQ(ctx.log[0].text.rfind("Ошибка сортировки: ", 0), 0u) << ctx.log[0].text;
  EXPECT_TRUE(tab->sort_button()->isEnabled());
}

TEST_F(SummaryHarness, stop_ends_the_run_between_files) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Captured by reference and written inside the job while the test runs the event loop, hence
  // atomic. The job has to end before this variable goes out of scope.
  std::atomic<bool> told_to_stop{false};
  SortingServices services;
  services.run_job = [released, &told_to_stop](const OutputJobInput& input,
                                               const std::function<bool(int, int)>& progress) {
    OutputJobResult r;
    r.sort = input.sort;
    progress(0, 2);
    // Holds the job between its two progress calls until the test has pressed stop. The limit of
    // 30 seconds lets it end by itself if the release never comes, within the 60 seconds the test
    // waits.
    released.wait_for(std::chrono::seconds(30));
    r.sorting.sorting.copied_files = 1;
    // progress returns false once a stop has been requested, so the job learns of it between
    // files: the first file still counts as copied and the second is not started.
    told_to_stop = !progress(1, 2);
    r.sorting.cancelled = told_to_stop;
    return r;
  };
  make_tab(std::move(services));
  choose_folders();
  ctx.add_page({mark(0, "p10x15", 12, 1), mark(0, "p10x15", 13, 1, 0, 1)}, {12, 13});
  tab->sort();
  OutputProgressDialog* dialog = tab->runner()->dialog();
  ASSERT_NE(dialog, nullptr);
  // Seeing this text proves the job made its first progress call and is now held, so the stop
  // below arrives in the middle of the run.
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return dialog->text_label()->text() == "Скопировано файлов: 0 из 2"; }, LONG_WAIT_MS));
  EXPECT_EQ(dialog->bar()->maximum(), 2);
  // Pressed before the job is released, so the request is already in place at its second progress
  // call. In the other order the job could finish without being told to stop.
  dialog->stop_button()->click();
  EXPECT_EQ(dialog->text_label()->text(), "Остановка после текущего файла...");
  release.set_value();
  ASSERT_TRUE(run_finished());
  EXPECT_TRUE(told_to_stop);
  EXPECT_EQ(ctx.prompts(), (std::vector<std::string>{
                               "info Результат: Сортировка остановлена\nСкопировано файлов: 1\nПропущено: 0\nPDF-отчёт "
                               "и записи заказа не сформированы: сортировка не закончена."}));
}

}  // namespace
}  // namespace pixmerel::app::sorting
