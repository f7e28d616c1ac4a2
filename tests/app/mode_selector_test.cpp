/*
 * Drives the mode selector and the Shell that swaps it with mode windows, without real services
 * behind them. Each Shell test fills an AppServices with lambdas and a RecordingPrompter, builds
 * the Shell from it and calls show() before acting, so the callbacks have to be in place first.
 * Results are read from what the prompter recorded, from signal spies and from the labels of the
 * selector. The remaining tests check the selector window and the application style sheet on their
 * own.
 */
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include "app/app.h"
#include "app/mode_selector_window.h"
#include "app/mode_window.h"
#include "app/style.h"
#include "qt_test_app.h"
#include "recording_prompter.h"

using namespace pixmerel::app;

namespace {

using pixmerel::testing::prompts::RecordingPrompter;

// One call of the audit callback, copied by value because the callback receives only references.
struct AuditEntry {
  std::string type, status;
  pixmerel::Json details;
};

}  // namespace

TEST(ModeSelectorWindow, layout_captions_and_access_colours) {
  // Qt needs an application object before the first widget is constructed, so this call comes
  // before the window.
  pixmerel::testing::qt_app();
  ModeSelectorWindow w;
  EXPECT_EQ(w.windowTitle(), QStringLiteral("Velantrix Sorter - выбор режима"));
  EXPECT_EQ(w.minimumSize(), QSize(460, 560));
  EXPECT_EQ(w.sorting_button()->text(), QStringLiteral("Режим сортировки"));
  EXPECT_EQ(w.blanks_button()->text(), QStringLiteral("Контрольные листы"));
  EXPECT_EQ(w.profiles_button()->text(), QStringLiteral("Профиль товаров и цен"));
  EXPECT_EQ(w.service_button()->text(), QString::fromUtf8(SERVICE_DIALOG_TITLE));
  // The status label is grey until an access result is set; below, a refusal turns it red and a
  // grant turns it green. Matching with contains() leaves room for other rules in the same style
  // sheet.
  EXPECT_TRUE(w.sorting_status()->styleSheet().contains("#4B5563"));
  EXPECT_TRUE(w.sorting_button()->styleSheet().contains("background-color: #3366CC"));
  EXPECT_TRUE(w.sorting_button()->styleSheet().contains("min-width: 280px"));

  w.set_sorting_access(false, "Сортировка: недоступно. x");
  EXPECT_FALSE(w.sorting_button()->isEnabled());
  EXPECT_EQ(w.sorting_status()->text(), QStringLiteral("Сортировка: недоступно. x"));
  EXPECT_TRUE(w.sorting_status()->styleSheet().contains("#B42318"));
  w.set_sorting_access(true, "ok");
  EXPECT_TRUE(w.sorting_button()->isEnabled());
  EXPECT_TRUE(w.sorting_status()->styleSheet().contains("#1F7A1F"));
}

TEST(ApplicationStyle, rules_in_order) {
  // Order matters because, between rules of equal specificity, Qt applies the later one: "pressed"
  // has to follow "hover" to win while the mouse is over the button.
  const QString css = application_style_sheet();
  const char* selectors[] = {"QWidget {",        "QPushButton {",   "QPushButton:hover",     "QPushButton:pressed",
                             "QPushButton:disabled", "QGroupBox {",  "QGroupBox::title",      "QTabWidget::pane",
                             "QTabBar::tab {",   "QTabBar::tab:selected", "QLabel, QCheckBox", "QComboBox, QLineEdit, QSpinBox",
                             "QListWidget",      "QTableWidget",    "QHeaderView::section"};
  // Starting at -1 lets the first selector sit at index 0 and still pass the strict comparison. A
  // selector that is absent gives -1 from indexOf, which is never greater than last, so absence
  // fails as well as wrong order.
  qsizetype last = -1;
  for (const char* s : selectors) {
    const qsizetype at = css.indexOf(QString::fromUtf8(s));
    EXPECT_GT(at, last) << s;
    last = at;
  }
}

