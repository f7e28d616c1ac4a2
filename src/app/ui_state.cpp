/*
 * Keeps window state in one JSON document with two sections: folders by purpose and, for each
 * window, an object of values. Nothing is cached: a getter reads the file again, and a setter
 * reads it, replaces one entry and writes the whole document back, so entries it does not touch
 * are carried over. The typed accessors check the kind of the stored value and treat a wrong kind
 * like a missing entry.
 */
#include "app/ui_state.h"

#include <QDir>
#include <QFileInfo>

#include "common/json_file.h"
#include "infrastructure/runtime/storage.h"

namespace pixmerel::app {

namespace {

constexpr const char* FOLDERS = "folders";
constexpr const char* WINDOWS = "windows";

// Gives a copy, so a caller that changes the section must assign it back to the state, as
// remember_folder does. A missing or non-object section comes back as an empty object, which lets
// lookups and insertions go on without further checks.
Json object_at(const Json& j, const char* key) {
  if (!j.is_object()) return Json::object();
  const auto it = j.find(key);
  return it != j.end() && it->is_object() ? *it : Json::object();
}

}  // namespace

UiState::UiState(std::filesystem::path file) : file_(std::move(file)) {
  if (file_.empty()) file_ = storage::app_config_dir() / "window_state.json";
}

Json UiState::read() const {
  const std::optional<Json> j = try_read_json_file(file_);
  return j && j->is_object() ? *j : Json::object();
}

void UiState::write(const Json& state) const {
  try {
    write_json_file_atomic(file_, state, 4, true);
  } catch (const std::exception&) {
    // Best effort (see the header): the next run simply starts from defaults.
  }
}

QString UiState::folder(const std::string& purpose) const {
  const Json folders = object_at(read(), FOLDERS);
  const auto it = folders.find(purpose);
  if (it == folders.end() || !it->is_string()) return {};
  const QString path = QString::fromStdString(it->get<std::string>());
  // Existence is tested on reading and the entry stays in the file, so a folder that is away for a
  // while is offered again once it is back.
  return !path.isEmpty() && QFileInfo(path).isDir() ? path : QString();
}

void UiState::remember_folder(const std::string& purpose, const QString& path) {
  if (path.trimmed().isEmpty()) return;
  const QFileInfo info(path);
  // A path that is not an existing directory is treated as a file: "/a/b/x.jpg" stores "/a/b",
  // whether or not x.jpg exists.
  const QString dir = info.isDir() ? info.absoluteFilePath() : info.absolutePath();
  Json state = read();
  Json folders = object_at(state, FOLDERS);
  folders[purpose] = QDir::cleanPath(dir).toStdString();
  state[FOLDERS] = std::move(folders);
  write(state);
}

QString UiState::start_folder(const std::string& purpose, const QString& fallback) const {
  const QString remembered = folder(purpose);
  return remembered.isEmpty() ? fallback : remembered;
}

Json UiState::window_object(const std::string& window) const {
  const Json windows = object_at(read(), WINDOWS);
  const auto it = windows.find(window);
  return it != windows.end() && it->is_object() ? *it : Json::object();
}

void UiState::set_window_value(const std::string& window, const std::string& key, Json value) {
  Json state = read();
  Json windows = object_at(state, WINDOWS);
  // An entry of another kind is replaced by an empty object so that the key can be set; the
  // window's other keys are kept.
  Json w = windows.contains(window) && windows[window].is_object() ? windows[window] : Json::object();
  w[key] = std::move(value);
  windows[window] = std::move(w);
  state[WINDOWS] = std::move(windows);
  write(state);
}

QByteArray UiState::bytes(const std::string& window, const std::string& key) const {
  const Json w = window_object(window);
  const auto it = w.find(key);
  if (it == w.end() || !it->is_string()) return {};
  return QByteArray::fromBase64(QByteArray::fromStdString(it->get<std::string>()));
}

void UiState::set_bytes(const std::string& window, const std::string& key, const QByteArray& value) {
  // The bytes are arbitrary and a JSON string has to be valid text, hence Base64; bytes() decodes
  // it.
  set_window_value(window, key, value.toBase64().toStdString());
}

bool UiState::flag(const std::string& window, const std::string& key, bool fallback) const {
  const Json w = window_object(window);
  const auto it = w.find(key);
  return it != w.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

void UiState::set_flag(const std::string& window, const std::string& key, bool value) {
  set_window_value(window, key, value);
}

QString UiState::text(const std::string& window, const std::string& key) const {
  const Json w = window_object(window);
  const auto it = w.find(key);
  return it != w.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

void UiState::set_text(const std::string& window, const std::string& key, const QString& value) {
  set_window_value(window, key, value.toStdString());
}

}  // namespace pixmerel::app
