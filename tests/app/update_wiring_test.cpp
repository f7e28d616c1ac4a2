// The production wiring of the update collaborators: the version gate behind the
// selector and the one-shot start-up notice with its audit and health records.
#include <gtest/gtest.h>

#include "app/app.h"
#include "app/app_services.h"
#include "application/services/update_runtime.h"
#include "infrastructure/persistence/audit_event_store.h"
#include "infrastructure/runtime/storage.h"
#include "qt_test_app.h"
#include "support/temp_dir.h"
#include "support/update_test_server.h"

namespace pixmerel::app {
namespace {

namespace fs = std::filesystem;
using pixmerel::testing::read_text;
using pixmerel::testing::TempDir;
using pixmerel::testing::write_text;

// Stands in for the real dialogs, so a test never waits for a click. Each call becomes one string,
// "kind|title|text" (or "open|path"), in call order, which lets a test check the number of
// messages, their severity and their exact wording in one comparison.
class RecordingPrompter : public Prompter {
 public:
  std::vector<std::string> shown;
  void information(QWidget*, const QString& title, const QString& text) override {
    shown.push_back("info|" + title.toStdString() + "|" + text.toStdString());
  }
  void warning(QWidget*, const QString& title, const QString& text) override {
    shown.push_back("warning|" + title.toStdString() + "|" + text.toStdString());
  }
  bool question(QWidget*, const QString& title, const QString& text) override {
    shown.push_back("question|" + title.toStdString() + "|" + text.toStdString());
    // The answer is a refusal, so code that asks for consent takes its declined branch.
    return false;
  }
  void open_local_file(const QString& path) override { shown.push_back("open|" + path.toStdString()); }
};

class UpdateWiring : public ::testing::Test {
 protected:
  void SetUp() override {
    pixmerel::testing::qt_app();
    // Points the data and install folders into the temporary directory before a test builds its
    // services. The data folder has to match `config` below, because the tests write settings
    // there and read the logs back from the same place.
    storage::set_overrides({tmp / "data", tmp / "install", false});
  }
  // The overrides outlive the fixture object, so they are cleared here; otherwise later tests in
  // the same process would still use this test's folders.
  void TearDown() override { storage::set_overrides({}); }
  // Must stay declared above `config`, whose initialiser uses it: members are built in declaration
  // order.
  TempDir tmp;
  fs::path config = tmp / "data" / "config";
};

// The running version is 2026.04.17 (the update notice test below spells it out), so a minimum of
// 2026.05.01 in the manifest refuses the mode.
TEST_F(UpdateWiring, gate_refuses_below_minimum_and_logs_it) {
  pixmerel::testing::LocalHttpServer server(tmp / "server");
  server.route("/m.json", {200, R"({"version": "2026.05.01", "archive_url": "https://x/r.zip",
                                    "archive_sha256": "abababababababababababababababababababababababababababababababab", "min_supported_version": "2026.05.01"})"});
  ASSERT_TRUE(server.start());
  // The raw literal ends with the opening quote of the JSON value and the last piece closes it,
  // giving {"update_manifest_url": "<server address>"}.
  write_text(config / "commercial_settings.json", R"({"update_manifest_url": ")" + server.url("/m.json") + "\"}");
  AppServices services = default_app_services();
  ASSERT_TRUE(services.check_feature);
  const FeatureAccess access = services.check_feature("Сортировка");
  EXPECT_FALSE(access.allowed);
  EXPECT_EQ(access.message,
            "Текущая версия программы больше не поддерживается. Нужно обновить приложение минимум до 2026.05.01.");
  // A separate store reads the file back, so the event must have reached the disk and not just the
  // memory of the services.
  const auto events = audit::AuditEventStore(config / "audit_events.jsonl").recent();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].status, "minimum_version_blocked");

  // An unwritable log does not turn the refusal into a crash or an allowance.
  fs::remove(config / "audit_events.jsonl");
  // A directory at the log's path makes opening it as a file fail whatever the user's rights are.
  // The file has to be removed first, as a directory cannot be created over it.
  fs::create_directories(config / "audit_events.jsonl");
  EXPECT_FALSE(services.check_feature("Контрольные листы").allowed);
  EXPECT_EQ(server.requests().size(), 1u);  // one check per run
}

