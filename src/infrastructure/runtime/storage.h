#pragma once
// Where the application keeps its data. Every accessor returns an absolute folder
// and creates it (with parents) on each call.
//
// Installed run: data root = <local application-data>/Pixmerel, with older data
// carried over on every resolution (legacy VelantrixSorter root, then the shipped
// data folder's config and profiles). On Linux, without LOCALAPPDATA, the data
// root is $XDG_DATA_HOME/Pixmerel (~/.local/share/Pixmerel), and the data of the
// earlier Linux place (~/AppData/Local/Pixmerel and VelantrixSorter) is carried
// over once. Development run (a "pixmerel.devrun" marker next
// to the executable, written by the build): data root = the program folder, no
// migration. The runtime folder (instance lock) always stays under the local
// application-data folder.
#include <filesystem>
#include <optional>
#include <set>
#include <string>

namespace pixmerel::storage {

inline constexpr const char* APP_DATA_DIR_NAME = "Pixmerel";
inline constexpr const char* LEGACY_APP_DATA_DIR_NAME = "VelantrixSorter";
inline constexpr const char* DEV_RUN_MARKER = "pixmerel.devrun";
// Written into the data root once the earlier Linux place has been carried over.
inline constexpr const char* CARRIED_OVER_MARKER = ".carried_over_from_appdata";
// Shipped data of a Linux package, relative to the program folder.
inline constexpr const char* LINUX_SHARE_DIR = "../share/pixmerel";

// Names never carried over by the migration (direct children of a source only).
const std::set<std::string>& SENSITIVE_LOCAL_STATE_NAMES();

std::filesystem::path install_dir();
std::filesystem::path app_data_dir();
std::filesystem::path app_config_dir();
std::filesystem::path app_profiles_dir();
std::filesystem::path shared_runtime_dir();
std::filesystem::path update_staging_dir();

// LOCALAPPDATA with a leading tilde expanded; home/AppData/Local when unset or blank.
std::filesystem::path local_app_data_dir();
// $XDG_DATA_HOME when it is an absolute path, else home/.local/share.
std::filesystem::path xdg_data_home();
// The folder that holds the shipped profiles and template.json: the program
// folder, or on Linux the package's share folder beside it when the program
// folder has none.
std::filesystem::path shipped_data_dir();

// Copies each direct child of `source` missing from `target` (files with their
// timestamps, folders whole); never overwrites or deletes; errors skip the item.
void migrate_folder(const std::filesystem::path& source, const std::filesystem::path& target);

bool is_development_run();

// Process-wide overrides for the command-line tool and tests.
struct StorageOverrides {
  // Runs against this data root as an installed build would (migration from the
  // program folder included); the runtime folder becomes <root>/runtime.
  std::optional<std::filesystem::path> data_root;
  std::optional<std::filesystem::path> install_dir;
  std::optional<bool> development_run;
};
void set_overrides(StorageOverrides overrides);
const StorageOverrides& overrides();

}  // namespace pixmerel::storage
