// The desktop entry and AppStream metainfo the Linux package installs.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/orders_fixtures.h"
#include "support/temp_dir.h"

namespace pixmerel::packaging {
namespace {

namespace fs = std::filesystem;

// PIXMEREL_SOURCE_DIR comes from the build as a compile definition, so the paths lead into the
// source tree whatever folder the test is started from.
const fs::path kLinux = fs::path(PIXMEREL_SOURCE_DIR) / "resources" / "linux";

TEST(DesktopFiles, entry_and_metainfo_validate_and_name_what_is_installed) {
  const fs::path desktop = kLinux / "ru.velantrix.Pixmerel.desktop";
  const fs::path metainfo = kLinux / "ru.velantrix.Pixmerel.metainfo.xml";
  const std::string entry = testing::read_text(desktop);
  // The closing newline in the first three strings pins where the value ends: "Exec=pixmerel
  // --flag" would fail. The two [ru] strings only ask that a translation is present, so its
  // wording may change freely.
  for (const char* line : {"Exec=pixmerel\n", "Icon=ru.velantrix.Pixmerel\n", "Name=Velantrix Sorter\n",
                           "GenericName[ru]=", "Comment[ru]="})
    EXPECT_NE(entry.find(line), std::string::npos) << line;
  const std::string info = testing::read_text(metainfo);
  EXPECT_NE(info.find("<launchable type=\"desktop-id\">ru.velantrix.Pixmerel.desktop</launchable>"), std::string::npos);
  for (const char* icon : {"pixmerel.svg", "pixmerel-16.png", "pixmerel-48.png", "pixmerel-256.png"})
    EXPECT_TRUE(fs::is_regular_file(fs::path(PIXMEREL_SOURCE_DIR) / "resources" / "icons" / icon)) << icon;

  // The validator is optional: where the shell can't find it, the check is skipped and the test
  // can still pass.
  if (testing::run_command("command -v desktop-file-validate").exit_code == 0) {
    const auto r = testing::run_command("desktop-file-validate '" + desktop.string() + "' 2>&1");
    EXPECT_EQ(r.exit_code, 0) << r.output;
  }
  if (testing::run_command("command -v appstreamcli").exit_code == 0) {
    // Without --no-net the tool would try the web addresses in the metainfo, and the result would
    // depend on the network.
    const auto r = testing::run_command("appstreamcli validate --no-net '" + metainfo.string() + "' 2>&1");
    EXPECT_EQ(r.exit_code, 0) << r.output;
  }
}

}  // namespace
}  // namespace pixmerel::packaging
