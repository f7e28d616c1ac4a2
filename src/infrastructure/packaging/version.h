#pragma once
// Version identity of this build. The version is date-shaped and compared by the
// update check; the channel is the one requested from the release manifest.

namespace pixmerel {

inline constexpr const char* APP_VERSION = "2026.04.17";
inline constexpr const char* APP_RELEASE_CHANNEL = "stable";
inline constexpr const char* APP_DISPLAY_NAME = "Velantrix Sorter";

}  // namespace pixmerel
