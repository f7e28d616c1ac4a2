/*
 * Packs small fake releases, has prepare_update_install unpack them into a staging folder, and
 * runs the resulting shell scripts against a throwaway install folder. The fixture builds that
 * install folder afresh for each test, with listed package files and unlisted user files side by
 * side, so that a test can tell what an update may touch. The cmd scripts are only read as text,
 * while the sh scripts are really run. Ordinary archives come from the zip tool; libzip writes
 * those whose member names or attributes must be exact. Control goes from prepare to apply to
 * rollback, and a rollback needs the backup that the apply step made.
 */
#include "infrastructure/packaging/update_installer.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <chrono>
#include <deque>
#include <set>
#include <sstream>
#include <thread>

#include "common/json_file.h"
#include "infrastructure/persistence/update_result_store.h"
#include "support/temp_dir.h"

namespace pixmerel::updates {
namespace {

namespace fs = std::filesystem;
using pixmerel::testing::read_text;
using pixmerel::testing::TempDir;
using pixmerel::testing::write_text;

// Goes through UTF-8, which fromStdString expects, so Cyrillic folder names reach QProcess intact.
QString q(const fs::path& p) { return QString::fromStdString(path_to_utf8(p)); }

// An exit_code still at -1 means the program did not start or ran out of time. No test expects
// that value, so such a run can't pass for a real result.
struct RunResult {
  int exit_code = -1;
  std::string output;
};

RunResult run(const QString& program, const QStringList& args, const fs::path& cwd = {},
              const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment(), int timeout_ms = 20000) {
  QProcess p;
  p.setProcessEnvironment(env);
  if (!cwd.empty()) p.setWorkingDirectory(q(cwd));
  // Standard error is merged in, so the output printed beside a failed expectation also holds the
  // shell's own complaints.
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(program, args);
  RunResult r;
  if (!p.waitForStarted(5000)) return r;
  // On a timeout the process is killed and then collected, so that the QProcess is not destroyed
  // while its child still runs. Whatever it printed is dropped and the caller sees -1.
  if (!p.waitForFinished(timeout_ms)) {
    p.kill();
    p.waitForFinished(2000);
    return r;
  }
  r.exit_code = p.exitCode();
  r.output = p.readAll().toStdString();
  return r;
}

// The fake program notes its start in the folder it was started from.
const char* FAKE_EXE = "#!/bin/sh\necho started > started.txt\n";

void make_package(const fs::path& dir, const std::string& version) {
  write_text(dir / DEFAULT_EXECUTABLE_NAME, FAKE_EXE);
  // The mode is added to what the file already has. The scripts start this file, and the zip tool
  // records its Unix mode in the archive.
  fs::permissions(dir / DEFAULT_EXECUTABLE_NAME, fs::perms::owner_all, fs::perm_options::add);
  write_text(dir / "version.txt", version);
  write_text(dir / "lib" / "data.bin", "payload " + version);
}

// Runs zip inside the folder on ".", so members are named relative to the package root. The
// archive path has to be absolute because the working folder differs. zip updates an archive that
// already exists and keeps members that have since left the folder, so a package that lost files
// needs a new archive name.
fs::path zip_folder(const fs::path& folder, const fs::path& archive, const QStringList& extra = {}) {
  QStringList args = {"-q", "-r"};
  args << extra << q(fs::absolute(archive)) << ".";
  EXPECT_EQ(run("zip", args, folder).exit_code, 0);
  return archive;
}

// An archive with members named exactly as given, written with libzip.
fs::path craft_zip(const fs::path& archive, const std::vector<std::pair<std::string, std::string>>& members,
                   const std::string& symlink_member = {}) {
  int err = 0;
  // ZIP_TRUNCATE empties an archive already at this path, which lets a loop write different
  // members under the same name.
  zip_t* z = zip_open(path_to_utf8(archive).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  EXPECT_NE(z, nullptr);
  // libzip reads a buffer source only at zip_close, so every body must outlive it.
  std::deque<std::string> bodies;
  const auto add = [&](const std::string& name, const std::string& body) {
    // A deque never moves its elements when it grows at the end. In a vector, growth would move
    // short strings together with their characters, and the pointer given to libzip would dangle.
    const std::string& kept = bodies.emplace_back(body);
    // The last argument, 0, tells libzip not to free the buffer; the deque keeps ownership.
    zip_source_t* src = zip_source_buffer(z, kept.data(), kept.size(), 0);
    const zip_int64_t index = zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    EXPECT_GE(index, 0) << name;
    return index;
  };
  for (const auto& [name, body] : members) add(name, body);
  if (!symlink_member.empty()) {
    const zip_int64_t index = add(symlink_member, "/etc");
    // Zip keeps the Unix mode in the upper 16 bits of the external attributes, hence the shift.
    // 0120777 is the symbolic link type 0120000 plus permissions 0777, and the member's body,
    // "/etc", is the link's target.
    zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX, (0120777u << 16));
  }
  // The archive is written only here, so a test that reads it must come after this call.
  EXPECT_EQ(zip_close(z), 0);
  return archive;
}

// Holds the folders and helpers the tests share. Install and staging are siblings under one
// temporary folder and must not contain each other, since preparing refuses an overlap. The backup
// is expected beside the install folder, under its name plus "_backup".
class UpdateInstaller : public ::testing::Test {
 protected:
  TempDir tmp;
  // The space in the name makes each script run depend on correct quoting. The member is not const
  // because one test moves the installation and points it elsewhere.
  fs::path install = tmp / "Velantrix Sorter";
  fs::path staging = tmp / "data" / "update_staging";

