#pragma once
// What the windows remember between runs beside the order settings: the last
// folder of each purpose (so each file or folder dialog starts there), window
// geometry, splitter positions and view choices. One JSON file in the
// configuration folder, rewritten atomically on every change; a missing or
// unreadable file remembers nothing.
#include <QByteArray>
#include <QString>
#include <filesystem>
#include <string>

#include "common/json.h"

namespace pixmerel::app {

// The purposes whose last folder is remembered.
namespace folder_purpose {
inline constexpr const char* SHEETS = "sheets";                  // scanned sheets to add
inline constexpr const char* PHOTOS = "photos";                  // photo folders (sorting source, control sheets)
inline constexpr const char* SORTING_RESULT = "sorting_result";  // output folder of a sort
inline constexpr const char* BLANKS_RESULT = "blanks_result";    // where control sheets are written
inline constexpr const char* PROFILE_IMPORT = "profile_import";  // profile folders imported
inline constexpr const char* DIAGNOSTICS = "diagnostics";        // diagnostics files saved
}  // namespace folder_purpose

class UiState {
 public:
  // Empty: "window_state.json" in the configuration folder.
  explicit UiState(std::filesystem::path file = {});

  // The folder last used for `purpose`, when it still exists; else empty.
  QString folder(const std::string& purpose) const;
  // Remembers `path`'s folder for `purpose`: a folder as it is, a file's parent.
  void remember_folder(const std::string& purpose, const QString& path);
  // The start of a dialog of `purpose`: the remembered folder, else `fallback`.
  QString start_folder(const std::string& purpose, const QString& fallback = {}) const;

  // Opaque bytes (geometry, splitter state) and view choices of a window, under
  // "<window>.<key>".
  QByteArray bytes(const std::string& window, const std::string& key) const;
  void set_bytes(const std::string& window, const std::string& key, const QByteArray& value);
  bool flag(const std::string& window, const std::string& key, bool fallback) const;
  void set_flag(const std::string& window, const std::string& key, bool value);
  QString text(const std::string& window, const std::string& key) const;
  void set_text(const std::string& window, const std::string& key, const QString& value);

  const std::filesystem::path& file() const { return file_; }

 private:
  Json read() const;
  // Writes are best effort: a window must not fail because its layout was not kept.
  void write(const Json& state) const;
  Json window_object(const std::string& window) const;
  void set_window_value(const std::string& window, const std::string& key, Json value);

  std::filesystem::path file_;
};

}  // namespace pixmerel::app
