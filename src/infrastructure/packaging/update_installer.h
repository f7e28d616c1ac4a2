#pragma once
// Prepares an update for installation: verifies and unpacks the release archive
// into the staging folder and writes the scripts that, once the application has
// exited, back up the package's files in the install folder, copy the package's
// files into it, remove the files an earlier package installed that this one
// drops, record the outcome and start the new executable. Nothing else in the
// install folder (the user's own files) is moved, replaced or deleted: the files a
// package installed are listed in INSTALLED_FILES_NAME there.
//
// Every archive member and every value written into a script is treated as
// hostile: climbing, absolute, drive-letter and symbolic-link members are
// refused, and script values are escaped for their interpreter (or refused when
// no escape exists), so no name can change what a script does.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace pixmerel::updates {

inline constexpr const char* DEFAULT_EXECUTABLE_NAME = "VelantrixSorter.exe";
inline constexpr const char* APPLY_SCRIPT_NAME = "apply_update.cmd";
inline constexpr const char* ROLLBACK_SCRIPT_NAME = "rollback_update.cmd";
inline constexpr const char* APPLY_SHELL_SCRIPT_NAME = "apply_update.sh";
inline constexpr const char* ROLLBACK_SHELL_SCRIPT_NAME = "rollback_update.sh";
inline constexpr const char* INSTRUCTIONS_FILE_NAME = "UPDATE_INSTRUCTIONS.txt";
// In the install folder: the package's files, one relative path per line.
inline constexpr const char* INSTALLED_FILES_NAME = "velantrix_installed_files.txt";
// In the backup folder: marks it as ours, so a later update may replace it.
inline constexpr const char* BACKUP_MARKER_NAME = "velantrix_backup.txt";
// In the extracted folder, written at preparation: the package's files, the
// files to back up, and the files of the earlier package this one drops.
inline constexpr const char* PACKAGE_LIST_NAME = "update_package_files.txt";
inline constexpr const char* BACKUP_LIST_NAME = "update_backup_files.txt";
inline constexpr const char* DROPPED_LIST_NAME = "update_dropped_files.txt";

// Bounds of an unpacked package: members, and bytes against the archive's size
// (a package compresses a few times, never a thousandfold) and the free space.
inline constexpr long long MAX_ARCHIVE_MEMBERS = 20000;
inline constexpr long long MAX_UNPACK_RATIO = 20;
inline constexpr long long UNPACK_SLACK_BYTES = 16LL * 1024 * 1024;
inline constexpr long long MAX_UNPACKED_BYTES = 8LL * 1024 * 1024 * 1024;
inline constexpr long long FREE_SPACE_RESERVE_BYTES = 64LL * 1024 * 1024;

struct UpdateInstallPlan {
  std::filesystem::path archive_path;
  std::filesystem::path install_dir;
  std::filesystem::path staging_dir;
  std::filesystem::path extracted_dir;
  std::filesystem::path apply_script_path;     // apply_update.cmd
  std::filesystem::path rollback_script_path;  // rollback_update.cmd
  std::filesystem::path instructions_path;
  std::string archive_sha256;
  std::string executable_name;
  // POSIX shell equivalents, written beside the command scripts where there is
  // no "cmd" (empty on Windows); these are the scripts that get started there.
  std::filesystem::path apply_shell_script_path;
  std::filesystem::path rollback_shell_script_path;

  // The script this system starts to install the update.
  std::filesystem::path runnable_apply_script() const;
};

struct PrepareUpdateResult {
  std::optional<UpdateInstallPlan> plan;
  std::string error;  // the error text when there is no plan
  bool ok() const { return plan.has_value(); }
};

PrepareUpdateResult prepare_update_install(const std::filesystem::path& archive_path,
                                           const std::filesystem::path& install_dir,
                                           const std::filesystem::path& staging_root,
                                           const std::string& expected_sha256 = {},
                                           const std::string& executable_name = DEFAULT_EXECUTABLE_NAME);

// Whether an archive member may be unpacked: a relative path whose "/" or "\"
// separated components hold no "..", no drive letter or other ":", and which is
// not a symbolic link.
bool is_safe_archive_member(std::string_view name, bool is_symlink);

// Values as they are written into the scripts; nullopt when the value cannot be
// written safely (a line break, or a double quote for cmd).
std::optional<std::string> cmd_quoted_value(std::string_view value);
std::optional<std::string> sh_quoted_value(std::string_view value);

// Lowercase hex SHA-256 of a file, read 1 MiB at a time; nullopt when unreadable.
std::optional<std::string> file_sha256(const std::filesystem::path& path);

// Starts the plan's apply script detached, in its own process group, with the
// extracted folder as working folder. Empty on success, else the error text.
std::string start_apply_script(const UpdateInstallPlan& plan);

struct ApplyRunResult {
  int exit_code = -1;  // -1: the script could not be run to its end
  std::string output;  // what the script printed
  std::string error;   // why it could not be run
};
// Runs the plan's apply script and waits for it (offline installation).
ApplyRunResult run_apply_script(const UpdateInstallPlan& plan);

}  // namespace pixmerel::updates