  void SetUp() override {
    write_text(install / DEFAULT_EXECUTABLE_NAME, FAKE_EXE);
    fs::permissions(install / DEFAULT_EXECUTABLE_NAME, fs::perms::owner_all, fs::perm_options::add);
    write_text(install / "version.txt", "old");
    // Stands in the installed list below but not in the new package, so it is the one file an
    // update has to remove.
    write_text(install / "obsolete.txt", "only in the old version");
    // What the earlier package installed, and the user's own files beside it.
    write_text(install / INSTALLED_FILES_NAME, "VelantrixSorter.exe\nversion.txt\nobsolete.txt\n");
    // Neither this file nor the one in the Cyrillic folder is in the installed list. That absence
    // is what marks them as the user's.
    write_text(install / "notes.txt", "the user's notes");
    write_text(install / "Мои документы" / "договор.txt", "the user's contract");
  }

  void expect_user_files_untouched() const {
    EXPECT_EQ(read_text(install / "notes.txt"), "the user's notes");
    EXPECT_EQ(read_text(install / "Мои документы" / "договор.txt"), "the user's contract");
  }

  // Returns a set, so the order of the list files is left open and repeated lines count once. Only
  // the line feed is cut off: a list written with CR LF would not match the expected names.
  static std::set<std::string> lines_of(const fs::path& p) {
    std::set<std::string> out;
    std::istringstream in(read_text(p));
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) out.insert(line);
    return out;
  }

  // The content is always version "new"; only the archive name varies, and with it the staging
  // subfolder. If preparing fails, the helper records the failure and returns an empty plan, so
  // callers never unwrap an empty optional.
  UpdateInstallPlan prepare_release(const std::string& archive_name = "release-2026.05.01.zip") {
    make_package(tmp / "pkg", "new");
    const fs::path archive = zip_folder(tmp / "pkg", tmp / archive_name);
    const PrepareUpdateResult r = prepare_update_install(archive, install, staging);
    EXPECT_TRUE(r.ok()) << r.error;
    return r.plan.value_or(UpdateInstallPlan{});
  }

