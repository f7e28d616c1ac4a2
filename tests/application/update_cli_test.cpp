#include <gtest/gtest.h>

#include <QProcess>

#include "common/json.h"
#include "common/json_file.h"
#include "support/temp_dir.h"
#include "support/update_test_server.h"

namespace pixmerel::updates {
namespace {

using pixmerel::testing::binary_dir;
using pixmerel::testing::LocalHttpServer;
using pixmerel::testing::TempDir;
using pixmerel::testing::write_text;

struct CliRun {
  int exit_code = -1;
  std::string out;
};

CliRun run_cli(const QStringList& args) {
  QProcess p;
  p.start(QString::fromStdString(path_to_utf8(binary_dir() / "pixmerel-cli")), args);
  CliRun r;
  if (!p.waitForStarted(5000) || !p.waitForFinished(20000)) return r;
  r.exit_code = p.exitCode();
  r.out = p.readAllStandardOutput().toStdString();
  return r;
}

TEST(UpdateCheckCommand, prints_the_check_result_as_json) {
  TempDir tmp;
  LocalHttpServer server(tmp / "server");
  server.route("/m.json", {200, R"({"version": "2026.05.01", "archive_url": "https://x/release.zip",
      "archive_sha256": "ab", "min_supported_version": "2026.05.01", "channel": "beta"})"});
  ASSERT_TRUE(server.start());
  const auto data = tmp / "data";
  write_text(data / "config" / "commercial_settings.json",
             R"({"update_manifest_url": ")" + server.url("/m.json") + R"(", "release_channel": "beta"})");
  const CliRun r = run_cli({"--data-dir", QString::fromStdString(path_to_utf8(data)), "update", "check", "--force"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  const Json j = Json::parse(r.out);
  EXPECT_EQ(j["checked"], true);
  EXPECT_EQ(j["update_available"], true);
  EXPECT_EQ(j["latest_version"], "2026.05.01");
  EXPECT_EQ(j["channel"], "beta");
  EXPECT_EQ(j["minimum_version_blocked"], true);

  EXPECT_EQ(run_cli({"--data-dir", QString::fromStdString(path_to_utf8(data)), "update", "check", "--bogus"}).exit_code,
            2);
}

TEST(DiagnosticsCommand, writes_the_diagnostics_file) {
  TempDir tmp;
  const QString data = QString::fromStdString(path_to_utf8(tmp / "data"));
  const auto target = tmp / "out" / "pixmerel_diagnostics.json";
  const CliRun r = run_cli({"--data-dir", data, "diagnostics", QString::fromStdString(path_to_utf8(target))});
  ASSERT_EQ(r.exit_code, 0);
  const Json j = read_json_file(target);
  EXPECT_EQ(j["schema_version"], 1);
  EXPECT_EQ(j["last_calculated_order"], (Json{{"present", false}}));
  EXPECT_EQ(run_cli({"--data-dir", data, "diagnostics"}).exit_code, 2);
  EXPECT_EQ(run_cli({"--data-dir", data, "diagnostics", " "}).exit_code, 2);
}

}  // namespace
}  // namespace pixmerel::updates
