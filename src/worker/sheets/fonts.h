#pragma once
// TrueType font lookup for the sheet drawing. Fonts are looked up by file name
// (Arial, Tahoma, Segoe UI, then DejaVu Sans) in the Windows fonts folder, the
// system's TrueType folder and the bare name, and kept in a small LRU cache
// shared by the export thread and the GUI thread.
#include <QFont>
#include <filesystem>
#include <string>
#include <vector>

namespace pixmerel::sheets {

// A font of `size` pixels per em, bold or regular. Never fails: without any
// font file the application's default font is used at that size. Thread-safe.
QFont load_font(int size, bool bold);

// The candidate file names, in lookup order.
const std::vector<std::string>& font_candidates(bool bold);
// Folders searched before the bare file name, in order.
std::vector<std::filesystem::path> font_search_folders();
// The font file that `load_font` uses, or empty when none was found.
std::filesystem::path resolve_font_file(bool bold);

// Number of entries in the (size, bold) cache, at most 8.
std::size_t font_cache_size();
void clear_font_cache();

// Text drawing needs a QGuiApplication. Tools, tests and benchmarks that run
// without one get an offscreen instance here; with an application already
// running this does nothing.
void ensure_gui_application();

}  // namespace pixmerel::sheets