  // Polling is needed because the script may end before the program it started has written its
  // file.
  static bool wait_for(const fs::path& p) {
    for (int i = 0; i < 300; ++i) {  // at most 15 s (a parallel test may hold the name)
      if (fs::exists(p)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
};

TEST_F(UpdateInstaller, prepares_package_scripts_and_instructions) {
  const UpdateInstallPlan plan = prepare_release();
  // Only the final ".zip" is cut from the archive name; the dots inside the date stay.
  EXPECT_EQ(plan.extracted_dir, fs::absolute(staging) / "release-2026.05.01");
  EXPECT_EQ(read_text(plan.extracted_dir / "lib" / "data.bin"), "payload new");
  EXPECT_EQ(plan.executable_name, DEFAULT_EXECUTABLE_NAME);
  // A SHA-256 digest is 32 bytes, so 64 hex digits.
  EXPECT_EQ(plan.archive_sha256.size(), 64u);
  EXPECT_EQ(plan.archive_sha256, file_sha256(plan.archive_path));
  // The cmd and sh variants are both written on whatever system prepares the update.
  for (const fs::path& p : {plan.apply_script_path, plan.rollback_script_path, plan.instructions_path,
                            plan.apply_shell_script_path, plan.rollback_shell_script_path}) {
    EXPECT_TRUE(fs::is_regular_file(p)) << p;
  }
  const std::string apply = read_text(plan.apply_script_path);
  // rfind with position 0 can match only at the very start, so a result of 0 means "begins with".
  // The order matters in the script: the UTF-8 code page must be set before any line with a
  // non-ASCII path is read, and delayed expansion is off so that "!" in a path stays a plain
  // character.
  EXPECT_EQ(apply.rfind("@echo off\r\nchcp 65001 >NUL\r\nsetlocal DisableDelayedExpansion\r\n", 0), 0u);
  // With the quotes around the whole assignment, cmd takes "&" and spaces as part of the value and
  // leaves the quotes out of it.
  EXPECT_NE(apply.find("set \"DST=" + path_to_utf8(fs::absolute(install)) + "\"\r\n"), std::string::npos);
  // Only the package's files are copied: nothing mirrors the install folder.
  EXPECT_EQ(apply.find("/MIR"), std::string::npos);
  EXPECT_NE(apply.find("call :install_all\r\n"), std::string::npos);
  // By default for /f skips lines that begin with ";" and splits at blanks. "delims=" keeps a name
  // with spaces whole, and "eol=|" moves the skip character to one that Windows file names can't
  // contain.
  EXPECT_NE(apply.find("for /f \"usebackq eol=| delims=\" %%F in (\"%PACKAGE_LIST%\") do (\r\n"), std::string::npos);
  EXPECT_EQ(read_text(plan.rollback_script_path).find("/MIR"), std::string::npos);
  EXPECT_EQ(lines_of(plan.extracted_dir / PACKAGE_LIST_NAME),
            (std::set<std::string>{"VelantrixSorter.exe", "version.txt", "lib/data.bin"}));
  // The dropped list is what was installed less what the package brings: {exe, version.txt,
  // obsolete.txt} less {exe, version.txt, lib/data.bin} leaves obsolete.txt.
  EXPECT_EQ(lines_of(plan.extracted_dir / DROPPED_LIST_NAME), std::set<std::string>{"obsolete.txt"});
  // The backup list joins the package list, the dropped list and the installed list's own file.
  // lib/data.bin belongs here although the old version lacks it, because a rollback has to know
  // that it was added.
  EXPECT_EQ(lines_of(plan.extracted_dir / BACKUP_LIST_NAME),
            (std::set<std::string>{"VelantrixSorter.exe", "version.txt", "lib/data.bin", "obsolete.txt",
                                   INSTALLED_FILES_NAME}));
  EXPECT_EQ(apply.find("\n\n"), std::string::npos);  // every line ends in CR LF
  const std::string expected_instructions =
      "Velantrix Sorter update staging\r\n\r\nPrepared package: " + path_to_utf8(plan.extracted_dir) +
      "\r\nTarget install dir: " + path_to_utf8(fs::absolute(install)) + "\r\nExecutable: VelantrixSorter.exe\r\n\r\n" +
      "How to apply:\r\n1. Run apply_update.cmd from this folder.\r\n"
      "2. The script waits until Velantrix Sorter is no longer running.\r\n"
      "3. The script creates a backup copy next to the install dir.\r\n"
      "4. After copy completes it starts the updated executable.\r\n\r\nRollback script: " +
      path_to_utf8(plan.rollback_script_path) +
      "\r\nUse rollback_update.cmd if the update failed and the backup copy should be restored.\r\n";
  EXPECT_EQ(read_text(plan.instructions_path), expected_instructions);
}

TEST_F(UpdateInstaller, preparing_again_replaces_the_extracted_folder) {
  UpdateInstallPlan plan = prepare_release();
  write_text(plan.extracted_dir / "stale.txt", "left from before");
  // A neighbour in the staging root: only the folder named after the archive may be cleared.
  write_text(staging / "other-package" / "keep.txt", "another package");
  plan = prepare_release();
  EXPECT_FALSE(fs::exists(plan.extracted_dir / "stale.txt"));
  EXPECT_TRUE(fs::exists(staging / "other-package" / "keep.txt"));
}

TEST_F(UpdateInstaller, refuses_bad_inputs_with_error_texts) {
  make_package(tmp / "pkg", "new");
  const fs::path archive = zip_folder(tmp / "pkg", tmp / "release.zip");
  const std::string digest = *file_sha256(archive);
  // The expected digest is compared without regard to case, so one published in capitals is
  // accepted too.
  std::string upper = digest;
  // toupper is undefined for negative values, hence the cast to unsigned char first.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_TRUE(prepare_update_install(archive, install, staging, upper).ok());

  struct Case {
    fs::path archive;
    fs::path install;
    fs::path staging;
    std::string sha;
    std::string exe;
    std::string error;
  };
  // The last two rows test the overlap both ways. In one, the install folder tmp/data contains the
  // staging root; in the other, it lies inside the folder that release.zip would be unpacked to.
  // "Other.exe" is a valid name that the package lacks, while the two names after it are refused
  // for their form.
  const Case cases[] = {
      {"", install, staging, "", "", "archive_path_required"},
      {tmp / "nope.zip", install, staging, "", "", "archive_not_found:" + path_to_utf8(tmp / "nope.zip")},
      {archive, install, staging, std::string(64, '0'), "", "sha256_mismatch:" + digest},
      {archive, "", staging, "", "", "install_dir_required"},
      {archive, install, "", "", "", "staging_root_required"},
      {archive, install, staging, "", "Other.exe", "missing_executable:Other.exe"},
      {archive, install, staging, "", "../evil.exe", "invalid_executable_name:../evil.exe"},
      {archive, install, staging, "", "a&b.exe", "invalid_executable_name:a&b.exe"},
      {archive, tmp / "with \"quote\"", staging, "", "", "unsafe_script_value:"},
      {archive, tmp / "data", staging, "", "", "staging_overlaps_install_dir:"},
      {archive, staging / "release" / "app", staging, "", "", "staging_overlaps_install_dir:"},
  };
  for (const Case& c : cases) {
    const PrepareUpdateResult r = prepare_update_install(c.archive, c.install, c.staging, c.sha, c.exe);
    EXPECT_FALSE(r.ok());
    // Only the start of the text is compared, so rows ending in a colon leave open which path or
    // value follows.
    EXPECT_EQ(r.error.rfind(c.error, 0), 0u) << r.error;
  }
  write_text(tmp / "broken.zip", "this is not a zip archive");
  EXPECT_FALSE(prepare_update_install(tmp / "broken.zip", install, staging).ok());
}

TEST_F(UpdateInstaller, accepts_streamed_archives_and_refuses_damaged_ones) {
  make_package(tmp / "pkg", "new");
  // Data descriptors after each member, as streaming zippers write them.
  const fs::path streamed = zip_folder(tmp / "pkg", tmp / "streamed.zip", {"-fd"});
  const PrepareUpdateResult ok = prepare_update_install(streamed, install, staging);
  ASSERT_TRUE(ok.ok()) << ok.error;
  EXPECT_EQ(read_text(ok.plan->extracted_dir / "lib" / "data.bin"), "payload new");

  // "-0" stores members uncompressed, so the payload can be found as plain text among the
  // archive's bytes.
  const fs::path stored = zip_folder(tmp / "pkg", tmp / "damaged.zip", {"-0"});
  std::string bytes = read_text(stored);
  const std::size_t at = bytes.find("payload new");
  ASSERT_NE(at, std::string::npos);
  // One letter changes and the length stays the same, so the archive still opens and all offsets
  // hold. Only the member's CRC no longer fits, which means unpacking has to check it.
  bytes[at] = 'P';
  write_text(stored, bytes);
  EXPECT_FALSE(prepare_update_install(stored, install, staging).ok());
}

TEST(UpdateArchiveMember, accepts_only_relative_paths_inside) {
  struct Case {
    std::string name;
    bool symlink;
    bool safe;
  };
  // Windows forms are refused on Linux as well, so the verdict does not depend on where the
  // archive is opened. "c:evil.txt" is relative to the current folder of drive c, and
  // "file.txt:stream" names an NTFS stream. "lib/../../evil" enters one folder and climbs two,
  // ending above the root, while "./lib/" stays inside.
  const Case cases[] = {
      {"VelantrixSorter.exe", false, true},
      {"lib/a/b.dll", false, true},
      {"./lib/", false, true},
      {"../evil.txt", false, false},
      {"lib/../../evil", false, false},
      {"/etc/passwd", false, false},
      {"..\\evil.txt", false, false},
      {"lib\\..\\..\\evil", false, false},
      {"\\windows\\x", false, false},
      {"C:\\evil.txt", false, false},
      {"c:evil.txt", false, false},
      {"file.txt:stream", false, false},
      {"link", true, false},
      {"", false, false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_safe_archive_member(c.name, c.symlink), c.safe) << c.name;
}

TEST_F(UpdateInstaller, hostile_archives_write_nothing_outside) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> members;
    std::string symlink;
    std::string bad;
  };
  const Case cases[] = {
      {{{"ok.txt", "x"}, {"../../escaped.txt", "evil"}}, "", "../../escaped.txt"},
      {{{"/tmp/pixmerel_absolute_escape.txt", "evil"}}, "", "/tmp/pixmerel_absolute_escape.txt"},
      {{{"..\\..\\escaped.txt", "evil"}}, "", "..\\..\\escaped.txt"},
      {{{"C:\\escaped.txt", "evil"}}, "", "C:\\escaped.txt"},
      {{{"VelantrixSorter.exe", "x"}}, "etc_link", "etc_link"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const fs::path archive = craft_zip(tmp / ("hostile" + std::to_string(n++) + ".zip"), c.members, c.symlink);
    const PrepareUpdateResult r = prepare_update_install(archive, install, staging);
    EXPECT_FALSE(r.ok());
    // The whole text is compared: the error repeats the member's name as the archive spells it,
    // backslashes included. In the first row the harmless ok.txt ahead of the bad member must not
    // change the verdict.
    EXPECT_EQ(r.error, "unsafe_archive_entry:" + c.bad);
  }
  EXPECT_FALSE(fs::exists(tmp / "escaped.txt"));
  // This is where the first row would land: from data/update_staging/hostile0, two steps up lead
  // to data.
  EXPECT_FALSE(fs::exists(tmp / "data" / "escaped.txt"));
  EXPECT_FALSE(fs::exists("/tmp/pixmerel_absolute_escape.txt"));
  // The iterator throws if the staging root is gone, so a refusal has to leave the root itself in
  // place.
  for (const auto& entry : fs::recursive_directory_iterator(staging)) {
    // symlink_status looks at the entry itself; status would follow a link and report its target.
    EXPECT_FALSE(fs::is_symlink(entry.symlink_status())) << entry.path();
    EXPECT_EQ(entry.path().filename().string().find(':'), std::string::npos) << entry.path();
  }
  // A real symbolic link packed by the zip tool is refused the same way.
  write_text(tmp / "linkpkg" / DEFAULT_EXECUTABLE_NAME, FAKE_EXE);
  fs::create_directory_symlink("/etc", tmp / "linkpkg" / "etc");
  // "-y" stores the link as a link. Without it zip would follow it and pack the contents of /etc.
  const fs::path archive = zip_folder(tmp / "linkpkg", tmp / "links.zip", {"-y"});
  EXPECT_EQ(prepare_update_install(archive, install, staging).error, "unsafe_archive_entry:etc");
}

TEST_F(UpdateInstaller, shell_apply_backs_up_mirrors_records_and_starts) {
  const UpdateInstallPlan plan = prepare_release();
  // The script is run from the extracted folder, as the written instructions tell the user to do.
  const RunResult r = run("/bin/sh", {q(plan.apply_shell_script_path)}, plan.extracted_dir);
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("Waiting for the running application to exit..."), std::string::npos);

  const fs::path backup = tmp / "Velantrix Sorter_backup";
  EXPECT_EQ(read_text(backup / "version.txt"), "old");
  EXPECT_TRUE(fs::exists(backup / "obsolete.txt"));
  // The marker sets this folder apart from one the user made: the folder in
  // regression_foreign_backup_folder_is_left_alone has none and is refused.
  EXPECT_TRUE(fs::exists(backup / BACKUP_MARKER_NAME));
  EXPECT_FALSE(fs::exists(backup / "notes.txt"));  // the user's files are neither copied nor moved
  EXPECT_EQ(read_text(install / "version.txt"), "new");
  EXPECT_EQ(read_text(install / "lib" / "data.bin"), "payload new");
  EXPECT_FALSE(fs::exists(install / "obsolete.txt"));  // the earlier package's, dropped by this one
  // The scripts lie in the extracted folder beside the program but are not in the package list, so
  // they are not copied.
  EXPECT_FALSE(fs::exists(install / "apply_update.cmd"));
  EXPECT_EQ(lines_of(install / INSTALLED_FILES_NAME), lines_of(plan.extracted_dir / PACKAGE_LIST_NAME));
  expect_user_files_untouched();
  // The script writes this file and the program reads it, so the test fixes the keys, their order
  // and the final line feed.
  EXPECT_EQ(read_text(install / "config" / "last_update_result.txt"),
            "status=applied\npackage=release-2026.05.01\nbackup=" + path_to_utf8(fs::absolute(backup)) +
                "\nrollback_script=" + path_to_utf8(plan.rollback_shell_script_path) + "\n");
  EXPECT_TRUE(wait_for(install / "started.txt"));

  // Loading the same file through the real store shows that what the shell script writes is what
  // the C++ side understands.
  const auto result = UpdateResultStore(install / "config" / "last_update_result.txt", tmp / "none").load();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, "applied");
  EXPECT_EQ(result->package, "release-2026.05.01");

  // The rollback script puts the old version back and starts it.
  fs::remove(install / "started.txt");
  const RunResult back = run("/bin/sh", {q(plan.rollback_shell_script_path)}, plan.extracted_dir);
  ASSERT_EQ(back.exit_code, 0) << back.output;
  EXPECT_EQ(read_text(install / "version.txt"), "old");
  EXPECT_TRUE(fs::exists(install / "obsolete.txt"));
  // A rollback also deletes what the update added, not just restores what it replaced.
  EXPECT_FALSE(fs::exists(install / "lib" / "data.bin"));
  // The installed list must go back too, or the next update would work out its dropped files from
  // the wrong version.
  EXPECT_EQ(lines_of(install / INSTALLED_FILES_NAME),
            (std::set<std::string>{"VelantrixSorter.exe", "version.txt", "obsolete.txt"}));
  EXPECT_FALSE(fs::exists(install / BACKUP_MARKER_NAME));
  expect_user_files_untouched();
  // The file from the first start was removed before the rollback, so finding it here proves a
  // second start.
  EXPECT_TRUE(wait_for(install / "started.txt"));
}

// A portable copy unpacked among the user's documents: two updates in a row
// leave every file that no package installed where it was.
TEST_F(UpdateInstaller, regression_two_updates_keep_the_users_files) {
  const UpdateInstallPlan first = prepare_release("release-2026.05.01.zip");
  ASSERT_EQ(run("/bin/sh", {q(first.apply_shell_script_path)}, first.extracted_dir).exit_code, 0);
  // The second package drops lib/data.bin and brings a file the user also had.
  fs::remove_all(tmp / "pkg");
  write_text(tmp / "pkg" / DEFAULT_EXECUTABLE_NAME, FAKE_EXE);
  write_text(tmp / "pkg" / "version.txt", "newer");
  write_text(tmp / "pkg" / "readme.txt", "the program's readme");
  // Created after the first update and absent from its installed list, so it counts as the user's
  // even though the second package has a file of the same name.
  write_text(install / "readme.txt", "the user's readme");
  const fs::path archive = zip_folder(tmp / "pkg", tmp / "release-2026.06.01.zip");
  // Has to come after the first apply, because the dropped list is worked out while preparing. The
  // installed list now names lib/data.bin, which the second package lacks, so that file is
  // dropped.
  const PrepareUpdateResult second = prepare_update_install(archive, install, staging);
  ASSERT_TRUE(second.ok()) << second.error;
  const RunResult r = run("/bin/sh", {q(second.plan->apply_shell_script_path)}, second.plan->extracted_dir);
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(read_text(install / "version.txt"), "newer");
  EXPECT_FALSE(fs::exists(install / "lib" / "data.bin"));
  EXPECT_EQ(read_text(install / "readme.txt"), "the program's readme");
  expect_user_files_untouched();
  const fs::path backup = tmp / "Velantrix Sorter_backup";
  EXPECT_EQ(read_text(backup / "readme.txt"), "the user's readme");  // what it replaced is kept
  EXPECT_FALSE(fs::exists(backup / "notes.txt"));
  // A rollback gives the user's readme back.
  ASSERT_EQ(run("/bin/sh", {q(second.plan->rollback_shell_script_path)}, second.plan->extracted_dir).exit_code, 0);
  EXPECT_EQ(read_text(install / "readme.txt"), "the user's readme");
  // A rollback goes back one update, to the "new" of the first package and not to the "old" from
  // SetUp.
  EXPECT_EQ(read_text(install / "version.txt"), "new");
  expect_user_files_untouched();
}

// A folder of the backup's name that no update made is the user's: it is neither
// deleted nor filled, and the install folder stays as it was.
TEST_F(UpdateInstaller, regression_foreign_backup_folder_is_left_alone) {
  const UpdateInstallPlan plan = prepare_release();
  write_text(tmp / "Velantrix Sorter_backup" / "mine.txt", "the user's");
  const RunResult r = run("/bin/sh", {q(plan.apply_shell_script_path)}, plan.extracted_dir);
  // A failed copy ends with 8 as well; the stage line in the result file tells the two apart.
  EXPECT_EQ(r.exit_code, 8) << r.output;
  EXPECT_NE(r.output.find("is no backup of this program"), std::string::npos) << r.output;
  EXPECT_EQ(read_text(tmp / "Velantrix Sorter_backup" / "mine.txt"), "the user's");
  EXPECT_EQ(read_text(install / "version.txt"), "old");
  // The failure is recorded in the install folder even though no program file there was changed.
  const std::string result = read_text(install / "config" / "last_update_result.txt");
  EXPECT_EQ(result.rfind("status=failed\nstage=backup\n", 0), 0u) << result;
}

// Unpacking is bounded: a small archive of a huge file, or of very many members,
// is refused and leaves nothing in the staging folder.
TEST_F(UpdateInstaller, regression_archive_bombs_are_refused_and_cleaned_up) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> members;
    const char* error;
  };
  std::vector<std::pair<std::string, std::string>> many{{DEFAULT_EXECUTABLE_NAME, FAKE_EXE}};
  // The "<=" is deliberate: it adds MAX_ARCHIVE_MEMBERS + 1 entries on top of the executable,
  // which puts the archive just over the limit.
  for (long long i = 0; i <= MAX_ARCHIVE_MEMBERS; ++i) many.emplace_back("f/" + std::to_string(i), "");
  // 64u << 20 is 67,108,864 zero bytes, which deflate shrinks about a thousandfold, so the archive
  // itself stays small. Both archives contain the executable, so neither can be refused for
  // lacking it.
  const Case cases[] = {
      {{{DEFAULT_EXECUTABLE_NAME, FAKE_EXE}, {"zeros.bin", std::string(64u << 20, '\0')}},
       "archive_too_large_unpacked:"},
      {many, "archive_too_many_entries:"},
  };
  for (const Case& c : cases) {
    // Both rounds use the same archive name, so the check below looks at the same staging folder
    // each time.
    const fs::path archive = craft_zip(tmp / "bomb.zip", c.members);
    const PrepareUpdateResult r = prepare_update_install(archive, install, staging);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.error.rfind(c.error, 0), 0u) << r.error;
    EXPECT_FALSE(fs::exists(staging / "bomb")) << c.error;
  }
  // A failure after unpacking removes what was unpacked as well.
  const fs::path archive = craft_zip(tmp / "noexe.zip", {{"version.txt", "new"}});
  // This archive unpacks without trouble and fails only at the later search for the executable.
  EXPECT_EQ(prepare_update_install(archive, install, staging).error, "missing_executable:VelantrixSorter.exe");
  EXPECT_FALSE(fs::exists(staging / "noexe"));
}

