// The sorting window from the sheets to the sorted photos, against the batch
// path: the same sheets, with the window's correction shaded in, through
// `pixmerel-cli order` must give the same files and the same order records.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <opencv2/imgcodecs.hpp>

#include "app/sorting/image_preview_widget.h"
#include "app/sorting/main_window.h"
#include "app/sorting/output_job_runner.h"
#include "app/sorting/page_review.h"
#include "app/sorting/recognition_runner.h"
#include "app/sorting/review_controller.h"
#include "app/sorting/review_tab.h"
#include "app/sorting/sorting_dialogs.h"
#include "app/sorting/sorting_window_parts.h"
#include "app/sorting/summary_tab.h"
#include "common/json_file.h"
#include "review_test_fixture.h"
#include "support/orders_fixtures.h"
#include "support/profile_sandbox.h"
#include "support/sheet_fixtures.h"

namespace pixmerel::app::sorting {
namespace {

namespace fs = std::filesystem;
using testing::CellMark;

// An upper limit only: qWaitFor returns as soon as its condition holds, so a passing run does not
// use it up.
constexpr int LONG_WAIT_MS = 120000;

// Answers the file and folder dialogs with whatever the test stored last, so each answer must be
// set before the call that opens the dialog. Errors are dropped without a record, and a choice is
// always the reject button.
struct FolderDialogs : SortingDialogs {
  QStringList files;
  QString folder;
  QStringList open_files(QWidget*, const QString&, const QString&, const QString&) override { return files; }
  QString choose_folder(QWidget*, const QString&, const QString&) override { return folder; }
  void critical(QWidget*, const QString&, const QString&) override {}
  int choose(QWidget*, const QString&, const QString&, const QStringList&, int reject_index) override {
    return reject_index;
  }
};

// Single quotes keep the shell from splitting or expanding the path; a path that itself holds a
// single quote would break the command.
std::string q(const fs::path& p) { return "'" + p.string() + "'"; }

// An ASSERT in a helper returns from the helper only: if the image cannot be written, the test is
// marked failed but its next statement still runs.
void write_sheet(const fs::path& path, int start_frame, const std::vector<CellMark>& marks) {
  cv::Mat half = testing::draw_order_half({.start_frame = start_frame});
  testing::shade_marks(half, testing::half_table_layout(), marks);
  ASSERT_TRUE(cv::imwrite(path.string(), half, {cv::IMWRITE_JPEG_QUALITY, 92}));
}

// Directory iteration has no fixed order, so the list is sorted to make two trees comparable. Only
// regular files are listed, so a stray empty folder goes unnoticed.
std::vector<std::string> files_under(const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) out.push_back(path_to_utf8(fs::relative(e.path(), root)));
  std::sort(out.begin(), out.end());
  return out;
}

// A record with the run's own folder written as "<out>", and without what two
// runs never share: times, digests and file sizes (which hold the folder's name).
Json comparable(const Json& value, const std::string& root) {
  // Works down through objects and arrays and builds a copy. Keys are matched by substring, so a
  // name that merely contains "digest" is dropped with its whole value, while "size_bytes" must
  // match exactly.
  if (value.is_object()) {
    Json out = Json::object();
    for (auto it = value.begin(); it != value.end(); ++it) {
      const std::string& key = it.key();
      if (key.find("_at_utc") != std::string::npos || key.find("sha256") != std::string::npos ||
          key.find("digest") != std::string::npos || key == "size_bytes")
        continue;
      out[key] = comparable(it.value(), root);
    }
    return out;
  }
  if (value.is_array()) {
    Json out = Json::array();
    for (const Json& v : value) out.push_back(comparable(v, root));
    return out;
  }
  if (value.is_string()) {
    std::string s = value.get<std::string>();
    // Replaces each occurrence: with root "/t/out_cli", "/t/out_cli/report.pdf" becomes
    // "<out>/report.pdf". The search resumes at the replaced spot and ends because "<out>" does
    // not contain the root. An empty root would match forever, so it must not be empty.
    for (std::size_t at = s.find(root); at != std::string::npos; at = s.find(root, at))
      s.replace(at, root.size(), "<out>");
    return s;
  }
  return value;
}

TEST(SortingWindowEndToEnd, corrected_and_named_sheets_sort_as_the_batch_path_does) {
  testing::qt_app();
  testing::ProfileSandbox sandbox;
  const fs::path& tmp = sandbox.root();
  // The photographer's folder: frames 41..46 of one child, 120..125 of another.
  for (int f = 41; f <= 46; ++f)
    testing::write_text(tmp / "src" / "Сад" / "Звёздочки" / "Иванов" / ("IMG_00" + std::to_string(f) + ".jpg"),
                        "photo " + std::to_string(f));
  for (int f = 120; f <= 125; ++f)
    testing::write_text(tmp / "src" / "Сад" / "Ёжики" / "Петров" / ("IMG_0" + std::to_string(f) + ".jpg"),
                        "photo " + std::to_string(f));
  // Sheet a: prints of 41 and 44; sheet b: two prints of 121 and its digital copy.
  fs::create_directories(tmp / "sheets");
  // Each mark is row, column, copies, and the frame is the start frame plus the column: {2, 3, 1}
  // on a sheet starting at 41 is one copy of frame 44 in the third row, which ends up in 20x30
  // below.
  write_sheet(tmp / "sheets" / "a.jpg", 41, {{0, 0, 1}, {2, 3, 1}});
  write_sheet(tmp / "sheets" / "b.jpg", 120, {{1, 1, 2}, {4, 1, 1}});
  // The batch path gets sheet a with the window's correction (two copies of 43 in
  // the second row) shaded in.
  write_sheet(tmp / "sheets" / "a_corrected.jpg", 41, {{0, 0, 1}, {2, 3, 1}, {1, 2, 2}});

  // Shared by the prompter and the output dialogs, so boxes from either side land in one list.
  // Declared before the window, it is still alive when the window is destroyed.
  std::vector<testing::PromptRecord> log;
  auto prompter = std::make_shared<testing::RecordingPrompter>(log);
  auto dialogs = std::make_shared<FolderDialogs>();
  SortingWindowServices services;
  services.prompter = prompter;
  services.dialogs = dialogs;
  services.recognition_threads = 2;
  SortingServices outputs;
  outputs.dialogs = std::make_shared<testing::RecordingDialogs>(log);
  MainWindow w(std::move(services), make_sorting_window_parts(std::move(outputs)));
  ASSERT_NE(dynamic_cast<ReviewController*>(&w.review_actions()), nullptr);

  dialogs->files = {QString::fromStdString((tmp / "sheets" / "a.jpg").string()),
                    QString::fromStdString((tmp / "sheets" / "b.jpg").string())};
  w.add_sheets_from_dialog();
  // Recognition runs in the background, so the test waits until nothing is running or busy and
  // both sheets count as recognised; going on earlier would review pages that have no result yet.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return !w.page_review().background_running() && !w.page_review().operator_busy() &&
               w.page_review().runner().running() == 0 && w.session().recognized_count() == 2;
      },
      LONG_WAIT_MS));
  dialogs->folder = QString::fromStdString((tmp / "src" / "Сад").string());
  w.choose_source_folder();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !w.indexing_source() && w.session().source_index; }, LONG_WAIT_MS));
  dialogs->folder = QString::fromStdString((tmp / "out_window").string());
  w.choose_output_folder();

  // Review: page 1 gets two copies of frame 43 by the circles; page 2 is named.
  w.tabs()->setCurrentWidget(w.review_tab());
  ASSERT_EQ(w.session().current_page, 0);
  w.page_review().set_preview_scale(2.0);
  // Row 1, column 2, two copies: the same values as the mark {1, 2, 2} shaded into
  // a_corrected.jpg, giving frame 41 + 2 = 43. If one changes, the other must too, or the two runs
  // order different things.
  Q_EMIT w.review_tab()->preview->cell_clicked(1, 2, 2);
  EXPECT_EQ(w.review_tab()->preview->scale(), 2.0);                            // the operator's zoom stays
  EXPECT_EQ(w.review_tab()->controls().review_table->model()->rowCount(), 6);  // five lines of both pages
  w.review_actions().next_page();
  ASSERT_EQ(w.session().current_page, 1) << (log.empty() ? "" : log.back().text);
  QLineEdit* name = w.review_tab()->controls().child_name_edit;
  ASSERT_TRUE(name->isEnabled());
  // Matches the child's folder in the source tree, so the digital copy goes to the same path as in
  // the batch run, which is given no name. Another name here would make the file lists differ.
  name->setText(QStringLiteral("Петров"));

  auto* summary = qobject_cast<SummaryTab*>(w.summary_tab());
  ASSERT_NE(summary, nullptr);
  w.tabs()->setCurrentWidget(summary);
  summary->allow_doubtful_check()->setChecked(true);  // the batch run is told the same
  // The wait below ends once the log is not empty, so an old record would end it before the result
  // box appears.
  log.clear();
  summary->sort_button()->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !summary->runner()->running() && !log.empty(); }, LONG_WAIT_MS));
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].title, "Результат");
  // Five files for six ordered copies and one digital: IMG_0041, 0043, 0044 and 0121 as prints
  // plus the digital 0121. A count of two is shown by the folder "2 штуки", not by a second file.
  EXPECT_EQ(log[0].text.rfind("Сортировка завершена\nСкопировано файлов: 5\n", 0), 0u) << log[0].text;

  const auto cli = testing::run_command(
      q(testing::binary_dir() / "pixmerel-cli") + " --data-dir " + q(sandbox.data_dir()) + " order --sheets " +
      q(tmp / "sheets" / "a_corrected.jpg") + " " + q(tmp / "sheets" / "b.jpg") + " --source " +
      q(tmp / "src" / "Сад") + " --out " + q(tmp / "out_cli") + " --accept-doubtful");
  ASSERT_EQ(cli.exit_code, 0) << cli.output;

  const std::vector<std::string> files = files_under(tmp / "out_window");
  // Equality alone would also hold if both runs went wrong in the same way, so the list is then
  // checked against literal names. They are in byte order, which puts Cyrillic names after ASCII
  // ones.
  EXPECT_EQ(files, files_under(tmp / "out_cli"));
  EXPECT_EQ(files, (std::vector<std::string>{
                       "10x15/IMG_0041.jpg",
                       "15x23/2 штуки/IMG_0043.jpg",
                       "15x23/2 штуки/IMG_0121.jpg",
                       "20x30/IMG_0044.jpg",
                       "calculated_order.json",
                       "order_lines.csv",
                       "order_lines.xlsx",
                       "order_pricing_snapshot.json",
                       "report.pdf",
                       "saved_order_bundle.json",
                       "statement.pdf",
                       "Электронный вид/Ёжики/Петров/IMG_0121.jpg",
                   }));
  EXPECT_EQ(testing::read_text(tmp / "out_window" / "15x23" / "2 штуки" / "IMG_0043.jpg"), "photo 43");
  for (const char* record : {"order_pricing_snapshot.json", "calculated_order.json", "saved_order_bundle.json"}) {
    const Json window = read_json_file(tmp / "out_window" / record, Json());
    const Json batch = read_json_file(tmp / "out_cli" / record, Json());
    // Two null values would compare equal, so a record that gave nothing has to stop the test
    // before the comparison.
    ASSERT_FALSE(window.is_null()) << record;
    EXPECT_EQ(comparable(window, path_to_utf8(tmp / "out_window")).dump(2),
              comparable(batch, path_to_utf8(tmp / "out_cli")).dump(2))
        << record;
  }

  // One more correction that no run has used: closing asks first.
  for (QPushButton* b : summary->findChildren<QPushButton*>()) EXPECT_EQ(b->accessibleName(), b->text());
  w.tabs()->setCurrentWidget(w.review_tab());
  Q_EMIT w.review_tab()->preview->cell_clicked(0, 1, 1);
  // Connected before the first close, so the final count of 1 covers both attempts: the refused
  // close must not send the signal, and the accepted one must send it once.
  QSignalSpy back(&w, &ModeWindow::back_requested);
  log.clear();
  prompter->answer = false;
  w.show();
  EXPECT_FALSE(w.close());
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].kind + " " + log[0].text, "question Закрыть без сохранения результатов проверки?");
  prompter->answer = true;
  EXPECT_TRUE(w.close());
  ASSERT_TRUE(QTest::qWaitFor([&] { return back.count() == 1; }, LONG_WAIT_MS));
}

TEST(SortingWindowEndToEnd, production_wiring_opens_the_window_with_corrections_and_summary) {
  testing::qt_app();
  testing::ProfileSandbox sandbox;
  AppServices services = default_app_services();
  // Checks the factory before it is called. The window it returns is then owned by the unique_ptr,
  // and the casts show which concrete parts the default services plug in.
  ASSERT_TRUE(services.create_sorting_window);
  std::unique_ptr<ModeWindow> window(services.create_sorting_window());
  auto* w = dynamic_cast<MainWindow*>(window.get());
  ASSERT_NE(w, nullptr);
  EXPECT_NE(dynamic_cast<ReviewController*>(&w->review_actions()), nullptr);
  EXPECT_NE(qobject_cast<SummaryTab*>(w->summary_tab()), nullptr);
}

}  // namespace
}  // namespace pixmerel::app::sorting
