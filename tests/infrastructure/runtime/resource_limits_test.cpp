#include "infrastructure/runtime/resource_limits.h"

#include <gtest/gtest.h>

#include "common/json_file.h"
#include "support/orders_fixtures.h"
#include "support/temp_dir.h"

namespace pixmerel::storage {
namespace {

using testing::run_command;

std::string cli_under(const std::string& limit, const testing::TempDir& tmp, const std::string& args) {
  return "sh -c \"" + limit + " && '" + path_to_utf8(testing::binary_dir() / "pixmerel-cli") + "' --data-dir '" +
         path_to_utf8(tmp / "data") + "' " + args + "\"";
}

// Too few open files ended the program with a signal from its event loop, or
// made a folder of photos look empty; now it says so and exits with 1. A soft
// limit that the hard one lets it raise is raised.
TEST(ResourceLimits, regression_too_few_open_files_is_an_error_not_a_signal) {
  testing::TempDir tmp;
  testing::write_text(tmp / "photos" / "G" / "IMG_1.jpg", "not decoded here");
  struct Case {
    const char* limit;
    int exit_code;
    bool says_why;
  } cases[] = {{"ulimit -n 9", 1, true}, {"ulimit -n 5", 1, true}, {"ulimit -S -n 9", 0, false}};
  for (const Case& c : cases) {
    const auto r = run_command(cli_under(c.limit, tmp, "profile list"));
    EXPECT_EQ(r.exit_code, c.exit_code) << c.limit << "\n" << r.output;
    EXPECT_EQ(r.output.find("too few open files allowed") != std::string::npos, c.says_why) << c.limit << r.output;
  }
}

TEST(ResourceLimits, no_memory_cap_keeps_the_thread_pool) {
  // The test runner sets no address-space cap; with one the pool is switched off.
  EXPECT_FALSE(fit_worker_threads_to_memory_limit());
  EXPECT_EQ(ensure_open_file_headroom(8), "");
}

}  // namespace
}  // namespace pixmerel::storage