// An archive written on Windows carries no Unix modes; the program still runs.
TEST_F(UpdateInstaller, regression_windows_made_archive_keeps_the_program_runnable) {
  const fs::path archive = craft_zip(tmp / "win.zip", {{DEFAULT_EXECUTABLE_NAME, FAKE_EXE}, {"version.txt", "new"}});
  int err = 0;
  zip_t* z = zip_open(path_to_utf8(archive).c_str(), 0, &err);
  ASSERT_NE(z, nullptr);
  // Marks both members as made on DOS. The value fits in the low bits, so the upper 16, where a
  // Unix mode would be, are zero. Unpacking that took the mode from there would leave the program
  // without an execute bit.
  for (zip_uint64_t i = 0; i < 2; ++i) zip_file_set_external_attributes(z, i, 0, ZIP_OPSYS_DOS, 0x20);
  ASSERT_EQ(zip_close(z), 0);
  const PrepareUpdateResult r = prepare_update_install(archive, install, staging);
  ASSERT_TRUE(r.ok()) << r.error;
  // Looks at the unpacked copy, so the execute bit must be set while preparing and not left to the
  // apply script.
  const fs::perms perms = fs::status(r.plan->extracted_dir / DEFAULT_EXECUTABLE_NAME).permissions();
  EXPECT_NE(perms & fs::perms::owner_exec, fs::perms::none);
}

