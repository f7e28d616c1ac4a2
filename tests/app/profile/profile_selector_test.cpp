// The mode selector's profile status line follows the profile dialog.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QTimer>

#include "app/app.h"
#include "app/mode_selector_window.h"
#include "app/profile/profile_settings_window.h"
#include "app/profile/recording_profile_prompter.h"
#include "app/qt_test_app.h"
#include "infrastructure/config/profile_loader.h"
#include "support/profile_sandbox.h"

namespace pixmerel::app::profile {
namespace {

using pixmerel::testing::ProfileSandbox;

// Builds the expected status line for an allowed profile feature; only the id at the end varies
// between checks.
QString status_for(const char* id) { return QStringLiteral("Профиль товаров и цен: доступно | активный: ") + id; }

TEST(ProfileSelector, status_line_follows_a_switch_while_the_dialog_is_open) {
  pixmerel::testing::qt_app();
  ProfileSandbox box;
  box.install_shipped_profile("garden");
  auto prompter = std::make_shared<RecordingProfilePrompter>();
  AppServices s;
  s.active_profile_id = [] { return profiles::get_active_profile_id(); };
  QString seen_during;
  // The callback needs the shell, but the shell is built from the services that hold the callback.
  // The pointer breaks this circle and must be set before the dialog is opened.
  Shell* shell_ptr = nullptr;
  s.run_profile_dialog = [&](QWidget* parent, const std::function<void()>& on_changed) {
    ProfileSettingsWindow w(parent, profiles::get_active_profile_id(), {prompter, {}, {}});
    // Links the window's signal to the shell's callback, which is what refreshes the status line
    // while the dialog is still open.
    QObject::connect(&w, &ProfileSettingsWindow::profile_changed, &w, [on_changed](const QString&) { on_changed(); });
    w.profile_combo()->setCurrentIndex(w.profile_combo()->findData(QStringLiteral("garden")));
    // Read before the callback returns: a shell that refreshed only after the dialog closed would
    // still show "default" here.
    seen_during = shell_ptr->selector()->profiles_status()->text();
  };
  Shell shell(s);
  shell_ptr = &shell;
  shell.show();
  EXPECT_EQ(shell.selector()->profiles_status()->text(), status_for("default"));
  shell.open_profile_dialog();
  EXPECT_EQ(seen_during, status_for("garden"));
  EXPECT_EQ(shell.selector()->profiles_status()->text(), status_for("garden"));
}

// The production wiring runs the dialog modally over the selector for the active profile.
TEST(ProfileSelector, default_wiring_runs_the_dialog_modally) {
  pixmerel::testing::qt_app();
  ProfileSandbox box;
  box.install_shipped_profile("garden");
  profiles::set_active_profile_id("garden");
  AppServices all = default_app_services();
  ASSERT_TRUE(all.run_profile_dialog);
  // Only the two profile callbacks are taken from the production set, so the other services stay
  // unset in this shell.
  AppServices s;
  s.active_profile_id = all.active_profile_id;
  s.run_profile_dialog = all.run_profile_dialog;
  Shell shell(s);
  shell.show();
  QString shown_profile;
  bool modal = false;
  QString seen_during;
  // A modal dialog blocks open_profile_dialog() in its own event loop. The timer is queued
  // beforehand and fires inside that loop, where it can inspect and drive the dialog; reject()
  // then ends the loop and lets the call return.
  QTimer::singleShot(0, [&] {
    auto* w = shell.selector()->findChild<ProfileSettingsWindow*>();
    ASSERT_NE(w, nullptr);
    modal = w->isModal() && w->isVisible();
    shown_profile = w->profile_combo()->currentData().toString();
    w->profile_combo()->setCurrentIndex(w->profile_combo()->findData(QStringLiteral("default")));
    seen_during = shell.selector()->profiles_status()->text();
    w->reject();
  });
  shell.open_profile_dialog();
  EXPECT_TRUE(modal);
  EXPECT_EQ(shown_profile, QStringLiteral("garden"));
  EXPECT_EQ(seen_during, status_for("default"));
  EXPECT_EQ(profiles::get_active_profile_id(), "default");
}

}  // namespace
}  // namespace pixmerel::app::profile
