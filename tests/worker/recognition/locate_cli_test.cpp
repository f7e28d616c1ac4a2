/*
 * Runs the command-line program's locate command in a process of its own and checks its exit code,
 * its JSON and the image it writes. Each test prepares its files in a temporary directory, passes
 * their quoted paths to run_cli and parses the captured output. The tests expect exit code 0 for a
 * table found, 1 for bad input and 3 for a readable page without a table.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>

#include "common/json_file.h"
#include "support/recognition_pages.h"
#include "support/temp_dir.h"

namespace pixmerel {
namespace {

struct RunResult {
  int code = -1;
  std::string out;
};

// `args` goes into the shell command as it is, so paths in it must first pass through q. Each run
// overwrites the same output file, which is read back before returning.
RunResult run_cli(const testing::TempDir& dir, const std::string& args) {
  const auto out_file = dir / "cli_stdout.txt";
  const std::string cmd = "QT_QPA_PLATFORM=offscreen '" + path_to_utf8(testing::binary_dir() / "pixmerel-cli") +
                          "' --data-dir '" + path_to_utf8(dir / "data") + "' " + args + " > '" +
                          path_to_utf8(out_file) + "' 2>/dev/null";
  const int status = std::system(cmd.c_str());
  RunResult r;
  // std::system returns a wait status, not the exit code itself, so it is unpacked here; anything
  // but a normal exit becomes -1.
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = testing::read_text(out_file);
  return r;
}

std::string q(const std::filesystem::path& p) { return "'" + path_to_utf8(p) + "'"; }

TEST(LocateCli, finds_the_table_and_writes_the_normalised_image) {
  testing::TempDir dir;
  const auto half = testing::draw_test_half();
  cv::Mat turned;
  // The turn is undone by --rotate 90, so the corners can be checked in the upright page's
  // coordinates.
  cv::rotate(half.image, turned, cv::ROTATE_90_COUNTERCLOCKWISE);
  ASSERT_TRUE(cv::imwrite(path_to_utf8(dir / "scan.jpg"), turned));
  testing::write_text(dir / "template.json", R"({"normalized_width": 600, "normalized_height": 300})");

  const RunResult r = run_cli(dir, "locate " + q(dir / "scan.jpg") + " --rotate 90 --template " +
                                       q(dir / "template.json") + " --out " + q(dir / "table.png"));
  ASSERT_EQ(r.code, 0) << r.out;
  const Json j = Json::parse(r.out);
  EXPECT_EQ(j["method"], "markers");
  EXPECT_EQ(j["image"], Json::array({1240, 3508}));
  EXPECT_EQ(j["sheet"]["method"], "disabled");
  ASSERT_EQ(j["corners"].size(), 4u);
  // The expected x is 30 + 35.4 = 65.4, give or take 2 pixels.
  EXPECT_NEAR(j["corners"][0][0].get<double>(), 30 + 0.06 * 590, 2.0);
  const cv::Mat table = cv::imread(path_to_utf8(dir / "table.png"));
  EXPECT_EQ(table.size(), cv::Size(600, 300));
}

TEST(LocateCli, reports_bad_input_and_blank_pages) {
  testing::TempDir dir;
  testing::write_text(dir / "notes.jpg", "not an image");
  EXPECT_EQ(run_cli(dir, "locate " + q(dir / "notes.jpg")).code, 1);
  EXPECT_EQ(run_cli(dir, "locate").code, 1);
  ASSERT_TRUE(cv::imwrite(path_to_utf8(dir / "blank.png"), cv::Mat(400, 300, CV_8UC3, cv::Scalar(255, 255, 255))));
  const RunResult blank = run_cli(dir, "locate " + q(dir / "blank.png"));
  EXPECT_EQ(blank.code, 3);
  EXPECT_EQ(Json::parse(blank.out)["method"], "none");
  testing::write_text(dir / "bad.json", R"({"scan": {"detect_blur_ksize": 4}})");
  // The same page gave 3 without a template, so a 1 here comes from the even blur size being
  // refused.
  EXPECT_EQ(run_cli(dir, "locate " + q(dir / "blank.png") + " --template " + q(dir / "bad.json")).code, 1);
}

// --rectify switches the step on and keeps the template's other rectification settings.
TEST(LocateCli, rectify_keeps_the_template_rectification_settings) {
  testing::TempDir dir;
  cv::Mat photo(1200, 900, CV_8UC3, cv::Scalar(60, 60, 60));
  cv::rectangle(photo, cv::Rect(100, 80, 700, 990), cv::Scalar(250, 250, 250), cv::FILLED);
  ASSERT_TRUE(cv::imwrite(path_to_utf8(dir / "photo.png"), photo));
  const RunResult used = run_cli(dir, "locate " + q(dir / "photo.png") + " --rectify");
  EXPECT_EQ(Json::parse(used.out)["sheet"]["method"], "boundary_mesh") << used.out;
  // With "enabled" false but the flag given, the step must run, and the 1.5 must still apply. Were
  // the template's settings dropped, the result would be "boundary_mesh" as above.
  testing::write_text(dir / "strict.json", R"({"sheet_dewarp": {"enabled": false, "min_confidence": 1.5}})");
  const RunResult strict =
      run_cli(dir, "locate " + q(dir / "photo.png") + " --rectify --template " + q(dir / "strict.json"));
  EXPECT_EQ(Json::parse(strict.out)["sheet"]["method"], "rejected") << strict.out;
}

}  // namespace
}  // namespace pixmerel