TEST_F(UpdateInstaller, started_apply_script_outlives_its_starter) {
  const UpdateInstallPlan plan = prepare_release();
  EXPECT_EQ(plan.runnable_apply_script(), plan.apply_shell_script_path);
  // An empty string means success. The call does not wait for the script to end, so the results
  // below have to be polled for.
  EXPECT_EQ(start_apply_script(plan), "");
  EXPECT_TRUE(wait_for(install / "started.txt"));
  EXPECT_TRUE(wait_for(install / "config" / "last_update_result.txt"));
  EXPECT_EQ(read_text(install / "version.txt"), "new");

  // Only the path in the copied plan changes; the missing script is reported in the returned text.
  UpdateInstallPlan missing = plan;
  missing.apply_shell_script_path = tmp / "nowhere.sh";
  EXPECT_EQ(start_apply_script(missing).rfind("script_not_found:", 0), 0u);
}

TEST_F(UpdateInstaller, shell_apply_records_failed_copy_and_keeps_backup) {
  const UpdateInstallPlan plan = prepare_release();
  // A cp that fails for copies into the install folder, as a full disk would.
  const fs::path bin = tmp / "fakebin";
  // The loop runs through the arguments and leaves the last one, the destination, in "last". The
  // quoted prefix is matched literally, so special characters in the path do no harm. Other copies
  // go to /bin/cp by its full path; a bare "cp" would find this script again.
  write_text(bin / "cp",
             "#!/bin/sh\nfor last; do :; done\ncase \"$last\" in \"$FAIL_COPY_INTO\"*) exit 1 ;; esac\n"
             "exec /bin/cp \"$@\"\n");
  fs::permissions(bin / "cp", fs::perms::owner_all);
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // The fake folder comes first so that its cp is found before the system's, and the old PATH
  // stays behind it for the other tools.
  env.insert("PATH", q(bin) + ":" + env.value("PATH"));
  // The closing slash matters: "Velantrix Sorter/" does not match "Velantrix Sorter_backup/", so
  // the backup succeeds and only the copy stage fails.
  env.insert("FAIL_COPY_INTO", q(fs::absolute(install)) + "/");
  const RunResult r = run("/bin/sh", {q(plan.apply_shell_script_path)}, plan.extracted_dir, env);
  EXPECT_EQ(r.exit_code, 8) << r.output;
  const std::string result = read_text(install / "config" / "last_update_result.txt");
  EXPECT_EQ(result.rfind("status=failed\nstage=copy\npackage=release-2026.05.01\n", 0), 0u) << result;
  EXPECT_EQ(read_text(tmp / "Velantrix Sorter_backup" / "version.txt"), "old");
  // After a failed copy the program must not be started from a half-updated folder.
  EXPECT_FALSE(fs::exists(install / "started.txt"));
}