TEST(Shell, refresh_uses_gate_and_profile) {
  pixmerel::testing::qt_app();
  AppServices s;
  s.prompter = std::make_shared<RecordingPrompter>();
  // The gate is asked by the Russian caption of the feature. Only sorting is refused here; a
  // default FeatureAccess counts as allowed and adds no message to the status line.
  s.check_feature = [](const std::string& f) {
    return f == "Сортировка" ? FeatureAccess{false, "Обновите программу."} : FeatureAccess{};
  };
  s.active_profile_id = [] { return std::string("garden"); };
  Shell shell(s);
  shell.show();
  // A refused line is the caption, "недоступно." and then the gate's own message.
  EXPECT_EQ(shell.selector()->sorting_status()->text(), QStringLiteral("Сортировка: недоступно. Обновите программу."));
  EXPECT_FALSE(shell.selector()->sorting_button()->isEnabled());
  EXPECT_EQ(shell.selector()->blanks_status()->text(), QStringLiteral("Контрольные листы: доступно"));
  EXPECT_EQ(shell.selector()->profiles_status()->text(),
            QStringLiteral("Профиль товаров и цен: доступно | активный: garden"));
}

TEST(Shell, refused_mode_warns_and_stays_on_selector) {
  pixmerel::testing::qt_app();
  auto prompter = std::make_shared<RecordingPrompter>();
  AppServices s;
  s.prompter = prompter;
  s.check_feature = [](const std::string&) { return FeatureAccess{false, "Версия устарела."}; };
  bool created = false;
  // The flag shows whether the factory ran at all: a refused mode must be stopped before its
  // window is built, not closed afterwards.
  s.create_sorting_window = [&]() -> ModeWindow* {
    created = true;
    return new ModeWindow;
  };
  Shell shell(s);
  shell.show();
  shell.open_sorting_mode();
  EXPECT_FALSE(created);
  ASSERT_EQ(prompter->boxes.size(), 1u);
  EXPECT_EQ(prompter->boxes[0].kind, "warning");
  EXPECT_EQ(prompter->boxes[0].title, QStringLiteral("Сортировка"));
  EXPECT_EQ(prompter->boxes[0].text, QStringLiteral("Версия устарела."));
  EXPECT_TRUE(shell.selector()->isVisible());
}

TEST(Shell, mode_window_hides_selector_and_back_returns) {
  pixmerel::testing::qt_app();
  AppServices s;
  s.prompter = std::make_shared<RecordingPrompter>();
  s.create_blanks_window = [] { return new ModeWindow; };
  Shell shell(s);
  QSignalSpy quit(&shell, &Shell::quit);
  shell.show();
  shell.open_blanks_mode();
  ASSERT_NE(shell.mode_window(), nullptr);
  EXPECT_FALSE(shell.selector()->isVisible());
  EXPECT_TRUE(shell.mode_window()->isVisible());
  // Emitting the signal by hand stands in for the user leaving the mode. Events are then processed
  // so that queued work of the switch is done before the pointer is checked.
  Q_EMIT shell.mode_window()->back_requested();
  QCoreApplication::processEvents();
  EXPECT_EQ(shell.mode_window(), nullptr);
  EXPECT_TRUE(shell.selector()->isVisible());
  EXPECT_EQ(quit.count(), 0) << "closing a mode never quits";
}

TEST(Shell, missing_mode_window_does_nothing) {
  pixmerel::testing::qt_app();
  AppServices s;
  s.prompter = std::make_shared<RecordingPrompter>();
  Shell shell(s);
  shell.show();
  // No window factory or dialog callback was assigned, so these three calls have to return quietly
  // and leave the selector up.
  shell.open_sorting_mode();
  shell.open_profile_dialog();
  shell.open_service_dialog();
  EXPECT_TRUE(shell.selector()->isVisible());
}

