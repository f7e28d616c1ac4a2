// pixmerel-cli bundle validate / export on an order written by the artefact export.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>

#include "application/services/order_artifact_service.h"
#include "common/json_file.h"
#include "support/order_records_fixtures.h"
#include "support/temp_dir.h"

namespace pixmerel::application {
namespace {

using testing::TempDir;

// Result of one run; exit_code stays -1 unless the program ended normally.
struct CliRun {
  int exit_code = -1;
  std::string out;
};

// Runs the command line program through the shell and collects its standard output; error output
// is dropped so that out can be compared exactly. args goes into the command unchanged, so callers
// quote paths themselves.
CliRun run_cli(const std::string& args) {
  const std::string cmd = "'" + (testing::binary_dir() / "pixmerel-cli").string() + "' " + args + " 2>/dev/null";
  CliRun r;
  // The deleter closes the pipe if collecting the output throws.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(cmd.c_str(), "r"), pclose);
  std::array<char, 4096> buf{};
  std::size_t n = 0;
  while ((n = std::fread(buf.data(), 1, buf.size(), pipe.get())) > 0) r.out.append(buf.data(), n);
  // release() gives up ownership first, so the pipe is closed once and its status can be read
  // here.
  const int status = pclose(pipe.release());
  // pclose returns a wait status, not the exit code: on Linux exit code 1 arrives as 256 and
  // WEXITSTATUS turns it back into 1. A run ended by a signal gives -1.
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

std::string shell_quoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }
// The explicit path picks the overload above; passing the string on would call this function again
// without end.
std::string shell_quoted(const std::string& p) { return shell_quoted(std::filesystem::path(p)); }

// Exit codes tell the outcomes apart: 0 for success, 1 for an invalid or unavailable order, 2 for
// a wrong call.
TEST(BundleCli, validate_and_export_a_written_order) {
  TempDir dir;
  const auto out = dir / "out";
  testing::write_text(out / "report.pdf", "%PDF report");
  OrderArtifactService artifacts([] { return std::optional(testing::example_price_snapshot()); }, nullptr, nullptr,
                                 std::make_shared<persistence::CalculatedOrderStore>(dir / "c" / "last.json"),
                                 std::make_shared<persistence::CalculatedOrderHistoryStore>(dir / "c" / "h.json"),
                                 std::make_shared<persistence::ReportArtifactStore>(dir / "c" / "r.txt"));
  PipelineResult pipeline;
  pipeline.summary = testing::example_summary();
  const auto paths = artifacts.export_order_artifacts(path_to_utf8(out), testing::example_settings(), pipeline,
                                                      testing::example_items(), path_to_utf8(out / "report.pdf"));
  // Ends with a space so that the subcommand can follow directly.
  const std::string data = "--data-dir " + shell_quoted(dir / "data") + " ";

  auto r = run_cli(data + "bundle validate " + shell_quoted(paths.saved_order_bundle_path));
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "valid\n");

  // The folder "copy" does not exist yet, so the export has to create it.
  const auto exported = dir / "copy" / "bundle.json";
  r = run_cli(data + "bundle export " + shell_quoted(paths.calculated_order_path) + " " + shell_quoted(exported));
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, exported.string() + "\n");
  EXPECT_EQ(run_cli(data + "bundle validate " + shell_quoted(exported)).exit_code, 0);

  // Same length as before, 11 bytes, so only the hash can reveal the change.
  testing::write_text(out / "report.pdf", "%PDF repor7");
  r = run_cli(data + "bundle validate " + shell_quoted(paths.saved_order_bundle_path));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "bundle_report_fingerprint_mismatch\n");
  r = run_cli(data + "bundle validate --json " + shell_quoted(dir / "none.json"));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(Json::parse(r.out), Json::parse(R"({"valid": false, "issues": ["bundle_unavailable"]})"));
  EXPECT_EQ(run_cli(data + "bundle export " + shell_quoted(dir / "none.json") + " " + shell_quoted(exported)).exit_code,
            1);
  EXPECT_EQ(run_cli(data + "bundle export onlyone").exit_code, 2);
}

}  // namespace
}  // namespace pixmerel::application