TEST_F(UpdateInstaller, shell_apply_refuses_incomplete_package) {
  const UpdateInstallPlan plan = prepare_release();
  // The file is removed after preparing, so the script itself has to notice. It does so before
  // making a backup, as the last check of this test shows.
  fs::remove(plan.extracted_dir / DEFAULT_EXECUTABLE_NAME);
  const RunResult r = run("/bin/sh", {q(plan.apply_shell_script_path)}, plan.extracted_dir);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.output.find("Update package is incomplete."), std::string::npos);
  EXPECT_EQ(read_text(install / "version.txt"), "old");
  EXPECT_FALSE(fs::exists(tmp / "Velantrix Sorter_backup"));
}

TEST_F(UpdateInstaller, script_values_cannot_change_what_scripts_do) {
  // The folder name gathers characters that cmd or sh treat specially: percent, dollar, backquote,
  // apostrophe, ampersand and exclamation mark. If a shell expanded the name, a touch would run
  // and leave a file behind.
  fs::path odd = tmp / "Прога 100% $(touch pwned) `touch pwned2` it's & more!";
  fs::create_directories(odd);
  fs::rename(install, odd / "app");
  // Must be set before prepare_release, which writes the install path into the scripts.
  install = odd / "app";
  const UpdateInstallPlan plan = prepare_release();
  const std::string cmd = read_text(plan.apply_script_path);
  // In a batch file "%%" stands for one percent sign, so "100%" has to appear doubled.
  EXPECT_NE(cmd.find("Прога 100%% $(touch pwned)"), std::string::npos);
  const RunResult r = run("/bin/sh", {q(plan.apply_shell_script_path)}, plan.extracted_dir);
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(read_text(install / "version.txt"), "new");
  EXPECT_EQ(read_text(odd / "app_backup" / "version.txt"), "old");
  EXPECT_TRUE(wait_for(install / "started.txt"));
  // A stray touch would write to whatever folder the script was in at that moment, so each likely
  // one is searched.
  for (const fs::path& dir : {plan.extracted_dir, tmp.path(), odd, install}) {
    EXPECT_FALSE(fs::exists(dir / "pwned")) << dir;
    EXPECT_FALSE(fs::exists(dir / "pwned2")) << dir;
  }
  const std::string result = read_text(install / "config" / "last_update_result.txt");
  // The result file is plain data: the path appears there as it is, with a single percent sign and
  // no quoting.
  EXPECT_NE(result.find("backup=" + path_to_utf8(odd / "app_backup") + "\n"), std::string::npos);
}

