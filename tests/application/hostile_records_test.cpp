// Faulty and hostile states of the order records, profiles and program files:
// no false "valid", no silent success, nothing of ours overwritten.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <opencv2/imgcodecs.hpp>

#include "application/services/calculated_order_service.h"
#include "application/services/order_artifact_service.h"
#include "common/json_file.h"
#include "infrastructure/runtime/folder_lock.h"
#include "support/order_records_fixtures.h"
#include "support/orders_fixtures.h"
#include "support/profile_sandbox.h"
#include "support/sheet_fixtures.h"
#include "support/small_disk.h"
#include "support/temp_dir.h"

namespace pixmerel::application {
namespace {

namespace fs = std::filesystem;
using testing::run_command;
using testing::TempDir;

// Single quotes keep a path with spaces or Cyrillic letters one word for the shell that
// run_command's callers write for. The path must not contain a single quote itself.
std::string q(const fs::path& p) { return "'" + p.string() + "'"; }

// An order written by the artefact export into dir/out, its report beside it.
struct WrittenOrder {
  // The price provider hands out the same example snapshot on every call, so no profile is needed.
  // The three stores write below dir/c, apart from out, so a test may delete files in out or mount
  // a disk over it without touching them.
  explicit WrittenOrder(const fs::path& dir)
      : artifacts([] { return std::optional(testing::example_price_snapshot()); }, nullptr, nullptr,
                  std::make_shared<persistence::CalculatedOrderStore>(dir / "c" / "last.json"),
                  std::make_shared<persistence::CalculatedOrderHistoryStore>(dir / "c" / "h.json"),
                  std::make_shared<persistence::ReportArtifactStore>(dir / "c" / "r.txt")),
        out(dir / "out") {}

  // Returns the paths the export reports. Callers read the bundle and order locations from there
  // and do not build the names themselves; a failure shows up as an empty path plus text in error.
  OrderArtifactPaths write() {
    // The report has to exist before the export, which is handed its path as the report belonging
    // to this order.
    testing::write_text(out / "report.pdf", "%PDF report");
    PipelineResult pipeline;
    pipeline.summary = testing::example_summary();
    return artifacts.export_order_artifacts(path_to_utf8(out), testing::example_settings(), pipeline,
                                            testing::example_items(), path_to_utf8(out / "report.pdf"));
  }

