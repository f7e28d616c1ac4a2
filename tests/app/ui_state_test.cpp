#include "app/ui_state.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_dir.h"

using namespace pixmerel::app;
namespace fs = std::filesystem;

namespace {

QString q(const fs::path& p) { return QString::fromStdString(p.string()); }

}  // namespace

// What one run remembers, the next run (a new store on the same file) finds:
// a folder per purpose (a chosen file stands for its folder), and a window's
// bytes and view choices.
TEST(UiState, folders_and_window_choices_survive_a_restart) {
  pixmerel::testing::TempDir tmp;
  fs::create_directories(tmp / "scans");
  fs::create_directories(tmp / "photos");
  pixmerel::testing::write_text(tmp / "scans" / "a.jpg", "x");
  const fs::path file = tmp / "config" / "window_state.json";
  {
    UiState ui(file);
    EXPECT_TRUE(ui.folder(folder_purpose::SHEETS).isEmpty());
    EXPECT_EQ(ui.start_folder(folder_purpose::SHEETS, QStringLiteral("/fallback")), QStringLiteral("/fallback"));
    ui.remember_folder(folder_purpose::SHEETS, q(tmp / "scans" / "a.jpg"));
    ui.remember_folder(folder_purpose::PHOTOS, q(tmp / "photos"));
    ui.set_bytes("w", "geometry", QByteArray("\x01\x02\xff", 3));
    ui.set_flag("w", "only_current", true);
  }
  UiState again(file);
  EXPECT_EQ(again.folder(folder_purpose::SHEETS), q(tmp / "scans"));
  EXPECT_EQ(again.folder(folder_purpose::PHOTOS), q(tmp / "photos"));
  EXPECT_TRUE(again.folder(folder_purpose::DIAGNOSTICS).isEmpty());
  EXPECT_EQ(again.bytes("w", "geometry"), QByteArray("\x01\x02\xff", 3));
  EXPECT_TRUE(again.flag("w", "only_current", false));
  EXPECT_FALSE(again.flag("w", "other", false));

  // A folder removed since is not offered; an unreadable file remembers nothing.
  fs::remove_all(tmp / "photos");
  EXPECT_TRUE(again.folder(folder_purpose::PHOTOS).isEmpty());
  pixmerel::testing::write_text(file, "{ not json");
  EXPECT_TRUE(UiState(file).folder(folder_purpose::SHEETS).isEmpty());
  UiState(file).remember_folder(folder_purpose::SHEETS, q(tmp / "scans"));
  EXPECT_EQ(UiState(file).folder(folder_purpose::SHEETS), q(tmp / "scans"));
}
