// The real program as a process: it takes the lock, and a termination request
// ends it through the normal shutdown, which removes the lock.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support/temp_dir.h"

namespace fs = std::filesystem;

TEST(AppProcess, holds_lock_while_running_and_releases_it_on_termination) {
  pixmerel::testing::TempDir dir;
  const fs::path exe = pixmerel::testing::binary_dir() / "pixmerel";
  ASSERT_TRUE(fs::exists(exe));
  // Copy the program out of the build tree so it runs as an installed build
  // (data under LOCALAPPDATA), not as a development run.
  const fs::path installed = dir / "install" / "pixmerel";
  fs::create_directories(installed.parent_path());
  fs::copy_file(exe, installed);
  const fs::path lock = dir / "local" / "Pixmerel" / "runtime" / "pixmerel.instance.lock";

  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setenv("LOCALAPPDATA", (dir / "local").c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    execl(installed.c_str(), installed.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  bool locked = false;
  for (int i = 0; i < 200 && !locked; ++i) {
    locked = fs::exists(lock) && pixmerel::testing::read_text(lock) == std::to_string(pid);
    if (!locked) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(locked) << "the running program must own the lock";
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(fs::exists(lock));
}
