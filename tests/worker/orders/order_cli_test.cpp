// pixmerel-cli order, run as the operator would.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/json_file.h"
#include "support/orders_fixtures.h"
#include "support/temp_dir.h"

namespace pixmerel {
namespace {

namespace fs = std::filesystem;
using testing::run_command;
using testing::TempDir;
using testing::write_text;

std::string cli(const TempDir& tmp) {
  return "'" + (testing::binary_dir() / "pixmerel-cli").string() + "' --data-dir '" + (tmp / "data").string() + "'";
}

std::string q(const fs::path& p) { return "'" + p.string() + "'"; }

TEST(OrderCli, bad_arguments_print_usage) {
  TempDir tmp;
  struct Case {
    std::string args;
  } cases[] = {
      {""}, {"--sheets " + q(tmp / "a.jpg")}, {"--source x --out y"}, {"--sheets a --source b --out c --bogus"}};
  for (const Case& c : cases) {
    const auto r = run_command(cli(tmp) + " order " + c.args);
    EXPECT_EQ(r.exit_code, 2) << c.args << "\n" << r.output;
    EXPECT_NE(r.output.find("usage: pixmerel-cli"), std::string::npos) << c.args;
  }
  const auto missing = run_command(cli(tmp) + " order --sheets " + q(tmp / "none.jpg") + " --source " + q(tmp.path()) +
                                   " --out " + q(tmp / "out"));
  EXPECT_EQ(missing.exit_code, 2);
  EXPECT_NE(missing.output.find("sheet not found"), std::string::npos) << missing.output;
}

TEST(OrderCli, unrecognised_sheet_refuses_unless_accepted) {
  TempDir tmp;
  write_text(tmp / "sheets" / "scan_1.jpg", "not an image");
  write_text(tmp / "src" / "G" / "C" / "IMG_1.jpg", "photo");
  const std::string base =
      cli(tmp) + " order --sheets " + q(tmp / "sheets") + " --source " + q(tmp / "src") + " --out " + q(tmp / "out");
  const auto refused = run_command(base);
  EXPECT_EQ(refused.exit_code, 3) << refused.output;
  EXPECT_NE(refused.output.find("page 1: scan_1.jpg: image could not be read"), std::string::npos) << refused.output;
  EXPECT_NE(refused.output.find("refused"), std::string::npos);
  EXPECT_FALSE(fs::exists(tmp / "out"));

  const auto accepted = run_command(base + " --accept-doubtful --report-only");
  EXPECT_EQ(accepted.exit_code, 0) << accepted.output;
  EXPECT_NE(accepted.output.find("total: 0"), std::string::npos) << accepted.output;
  EXPECT_TRUE(fs::is_regular_file(tmp / "out" / "report.pdf"));
}

}  // namespace
}  // namespace pixmerel