TEST(Shell, closing_selector_quits_once) {
  pixmerel::testing::qt_app();
  AppServices s;
  s.prompter = std::make_shared<RecordingPrompter>();
  Shell shell(s);
  QSignalSpy quit(&shell, &Shell::quit);
  shell.show();
  // Closing the window and emitting the signal are two requests to leave; the shell must turn them
  // into a single quit.
  shell.selector()->close();
  Q_EMIT shell.selector()->close_requested();
  EXPECT_EQ(quit.count(), 1);
  EXPECT_TRUE(shell.quit_requested());
}

TEST(Shell, update_notice_variants) {
  pixmerel::testing::qt_app();
  // An empty text means the wording is not compared. Lines for empty notice fields are left out of
  // the message, so the first case has no "Пакет" line. A failed update with a rollback script
  // asks a question and opens the script only on yes; without a script it is a plain warning.
  struct Case {
    UpdateNotice notice;
    bool answer;
    std::string kind;
    QString text;
    std::string audit_status;
    bool opened;
    bool confirmed;
  } cases[] = {
      {{"applied", "", "", "", ""}, false, "info",
       QStringLiteral("Обновление применено успешно.\nВерсия: 2026.04.17"), "applied", false, true},
      {{"applied", "pkg-2026.05.01.zip", "", "", ""}, false, "info",
       QStringLiteral("Обновление применено успешно.\nПакет: pkg-2026.05.01.zip\nВерсия: 2026.04.17"), "applied",
       false, true},
      {{"failed", "pkg.zip", "copy", "/b", "/r.cmd"}, true, "question",
       QStringLiteral("Во время применения обновления произошла ошибка.\nПакет: pkg.zip\nЭтап: copy\nBackup: /b\n"
                      "Rollback script: /r.cmd\n\nОткрыть rollback script?"),
       "failed", true, false},
      {{"failed", "pkg.zip", "copy", "/b", "/r.cmd"}, false, "question", QString(), "failed", false, false},
      {{"failed", "", "backup", "", ""}, false, "warning",
       QStringLiteral("Во время применения обновления произошла ошибка.\nЭтап: backup"), "failed", false, false},
  };
  for (const auto& c : cases) {
    auto prompter = std::make_shared<RecordingPrompter>();
    prompter->answer = c.answer;
    std::vector<AuditEntry> audit;
    int taken = 0;
    bool confirmed = false;
    AppServices s;
    s.prompter = prompter;
    // The notice is handed out on the first call and nullopt afterwards, like a stored result that
    // is used up by reading it.
    s.take_update_result = [&]() -> std::optional<UpdateNotice> {
      return taken++ == 0 ? std::optional<UpdateNotice>(c.notice) : std::nullopt;
    };
    s.audit = [&](const std::string& t, const std::string& st, const pixmerel::Json& d) {
      audit.push_back({t, st, d});
    };
    // Confirmation counts only with the running version and channel; a call with other values
    // leaves the flag false and fails the "applied" cases.
    s.confirm_update = [&](const std::string&, const std::string& v, const std::string& ch) {
      confirmed = v == "2026.04.17" && ch == "stable";
    };
    Shell shell(s);
    shell.show();
    // show() alone must bring up the notice. The assertion also guards the boxes[0] accesses that
    // follow.
    ASSERT_EQ(prompter->boxes.size(), 1u);
    EXPECT_EQ(prompter->boxes[0].kind, c.kind);
    EXPECT_EQ(prompter->boxes[0].title, QStringLiteral("Velantrix Sorter"));
    if (!c.text.isEmpty()) {
      EXPECT_EQ(prompter->boxes[0].text, c.text);
    }
    ASSERT_EQ(audit.size(), 1u);
    EXPECT_EQ(audit[0].type, "update_result");
    EXPECT_EQ(audit[0].status, c.audit_status);
    EXPECT_EQ(prompter->opened.size(), c.opened ? 1u : 0u);
    EXPECT_EQ(confirmed, c.confirmed);
    shell.show_update_notice();  // taken once: nothing more
    EXPECT_EQ(prompter->boxes.size(), 1u);
  }
}
