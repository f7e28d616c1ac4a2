#pragma once
// The rules of the update wizard that need no widget: the proposed file name of a
// download, the digest the preparation compares, and the status texts.
#include <filesystem>
#include <string>

#include "application/services/update_view_service.h"

namespace pixmerel::app {

// The last "/"-separated segment of an archive URL, after trailing "/" are
// removed and without its query or fragment ("https://host" gives "host").
std::string archive_url_last_segment(const std::string& archive_url);
// That segment, or "update.zip" when it is empty.
std::string proposed_archive_file_name(const std::string& archive_url);
// The view's SHA-256 when the archive still carries the name the URL gives it,
// else empty: a download saved under another name was checked when it arrived.
std::string preparation_sha256(const std::filesystem::path& archive_path, const updates::UpdateViewData& view);
// The service dialog's status line for a view.
std::string service_status_text(const updates::UpdateViewData& view);
// The file name of the apply script this system starts ("apply_update.cmd" on
// Windows, "apply_update.sh" elsewhere).
std::string apply_script_name(const std::filesystem::path& runnable_apply_script);
// The executable an update package must carry and the apply script restarts:
// "VelantrixSorter.exe" on Windows, elsewhere the running program's file name.
std::string installed_executable_name();

}  // namespace pixmerel::app
