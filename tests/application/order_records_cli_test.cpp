// pixmerel-cli order writes the three order records beside the report, remembers
// them in the configuration folder, and bundle validate accepts what it wrote.
#include <gtest/gtest.h>

#include <filesystem>
#include <opencv2/imgcodecs.hpp>

#include "common/json_file.h"
#include "support/orders_fixtures.h"
#include "support/sheet_fixtures.h"
#include "support/temp_dir.h"

namespace pixmerel::application {
namespace {

namespace fs = std::filesystem;
using testing::run_command;
using testing::TempDir;

// Single quotes keep spaces and Cyrillic names in one shell argument; the path must not contain a
// single quote itself.
std::string q(const fs::path& p) { return "'" + p.string() + "'"; }

TEST(OrderRecordsCli, order_command_writes_and_reports_the_records) {
  testing::ensure_gui_application();
  TempDir tmp;
  // Both commands below share this prefix, so the stores they use stay under tmp.
  const std::string cli = q(testing::binary_dir() / "pixmerel-cli") + " --data-dir " + q(tmp / "data");
  const fs::path child = tmp / "src" / "Звёздочки" / "Иванов";
  fs::create_directories(child);
  // The frame number also sets one colour channel, which makes each of the six pictures different.
  for (int frame = 101; frame <= 106; ++frame) {
    cv::imwrite((child / ("IMG_" + std::to_string(frame) + ".jpg")).string(),
                cv::Mat(60, 40, CV_8UC3, cv::Scalar(frame, 120, 200)));
  }
  testing::SheetOrderSpec table_spec;
  table_spec.start_frame = 101;
  cv::Mat page = testing::draw_sheet_page({table_spec});
  // Each triple is row, column and copies. Frames count up from 101 along the row, so column 0 is
  // frame 101 with two copies and column 2 is frame 103 with one.
  testing::shade_marks(page, testing::half_table_layout(), {{0, 0, 2}, {0, 2, 1}});
  fs::create_directories(tmp / "sheets");
  ASSERT_TRUE(cv::imwrite((tmp / "sheets" / "scan_1.jpg").string(), page));

  const auto r = run_command(cli + " order --sheets " + q(tmp / "sheets") + " --source " + q(tmp / "src") + " --out " +
                             q(tmp / "out") + " --report-only --accept-doubtful");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const fs::path out = tmp / "out";
  for (const char* line : {"pricing_snapshot: ", "calculated_order: ", "saved_order_bundle: "}) {
    SCOPED_TRACE(line);
    // Appending an empty component gives the folder a trailing separator, so the label must be
    // followed by a path inside out and not by a folder whose name merely begins the same way.
    EXPECT_NE(r.output.find(line + (out / "").string()), std::string::npos) << r.output;
  }
  const Json last = read_json_file(tmp / "data" / "config" / "last_calculated_order.json");
  EXPECT_EQ(last["calculated_order_path"], path_to_utf8(out / "calculated_order.json"));
  EXPECT_EQ(last["saved_order_bundle_path"], path_to_utf8(out / "saved_order_bundle.json"));
  EXPECT_TRUE(fs::is_regular_file(tmp / "data" / "config" / "last_report_artifacts.txt"));
  const Json co = read_json_file(out / "calculated_order.json");
  // Six photos exist, but only the two shaded cells become lines.
  EXPECT_EQ(co["line_count"], 2) << r.output;
  EXPECT_EQ(co["lines"][0]["copies"], 2);
  EXPECT_EQ(co["lines"][0]["frame_number"], 101);
  EXPECT_EQ(co["lines"][1]["frame_number"], 103);

  const auto v = run_command(cli + " bundle validate " + q(out / "saved_order_bundle.json"));
  EXPECT_EQ(v.exit_code, 0) << v.output;
  // The text is compared exactly, so an extra warning line would fail even with exit code 0.
  EXPECT_EQ(v.output, "valid\n");
}

}  // namespace
}  // namespace pixmerel::application
