#pragma once
// The sorting settings file (settings.json in the configuration folder): the
// operator's sorting choices on top of the active profile's products, prices,
// promotion rule and template path.
#include <filesystem>
#include <optional>

#include "worker/records/order_records.h"

namespace pixmerel::records {

// config/settings.json.
std::filesystem::path default_settings_path();

// Without a path: reads the normal settings file and takes products, promotion
// and template path from the active profile (profile-backed mode). With a path:
// every field comes from that file, profile values as defaults. A missing file
// is created with the profile defaults; an unreadable or invalid one gives the
// defaults and is left untouched. Profile read errors propagate (the settings
// file is then neither read nor written).
AppSettings load_settings(const std::optional<std::filesystem::path>& path = std::nullopt);

// Four-space indented UTF-8 JSON in the fixed key order; creates the folder.
// Write errors propagate.
void save_settings(const AppSettings& settings, const std::optional<std::filesystem::path>& path = std::nullopt);

Json settings_to_json(const AppSettings& settings);

}  // namespace pixmerel::records