  OrderArtifactService artifacts;
  fs::path out;
};

// Gives the start of a shell command; callers append the subcommand and its arguments. With
// --data-dir inside the test's temporary folder, a run works on its own program data and not on
// that of the user.
std::string cli(const fs::path& data) { return q(testing::binary_dir() / "pixmerel-cli") + " --data-dir " + q(data); }

// A bundle that records broken files is not valid, even when it agrees with them;
// a sound one is valid from any working folder.
TEST(HostileRecords, regression_bundle_validate_reports_the_rebuilt_issues_from_anywhere) {
  TempDir dir;
  WrittenOrder order(dir.path());
  const OrderArtifactPaths paths = order.write();
  ASSERT_FALSE(paths.saved_order_bundle_path.empty()) << paths.error;
  // The commands below start in other folders, so a relative path here would point somewhere else.
  EXPECT_TRUE(fs::path(paths.calculated_order_path).is_absolute());

  // Starting in / shows that nothing depends on the folder the bundle was written from. As stderr
  // is merged into the output, the exact match with "valid" also rules out any extra warning.
  const auto from_root =
      run_command("cd / && " + cli(dir / "data") + " bundle validate " + q(paths.saved_order_bundle_path) + " 2>&1");
  EXPECT_EQ(from_root.exit_code, 0) << from_root.output;
  EXPECT_EQ(from_root.output, "valid\n");

  // Two recorded files go, but the calculated order stays, since the next export rebuilds a bundle
  // from it.
  fs::remove(order.out / "report.pdf");
  fs::remove(paths.pricing_snapshot_path);
  const fs::path exported = dir / "again" / "bundle.json";
  // The export succeeds with exit code 0 although the files are gone: it describes the state it
  // finds, and the verdict is the "valid" key inside the new bundle.
  const auto e =
      run_command(cli(dir / "data") + " bundle export " + q(paths.calculated_order_path) + " " + q(exported) + " 2>&1");
  ASSERT_EQ(e.exit_code, 0) << e.output;
  EXPECT_EQ(read_json_file(exported)["valid"], false);
  // This bundle was made after the files vanished, so it and the disk agree. Comparing the two
  // would find no difference; validation has to fail on the recorded issue itself and name it.
  const auto v = run_command(cli(dir / "data") + " bundle validate " + q(exported) + " 2>&1");
  EXPECT_EQ(v.exit_code, 1) << v.output;
  EXPECT_NE(v.output.find("pricing_snapshot_unavailable"), std::string::npos) << v.output;
}

// Bundles of older versions hold paths relative to where their run started;
// they are found beside the bundle.
TEST(HostileRecords, regression_relative_paths_of_older_bundles_resolve_beside_the_bundle) {
  TempDir dir;
  WrittenOrder order(dir.path());
  const OrderArtifactPaths paths = order.write();
  const std::string bundle_path = paths.saved_order_bundle_path;
  Json bundle = read_json_file(bundle_path);
  // Each absolute path becomes "out/" plus its file name, which is right when seen from dir. The
  // check further down runs in /, where no such path leads to these files, so they can be found
  // only by looking next to the bundle.
  for (const char* key : {"calculated_order", "report", "pricing_snapshot", "saved_order_bundle"}) {
    const fs::path p = bundle["paths"][key].get<std::string>();
    bundle["paths"][key] = path_to_utf8(fs::path("out") / p.filename());  // as run from dir
  }
  // Settle the self digest as the writer does.
  bundle["artifacts"]["saved_order_bundle"] = Json{{"exists", false}, {"size_bytes", 0}, {"sha256", ""}};
  // The bundle stores its own size and digest, so filling them in changes the file they describe:
  // the size grows from one digit to several and the digest from empty to full length. Each pass
  // writes, measures and stores again, which lets the size come to rest.
  for (int i = 0; i < 4; ++i) {
    write_json_file_atomic(bundle_path, bundle, 2);
    const FileFingerprint f = bundle_self_fingerprint(bundle_path, bundle);
    bundle["artifacts"]["saved_order_bundle"] =
        Json{{"exists", f.exists}, {"size_bytes", f.size_bytes}, {"sha256", f.sha256}};
  }
  // The last pass changed the bundle in memory after its write, so one more write is needed to get
  // that fingerprint onto the disk.
  write_json_file_atomic(bundle_path, bundle, 2);
  const auto v = run_command("cd / && " + cli(dir / "data") + " bundle validate " + q(bundle_path) + " 2>&1");
  EXPECT_EQ(v.exit_code, 0) << v.output;
  EXPECT_EQ(v.output, "valid\n");
}

// The records that cannot be written are named, with the system's reason.
TEST(HostileRecords, regression_records_on_a_full_disk_are_reported) {
  TempDir dir;
  WrittenOrder order(dir.path());
  testing::write_text(order.out / "report.pdf", "%PDF report");
  // Mounting over out hides whatever the folder held before, including the report written just
  // above.
  testing::SmallDisk disk(order.out, "256k");
  if (!disk.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
  // Written again because the mount hid the first copy, and before fill(), while the small disk
  // still has room. The report is therefore in place and the failure comes from the records alone.
  testing::write_text(order.out / "report.pdf", "%PDF report");
  disk.fill();
  PipelineResult pipeline;
  pipeline.summary = testing::example_summary();
  const OrderArtifactPaths paths =
      order.artifacts.export_order_artifacts(path_to_utf8(order.out), testing::example_settings(), pipeline,
                                             testing::example_items(), path_to_utf8(order.out / "report.pdf"));
  // An empty path is how the caller learns that the record was not written. The error must carry
  // both the system's reason and the file's name, as either one alone would not tell the user what
  // to mend.
  EXPECT_TRUE(paths.calculated_order_path.empty());
  EXPECT_NE(paths.error.find("No space left on device"), std::string::npos) << paths.error;
  EXPECT_NE(paths.error.find("order_pricing_snapshot.json"), std::string::npos) << paths.error;
}

// A sheet and a source tree for the order command.
struct OrderJob {
  // Builds src/Сад/Иванов with six frames and one sheet. The photos and the sheet hold plain text,
  // which is enough for runs that are meant to fail on the output folder.
  explicit OrderJob(const fs::path& dir) : root(dir) {
    testing::ensure_gui_application();
    const fs::path child = dir / "src" / "Сад" / "Иванов";
    fs::create_directories(child);
    // Each frame gets its own text, "photo 1" to "photo 6", so no two files have the same content.
    for (int frame = 1; frame <= 6; ++frame)
      testing::write_text(child / ("IMG_" + std::to_string(frame) + ".jpg"), "photo " + std::to_string(frame));
    fs::create_directories(dir / "sheets");
    testing::write_text(dir / "sheets" / "blank.png", "not an image");
  }
  // The caller picks the output folder, so one job can be aimed at a locked folder and then at a
  // full one. Extra options go before the redirection, and stderr is merged because the refusals
  // are looked for in the combined output.
  std::string command(const fs::path& out, const std::string& extra = "") const {
    return cli(root / "data") + " order --sheets " + q(root / "sheets") + " --source " + q(root / "src") + " --out " +
           q(out) + " --accept-doubtful " + extra + " 2>&1";
  }
  fs::path root;
};

TEST(HostileRecords, regression_order_refuses_a_locked_folder_and_reports_a_full_disk) {
  TempDir dir;
  OrderJob job(dir.path());
  {
    // The test process itself holds the lock while the command runs as another process, so the
    // process number in the refusal must be that of getpid(). The enclosing block ends the lock's
    // life before the checks that follow it.
    const storage::FolderLock held(dir / "busy");
    ASSERT_TRUE(held.held()) << held.error();
    const auto r = run_command(job.command(dir / "busy"));
    EXPECT_EQ(r.exit_code, 1) << r.output;
    EXPECT_NE(r.output.find("in use by another run (process " + std::to_string(::getpid()) + ")"), std::string::npos)
        << r.output;
  }
  // Once the holder is gone the lock file must be gone too; neither the holder nor the refused run
  // may leave one behind.
  EXPECT_FALSE(fs::exists(dir / "busy" / storage::FOLDER_LOCK_FILE_NAME));
  // The folder can be locked again. This lock is a temporary object and ends with the statement.
  EXPECT_TRUE(storage::FolderLock(dir / "busy").held());

  // A separate folder is used here, so the lock checks above have run even where no disk can be
  // mounted and the rest is skipped.
  testing::SmallDisk disk(dir / "full", "256k");
  if (!disk.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
  disk.fill();
  // Even a run limited to the report has something to write, so a full disk must end in a non-zero
  // exit code together with the reason and the words "not written".
  const auto r = run_command(job.command(dir / "full", "--report-only"));
  EXPECT_NE(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("No space left on device"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("not written"), std::string::npos) << r.output;
}

// Every value of the wrong type is an error naming its file and key; such a
// folder is not imported.
TEST(HostileRecords, regression_profile_values_of_the_wrong_type_fail_validation_and_import) {
  TempDir dir;
  const fs::path bad = dir / "bad_profile";
  // Starting from a copy of the shipped profile leaves the edits below as the difference from it,
  // so the expected messages can be traced back to them.
  fs::copy(testing::shipped_default_profile_dir(), bad, fs::copy_options::recursive);
  // Reads one file of the copy, lets the caller change the parsed JSON and writes it back. The
  // files stay well-formed JSON, so it is the types of the values that get tested and not the
  // parser.
  auto edit = [&](const char* file, const std::function<void(Json&)>& change) {
    Json j = read_json_file(bad / file);
    change(j);
    write_json_file_atomic(bad / file, j, 4);
  };
  edit("price_profile.json", [](Json& j) {
    // Every price turns into text. The expected message below stops after
    // "prices_by_product_code." so that it matches whichever product code comes next.
    for (auto& [code, price] : j["prices_by_product_code"].items()) price = "дёшево";
    j["promo_rules"] = "none";
  });
  edit("order_sheet_template.json", [](Json& j) { j["grid"] = 5; });
  edit("product_profile.json", [](Json& j) { j["products"][0]["label"] = 7; });
  edit("company_profile.json", [](Json& j) { j["company_name"] = Json::array(); });

  const auto v = run_command(cli(dir / "data") + " profile validate " + q(bad) + " 2>&1");
  EXPECT_EQ(v.exit_code, 1) << v.output;
  // All five messages are looked for in the output of one run, so validation must carry on through
  // the other files after the first error.
  for (const char* expected :
       {"price_profile.json: prices_by_product_code.", "price_profile.json: promo_rules",
        "order_sheet_template.json: grid must be an object", "product_profile.json: products[0].label must be text",
        "company_profile.json: company_name must be text"}) {
    EXPECT_NE(v.output.find(expected), std::string::npos) << expected << "\n" << v.output;
  }
  // The import has to refuse the same folder and must not leave a partly copied profile under the
  // data folder.
  const auto i = run_command(cli(dir / "data") + " profile import " + q(bad) + " imported 2>&1");
  EXPECT_NE(i.exit_code, 0) << i.output;
  EXPECT_FALSE(fs::exists(dir / "data" / "profiles" / "imported"));
}

TEST(HostileRecords, regression_diagnostics_never_replaces_program_files) {
  TempDir dir;
  const fs::path config = dir / "data" / "config" / "commercial_settings.json";
  // The file lies inside the folder given as --data-dir, which makes it one of the program's own
  // for this run.
  testing::write_text(config, "{\"backend_enabled\": false}");
  const auto r = run_command(cli(dir / "data") + " diagnostics " + q(config) + " 2>&1");
  EXPECT_NE(r.exit_code, 0) << r.output;
  EXPECT_EQ(r.exit_code, 2) << r.output;
  EXPECT_NE(r.output.find("is one of the program's own files"), std::string::npos) << r.output;
  // The exit code alone would not show that the file survived, so its bytes are compared as well.
  EXPECT_EQ(testing::read_text(config), "{\"backend_enabled\": false}");
  // The counter-check: an ordinary new file next to the data folder is accepted, so the refusal
  // above is not a general one.
  const auto ok = run_command(cli(dir / "data") + " diagnostics " + q(dir / "support.json") + " 2>&1");
  EXPECT_EQ(ok.exit_code, 0) << ok.output;
}

// Written files replace only regular files: a FIFO or a link to a device given as
// the target is refused (exit 2) and stays what it was.
TEST(HostileRecords, regression_writers_refuse_devices_and_fifos) {
  TempDir dir;
  const fs::path fifo = dir / "pipe";
  // Opening a FIFO for writing blocks until a reader appears. A writer that opened the target
  // before looking at its type would hang here and not return exit code 2.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path device = dir / "null_link";
  fs::create_symlink("/dev/null", device);
  // The three targets are a FIFO, a link to a device and a folder. With three commands each, that
  // makes nine runs, all expected to give the same refusal.
  for (const fs::path& target : {fifo, device, dir.path()}) {
    // The test never creates x.json, yet the export must complain about the target, so the
    // target's type has to be checked before a missing source ends the run.
    for (const std::string& args :
         {" diagnostics " + q(target), " sheet-template --out " + q(target), " bundle export x.json " + q(target)}) {
      const auto r = run_command(cli(dir / "data") + args + " 2>&1");
      EXPECT_EQ(r.exit_code, 2) << args << "\n" << r.output;
      EXPECT_NE(r.output.find("not a regular file"), std::string::npos) << args << "\n" << r.output;
    }
  }
  // These checks catch a writer that reports a refusal but has already put a regular file in
  // place. is_symlink looks at the link itself, while the last check looks at the device behind
  // it.
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_TRUE(fs::is_symlink(device));
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  // A folder that does not exist is not made for a diagnostics file.
  const auto missing = run_command(cli(dir / "data") + " diagnostics " + q(dir / "typo" / "support.json") + " 2>&1");
  EXPECT_EQ(missing.exit_code, 2) << missing.output;
  EXPECT_NE(missing.output.find("does not exist"), std::string::npos) << missing.output;
  // The misspelt folder must still be absent: creating it would hide the typing error from the
  // user.
  EXPECT_FALSE(fs::exists(dir / "typo"));
}

TEST(HostileRecords, regression_command_groups_answer_help) {
  TempDir dir;
  const auto r = run_command(cli(dir / "data") + " bundle --help 2>&1");
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("bundle validate"), std::string::npos) << r.output;
  // A group without a subcommand and an unknown command are both usage errors with code 2, while
  // asking for help counts as success with code 0.
  EXPECT_EQ(run_command(cli(dir / "data") + " bundle 2>&1").exit_code, 2);
  EXPECT_EQ(run_command(cli(dir / "data") + " nonsense 2>&1").exit_code, 2);
}

}  // namespace
}  // namespace pixmerel::application

namespace pixmerel::application {
namespace {

TEST(HostileRecords, regression_sheets_warns_of_unreadable_photos) {
  testing::ensure_gui_application();
  TempDir dir;
  const fs::path photos = dir / "photos";
  fs::create_directories(photos);
  // Two ways to be unreadable: a file with no bytes at all, and one with bytes that are no JPEG
  // despite its name.
  testing::write_text(photos / "IMG_1.jpg", "");
  testing::write_text(photos / "IMG_2.jpg", "not a jpeg");
  const auto r = run_command(cli(dir / "data") + " sheets " + q(photos) + " " + q(dir / "out") + " 2>&1");
  // Unreadable photos are warnings, not errors: the sheets are still made, and the run ends with
  // 0.
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("warning: photo could not be read, its place on the sheet stays empty: " +
                          (photos / "IMG_1.jpg").string()),
            std::string::npos)
      << r.output;
  // The closing count covers both files, so the user sees the extent even if the single warnings
  // have scrolled away.
  EXPECT_NE(r.output.find("warning: 2 photo(s) could not be read"), std::string::npos) << r.output;
}

}  // namespace
}  // namespace pixmerel::application

namespace pixmerel::application {
namespace {

// JSON nested 30 000 deep in a bundle, a profile file or a template: a clear
// error, never a stack overflow.
TEST(HostileRecords, regression_deep_json_is_an_error_everywhere) {
  TempDir dir;
  // The brackets are balanced, so the text is correct JSON and its depth is the one reason to
  // reject it.
  const std::string deep = std::string(30000, '[') + std::string(30000, ']');
  WrittenOrder order(dir.path());
  const OrderArtifactPaths paths = order.write();
  std::string bundle = testing::read_text(paths.saved_order_bundle_path);
  // The key goes in front of the last closing brace, which is that of the outermost object. The
  // leading comma fits because the export has already put other keys there.
  bundle.insert(bundle.rfind('}'), ", \"x\": " + deep);
  testing::write_text(paths.saved_order_bundle_path, bundle);
  const auto v = run_command(cli(dir / "data") + " bundle validate " + q(paths.saved_order_bundle_path) + " 2>&1");
  EXPECT_EQ(v.exit_code, 1) << v.output;
  EXPECT_NE(v.output.find("bundle_unavailable"), std::string::npos) << v.output;

  testing::write_text(dir / "deep.json", "{\"grid\": " + deep + "}");
  // The deep file is given both as the template and as the scan, so no real picture is needed to
  // reach the error.
  const auto s = run_command(cli(dir / "data") + " scan --template " + q(dir / "deep.json") + " " +
                             q(dir / "deep.json") + " 2>&1");
  EXPECT_EQ(s.exit_code, 1) << s.output;
  EXPECT_NE(s.output.find("json_too_deep"), std::string::npos) << s.output;

  const fs::path profile = dir / "profile";
  fs::copy(testing::shipped_default_profile_dir(), profile, fs::copy_options::recursive);
  // Replaces the whole price file. The message names a limit of 256 levels, which 30 000 exceeds
  // by far, so the result does not hang on the exact way levels are counted.
  testing::write_text(profile / "price_profile.json", "{\"promo_rules\": " + deep + "}");
  const auto p = run_command(cli(dir / "data") + " profile validate " + q(profile) + " 2>&1");
  EXPECT_EQ(p.exit_code, 1) << p.output;
  EXPECT_NE(p.output.find("nested deeper than 256 levels"), std::string::npos) << p.output;
}

}  // namespace
}  // namespace pixmerel::application

namespace pixmerel::application {
namespace {

// An order run with a relative output folder records absolute paths: its
// bundle checks as valid from any other working folder.
TEST(HostileRecords, regression_order_with_a_relative_out_validates_from_elsewhere) {
  testing::ensure_gui_application();
  TempDir tmp;
  const fs::path child = tmp / "src" / "Сад" / "Иванов";
  fs::create_directories(child);
  // Real pictures this time, since this run has to succeed. The frame number also serves as the
  // first colour channel, so the colour given changes from photo to photo.
  for (int frame = 101; frame <= 106; ++frame)
    cv::imwrite((child / ("IMG_" + std::to_string(frame) + ".jpg")).string(),
                cv::Mat(60, 40, CV_8UC3, cv::Scalar(frame, 120, 200)));
  testing::SheetOrderSpec order;
  // Has to match the first photo name, IMG_101, or the frames on the sheet would not lead to the
  // files.
  order.start_frame = 101;
  cv::Mat page = testing::draw_sheet_page({order});
  // One mark is shaded, so the sheet holds an actual choice for the run to read.
  testing::shade_marks(page, testing::half_table_layout(), {{0, 0, 2}});
  fs::create_directories(tmp / "sheets");
  ASSERT_TRUE(cv::imwrite((tmp / "sheets" / "scan_1.jpg").string(), page));

  // The run starts in the temporary folder because sheets, src and out are all given relative to
  // it; the data folder stays an absolute path.
  const auto r = run_command("cd " + q(tmp.path()) + " && " + cli(tmp / "data") +
                             " order --sheets sheets --source src --out out --accept-doubtful 2>&1");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const Json co = read_json_file(tmp / "out" / "calculated_order.json");
  // "out" was typed as a relative path, but the record must hold the absolute one, or the check
  // from / below could not find the report.
  EXPECT_TRUE(fs::path(co["report_path"].get<std::string>()).is_absolute()) << co.dump();
  const auto v = run_command("cd / && " + cli(tmp / "data") + " bundle validate " +
                             q(tmp / "out" / "saved_order_bundle.json") + " 2>&1");
  EXPECT_EQ(v.exit_code, 0) << v.output;
  EXPECT_EQ(v.output, "valid\n");
  // The same run again into the same folder: nothing is copied twice.
  const auto again = run_command("cd " + q(tmp.path()) + " && " + cli(tmp / "data") +
                                 " order --sheets sheets --source src --out out --accept-doubtful 2>&1");
  ASSERT_EQ(again.exit_code, 0) << again.output;
  // The second run finds the copies of the first in place and must count none as new.
  EXPECT_NE(again.output.find("copied: 0"), std::string::npos) << again.output;
  // A second copy beside the first would show as a "_1." in its name. Frames starting at 101 keep
  // this search clear: IMG_101.jpg does not contain "_1.", while a frame 1 named IMG_1.jpg would.
  for (const auto& e : fs::recursive_directory_iterator(tmp / "out"))
    EXPECT_EQ(path_to_utf8(e.path().filename()).find("_1."), std::string::npos) << e.path();
}

}  // namespace
}  // namespace pixmerel::application
