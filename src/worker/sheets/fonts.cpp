/*
 * Finds a usable font file on disk, registers it with Qt and hands out QFont objects by pixel size
 * and weight. A lookup first tries the shared cache; on a miss it takes the family remembered for
 * that weight, or searches the candidate files if the weight has not been asked for yet. One mutex
 * guards both the cached fonts and the remembered families. Qt's font database needs a GUI
 * application, so load_font makes sure of one first.
 */
#include "worker/sheets/fonts.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QString>
#include <QStringList>
#include <cstdlib>
#include <fstream>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

namespace pixmerel::sheets {
namespace {

constexpr std::size_t kCacheCapacity = 8;

// A failed search is stored too, as an empty optional, so a machine without these fonts is
// searched once per weight and not on each cache miss.
struct FontCache {
  std::mutex mutex;
  std::list<std::pair<std::pair<int, bool>, QFont>> entries;  // most recent first
  // Family registered for each face, resolved once per process.
  std::map<bool, std::optional<QString>> families;
};

FontCache& cache() {
  static FontCache instance;
  return instance;
}

// A regular file that starts like a TrueType/OpenType font (or collection).
bool loadable(const std::filesystem::path& p) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(p, ec) || ec) return false;
  std::ifstream in(p, std::ios::binary);
  char tag[4] = {};
  if (!in.read(tag, 4)) return false;
  // The length is given explicitly because the tag can contain zero bytes, at which a plain C
  // string would end.
  const std::string_view t(tag, 4);
  return t == std::string_view("\x00\x01\x00\x00", 4) || t == "true" || t == "OTTO" || t == "ttcf";
}

// Every candidate file that exists and looks like a font, in lookup order.
std::vector<std::filesystem::path> font_files(bool bold) {
  std::vector<std::filesystem::path> out;
  const auto folders = font_search_folders();
  // Names are the outer loop, so a preferred name in the last folder still beats a later name in
  // the first. The bare name is tried after the folders, relative to the working directory.
  for (const auto& name : font_candidates(bold)) {
    for (const auto& folder : folders) {
      const auto p = folder / name;
      if (loadable(p)) out.push_back(p);
    }
    if (loadable(name)) out.push_back(std::filesystem::absolute(name));
  }
  return out;
}

// The first candidate that the font database accepts wins.
std::optional<QString> register_face(bool bold) {
  for (const auto& file : font_files(bold)) {
    const int id = QFontDatabase::addApplicationFont(QString::fromStdString(file.string()));
    if (id < 0) continue;
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    if (!families.isEmpty()) return families.front();
  }
  return std::nullopt;
}

}  // namespace

const std::vector<std::string>& font_candidates(bool bold) {
  static const std::vector<std::string> regular = {"arial.ttf", "tahoma.ttf", "segoeui.ttf", "DejaVuSans.ttf"};
  static const std::vector<std::string> bold_faces = {"arialbd.ttf", "tahomabd.ttf", "segoeuib.ttf",
                                                      "DejaVuSans-Bold.ttf"};
  return bold ? bold_faces : regular;
}

std::vector<std::filesystem::path> font_search_folders() {
  std::vector<std::filesystem::path> folders;
#ifdef _WIN32
  const char* windir = std::getenv("WINDIR");
  folders.push_back(std::filesystem::path(windir && *windir ? windir : "C:/Windows") / "Fonts");
#else
  // The system's TrueType folder holds one subfolder per font family.
  const std::filesystem::path root = "/usr/share/fonts/truetype";
  folders.push_back(root);
  std::error_code ec;
  // With a missing root the iterator equals end and the loop is skipped.
  for (const auto& entry : std::filesystem::directory_iterator(root, ec)) {
    if (entry.is_directory(ec)) folders.push_back(entry.path());
  }
#endif
  return folders;
}

std::filesystem::path resolve_font_file(bool bold) {
  const auto files = font_files(bold);
  return files.empty() ? std::filesystem::path() : files.front();
}

QFont load_font(int size, bool bold) {
  ensure_gui_application();
  size = std::max(1, size);
  FontCache& c = cache();
  std::lock_guard<std::mutex> lock(c.mutex);
  const auto key = std::make_pair(size, bold);
  for (auto it = c.entries.begin(); it != c.entries.end(); ++it) {
    if (it->first == key) {
      // splice relinks the node without copying it, so the iterator stays valid for the return
      // below.
      c.entries.splice(c.entries.begin(), c.entries, it);
      return it->second;
    }
  }
  auto fam = c.families.find(bold);
  // Registration runs under the lock, so two threads cannot register the same face twice.
  if (fam == c.families.end()) fam = c.families.emplace(bold, register_face(bold)).first;
  QFont font;
  if (fam->second) font.setFamily(*fam->second);
  font.setPixelSize(size);
  font.setBold(bold);
  font.setHintingPreference(QFont::PreferNoHinting);
  c.entries.emplace_front(key, font);
  if (c.entries.size() > kCacheCapacity) c.entries.pop_back();
  return font;
}

std::size_t font_cache_size() {
  std::lock_guard<std::mutex> lock(cache().mutex);
  return cache().entries.size();
}

// Families survive, since their files stay registered with Qt; the next load_font rebuilds the
// font without a new search.
void clear_font_cache() {
  std::lock_guard<std::mutex> lock(cache().mutex);
  cache().entries.clear();
}

void ensure_gui_application() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (QCoreApplication::instance() != nullptr) return;
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // QGuiApplication keeps references to argc and argv, so they must live as long as it does.
    static int argc = 1;
    static char name[] = "pixmerel";
    static char* argv[] = {name, nullptr};
    // Deliberately never destroyed: it must outlive every static that uses fonts.
    new QGuiApplication(argc, argv);
  });
}

}  // namespace pixmerel::sheets