// Starts with no settings file at all: the mode is allowed, and a settings file has appeared by
// the end of the check.
TEST_F(UpdateWiring, default_configuration_allows_every_mode) {
  AppServices services = default_app_services();
  EXPECT_TRUE(services.check_feature("Сортировка").allowed);
  EXPECT_TRUE(fs::exists(config / "commercial_settings.json"));
  EXPECT_FALSE(services.take_update_result());
}

TEST_F(UpdateWiring, applied_update_is_shown_once_confirmed_and_logged) {
  const std::string record = "status=applied\npackage=release-2026.05.01\nbackup=/b\nrollback_script=/r.sh\n";
  // The record starts in the install folder, whereas the health record and audit log are expected
  // in the data folder.
  write_text(tmp / "install" / "config" / "last_update_result.txt", record);  // written by the apply script
  AppServices services = default_app_services();
  auto prompter = std::make_shared<RecordingPrompter>();
  // Replaced before the shell is built from these services, so that the notice lands in the
  // recorder.
  services.prompter = prompter;
  {
    Shell shell(services);
    shell.show();
  }
  ASSERT_EQ(prompter->shown.size(), 1u);
  EXPECT_EQ(prompter->shown[0],
            "info|Velantrix Sorter|Обновление применено успешно.\nПакет: release-2026.05.01\nВерсия: 2026.04.17");
  EXPECT_FALSE(fs::exists(config / "last_update_result.txt"));
  EXPECT_FALSE(fs::exists(tmp / "install" / "config" / "last_update_result.txt"));
  const std::string health = read_text(config / "last_update_health.txt");
  // With a start position of 0, rfind can match only at the very beginning, so this is a "starts
  // with" test. Whatever follows these four lines in the health file is left open.
  EXPECT_EQ(health.rfind("status=confirmed\npackage=release-2026.05.01\napp_version=2026.04.17\n"
                         "release_channel=stable\n",
                         0),
            0u);
  const auto events = audit::AuditEventStore(config / "audit_events.jsonl").recent();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event_type, "update_result");
  // The comparison is exact: the backup and rollback paths of the record must not appear in the
  // event.
  EXPECT_EQ(events[0].details, (Json{{"package", "release-2026.05.01"}}));

  // The next start shows nothing.
  AppServices again = default_app_services();
  EXPECT_FALSE(again.take_update_result());
}

// The operator edits the update settings while the program runs: the next check
// goes to the new address and channel, without a restart.
TEST_F(UpdateWiring, checks_follow_the_settings_as_they_stand) {
  pixmerel::testing::LocalHttpServer server(tmp / "server");
  server.route(
      "/a.json",
      {200,
       R"({"version": "2026.05.01", "archive_url": "https://x/a.zip", "archive_sha256": "abababababababababababababababababababababababababababababababab"})"});
  server.route(
      "/b.json",
      {200,
       R"({"version": "2026.06.01", "archive_url": "https://x/b.zip", "archive_sha256": "cdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcd"})"});
  ASSERT_TRUE(server.start());
  write_text(config / "commercial_settings.json", R"({"update_manifest_url": ")" + server.url("/a.json") + "\"}");
  // This one runtime serves the whole test. Building another after the settings change would hide
  // a runtime that reads them just once.
  const updates::UpdateRuntime runtime = updates::build_update_runtime();
  EXPECT_EQ(runtime.view_service->check_for_updates().latest_version, "2026.05.01");

  write_text(config / "commercial_settings.json",
             R"({"update_manifest_url": ")" + server.url("/b.json") + R"(", "release_channel": "beta"})");
  // Viewing the state sends no request of its own; the exact request list below would show an
  // extra entry.
  EXPECT_EQ(runtime.view_service->current_update_view().status_label, "Проверка не выполнена");  // nothing for beta yet
  const updates::UpdateViewData view = runtime.view_service->check_for_updates();
  EXPECT_EQ(view.latest_version, "2026.06.01");
  EXPECT_EQ(view.release_channel, "beta");
  EXPECT_EQ(server.requests(), (std::vector<std::string>{"GET /a.json", "GET /b.json"}));

  // The results stay cached per version and channel: the gate takes the stable one.
  EXPECT_TRUE(runtime.version_gate->check("Сортировка").allowed);
  // Still two after the gate's check: it reuses the answer from /a.json, which sets no minimum
  // version and so allows the mode.
  EXPECT_EQ(server.requests().size(), 2u);
}

}  // namespace
}  // namespace pixmerel::app
