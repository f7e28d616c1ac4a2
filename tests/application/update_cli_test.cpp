/*
 * Runs the built pixmerel-cli as a child process and judges it from outside, by its exit code, its
 * standard output and the files it leaves. The tests share no state: they work in temporary
 * directories of their own and pass a data directory under them on the command line. For update
 * checks a local HTTP server is started first, its URL then goes into commercial_settings.json
 * under that data directory, and only then does the command run. The expected codes are 0 for
 * success, 1 for an operation that failed and 2 for wrong arguments.
 */
#include <gtest/gtest.h>

#include <QProcess>
#include <filesystem>

#include "common/json.h"
#include "common/json_file.h"
#include "infrastructure/packaging/update_installer.h"
#include "support/temp_dir.h"
#include "support/update_test_server.h"

namespace pixmerel::updates {
namespace {

using pixmerel::testing::binary_dir;
using pixmerel::testing::LocalHttpServer;
using pixmerel::testing::TempDir;
using pixmerel::testing::write_text;
namespace fs = std::filesystem;

// An exit_code of -1 with empty out means the program did not start or did not finish in time.
struct CliRun {
  int exit_code = -1;
  std::string out;
};

CliRun run_cli(const QStringList& args) {
  QProcess p;
  p.start(QString::fromStdString(path_to_utf8(binary_dir() / "pixmerel-cli")), args);
  CliRun r;
  // Up to 5 s to start and 20 s to finish; a run that hangs comes back as -1, which matches none
  // of the expected codes.
  if (!p.waitForStarted(5000) || !p.waitForFinished(20000)) return r;
  r.exit_code = p.exitCode();
  // Standard error is a separate channel in QProcess and is left out, so the tests can parse out
  // as pure JSON.
  r.out = p.readAllStandardOutput().toStdString();
  return r;
}

TEST(UpdateCheckCommand, prints_the_check_result_as_json) {
  TempDir tmp;
  LocalHttpServer server(tmp / "server");
  // The offered version is also the minimum supported one, so a running 2026.04.17 is both out of
  // date and blocked.
  server.route("/m.json", {200, R"({"version": "2026.05.01", "archive_url": "https://x/release.zip",
      "archive_sha256": "abababababababababababababababababababababababababababababababab", "min_supported_version": "2026.05.01", "channel": "beta"})"});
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

  // An unknown option is a usage error, 2, which callers can tell from the 1 of a failed check.
  EXPECT_EQ(run_cli({"--data-dir", QString::fromStdString(path_to_utf8(data)), "update", "check", "--bogus"}).exit_code,
            2);
}

// A failed check names its reason and fails the command; a release candidate of
// the running release is no update.
TEST(UpdateCheckCommand, failed_checks_exit_non_zero_with_the_reason) {
  TempDir tmp;
  LocalHttpServer server(tmp / "server");
  // 60,000 characters in all, far smaller than the 5 MiB body below, so this case meets the depth
  // limit and not the size limit.
  const std::string deep = std::string(30000, '[') + std::string(30000, ']');
  server.route("/500.json", {500, "oops", "text/plain"});
  server.route("/404.json", {404, "{}"});
  server.route("/bad.json", {200, "{not json"});
  server.route("/deep.json", {200, R"({"version": "2026.05.01", "x": )" + deep + "}"});
  // A well-formed JSON string of 5,242,882 bytes with its quotes, so its syntax cannot be what
  // stops it.
  server.route("/big.json", {200, "\"" + std::string(5 * 1024 * 1024, 'a') + "\""});
  // Valid JSON with a version but no archive URL or digest: it parses and is then refused as a
  // manifest.
  server.route("/incomplete.json", {200, R"({"version": "2026.05.01"})"});
  // This manifest has the fields the previous one lacks, so the version comparison alone decides
  // that there is no update.
  server.route("/rc.json", {200, R"({"version": "2026.04.17-rc1", "archive_url": "https://x/r.zip",
      "archive_sha256": "abababababababababababababababababababababababababababababababab"})"});
  ASSERT_TRUE(server.start());
  struct Case {
    std::string path;
    std::string reason;  // empty: the check succeeds
  };
  const Case cases[] = {{"/500.json", "http_500"},
                        {"/404.json", "http_404"},
                        {"/bad.json", "invalid_backend_json"},
                        {"/deep.json", "json_too_deep"},
                        {"/big.json", "response_too_large"},
                        {"/incomplete.json", "manifest_invalid"},
                        {"/rc.json", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // The index comes from the element's address, which works only because c is a reference into
    // cases. Each case gets its own directory, data0 to data6, so nothing stored by one check can
    // affect the next.
    const auto data = tmp / ("data" + std::to_string(&c - cases));
    write_text(data / "config" / "commercial_settings.json",
               R"({"update_manifest_url": ")" + server.url(c.path) + R"("})");
    const CliRun r = run_cli({"--data-dir", QString::fromStdString(path_to_utf8(data)), "update", "check"});
    // Failed checks must print JSON too, since the reason is read from it.
    const Json j = Json::parse(r.out);
    if (c.reason.empty()) {
      EXPECT_EQ(r.exit_code, 0) << r.out;
      EXPECT_EQ(j["checked"], true);
      EXPECT_EQ(j["update_available"], false) << "2026.04.17-rc1 comes before 2026.04.17";
    } else {
      EXPECT_EQ(r.exit_code, 1) << r.out;
      EXPECT_EQ(j["checked"], false);
      EXPECT_EQ(j["error"], c.reason);
    }
  }
  // The default configuration: the backend is off.
  const CliRun off = run_cli({"--data-dir", QString::fromStdString(path_to_utf8(tmp / "off")), "update", "check"});
  // No settings were written for this directory. A disabled backend counts as a failed check, not
  // as "no update".
  EXPECT_EQ(off.exit_code, 1);
  EXPECT_EQ(Json::parse(off.out)["error"], "backend_disabled");
}

TEST(DiagnosticsCommand, writes_the_diagnostics_file) {
  TempDir tmp;
  const QString data = QString::fromStdString(path_to_utf8(tmp / "data"));
  const auto target = tmp / "out" / "pixmerel_diagnostics.json";
  std::filesystem::create_directories(target.parent_path());
  const CliRun r = run_cli({"--data-dir", data, "diagnostics", QString::fromStdString(path_to_utf8(target))});
  ASSERT_EQ(r.exit_code, 0);
  const Json j = read_json_file(target);
  EXPECT_EQ(j["schema_version"], 1);
  // The data directory is new, so there is no calculated order to describe, and the file says so
  // explicitly.
  EXPECT_EQ(j["last_calculated_order"], (Json{{"present", false}}));
  // A missing path and a blank one are both refused as usage errors.
  EXPECT_EQ(run_cli({"--data-dir", data, "diagnostics"}).exit_code, 2);
  EXPECT_EQ(run_cli({"--data-dir", data, "diagnostics", " "}).exit_code, 2);
}

// Offline installation: the wizard's verify, unpack, prepare and apply steps on a
// local archive, applied at once; a wrong digest installs nothing.
TEST(UpdateInstallCommand, installs_a_local_archive_or_says_why_not) {
  TempDir tmp;
  const fs::path pkg = tmp / "pkg";
  write_text(pkg / DEFAULT_EXECUTABLE_NAME, "#!/bin/sh\necho started > started.txt\n");
  write_text(pkg / "version.txt", "new");
  QProcess zip;
  // Zipping "." from inside the package puts its files at the archive root, with no pkg folder
  // above them. The archive itself is written outside that folder, so it cannot include itself.
  zip.setWorkingDirectory(QString::fromStdString(path_to_utf8(pkg)));
  zip.start("zip", {"-q", "-r", QString::fromStdString(path_to_utf8(tmp / "release-2026.05.01.zip")), "."});
  ASSERT_TRUE(zip.waitForFinished(20000) && zip.exitCode() == 0);
  const fs::path archive = tmp / "release-2026.05.01.zip";
  const std::string sha = file_sha256(archive).value_or("");
  const fs::path install = tmp / "app";
  write_text(install / DEFAULT_EXECUTABLE_NAME, "old");
  write_text(install / "version.txt", "old");
  // The archive has no notes.txt, so this file shows what happens to files the release does not
  // know.
  write_text(install / "notes.txt", "the user's");
  const QString data = QString::fromStdString(path_to_utf8(tmp / "data"));
  const auto cli = [&](const QStringList& extra) {
    return run_cli(QStringList{"--data-dir", data, "update", "install"} + extra);
  };
  const QString a = QString::fromStdString(path_to_utf8(archive));
  const QString dir = QString::fromStdString(path_to_utf8(install));
  EXPECT_EQ(cli({a, "--dir", dir}).exit_code, 2);  // no digest
  // A malformed digest is a usage error, 2; the 64-digit one below is well formed but wrong, so it
  // fails at verification with 1.
  EXPECT_EQ(cli({a, "--sha256", "abc", "--dir", dir}).exit_code, 2);
  EXPECT_EQ(cli({a, "--sha256", QString(64, 'a'), "--dir", dir}).exit_code, 1);  // sha256_mismatch
  // Checked after all three refusals and before the good run, so it covers each of them.
  EXPECT_EQ(pixmerel::testing::read_text(install / "version.txt"), "old");

  const CliRun ok = cli({a, "--sha256", QString::fromStdString(sha), "--dir", dir});
  ASSERT_EQ(ok.exit_code, 0) << ok.out;
  // The reported name is the archive's file name without .zip; version.txt inside says only "new".
  EXPECT_NE(ok.out.find("installed: release-2026.05.01"), std::string::npos) << ok.out;
  EXPECT_EQ(pixmerel::testing::read_text(install / "version.txt"), "new");
  EXPECT_EQ(pixmerel::testing::read_text(install / "notes.txt"), "the user's");
  // The previous installation is kept beside the new one, under the folder's name with _backup
  // added.
  EXPECT_TRUE(fs::exists(tmp / "app_backup" / "version.txt"));
}

}  // namespace
}  // namespace pixmerel::updates