TEST_F(UpdateInstaller, shell_apply_waits_for_the_running_program) {
  const UpdateInstallPlan plan = prepare_release();
  // A process whose executable carries the program's name.
  fs::create_directories(tmp / "running");
  // The copy keeps the execute permission of the original, so it can be started under the
  // program's name.
  fs::copy_file("/bin/sleep", tmp / "running" / DEFAULT_EXECUTABLE_NAME);
  QProcess app;
  app.start(q(tmp / "running" / DEFAULT_EXECUTABLE_NAME), {"20"});
  ASSERT_TRUE(app.waitForStarted(5000));
  QProcess script;
  script.setWorkingDirectory(q(plan.extracted_dir));
  script.start("/bin/sh", {q(plan.apply_shell_script_path)});
  ASSERT_TRUE(script.waitForStarted(5000));
  // False means that the time ran out: the script is still waiting after 1.5 seconds, and the next
  // line shows that it has not touched the installation.
  EXPECT_FALSE(script.waitForFinished(1500));
  EXPECT_EQ(read_text(install / "version.txt"), "old");
  app.kill();
  // A killed child stays in the process table until its parent collects it, so without this call
  // the script might still find the program's name there.
  app.waitForFinished(2000);
  EXPECT_TRUE(script.waitForFinished(8000));
  EXPECT_EQ(script.exitCode(), 0);
  EXPECT_EQ(read_text(install / "version.txt"), "new");
}

}  // namespace
}  // namespace pixmerel::updates
