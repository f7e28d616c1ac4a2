/*
 * Checks how commercial settings pass between a JSON file and memory. The tests point a store at a
 * path inside a temporary folder and compare what load returns with what is on disk. A missing
 * file is written out with defaults, while one that does not parse stays untouched and only the
 * returned values fall back. A bad value falls back alone, so its neighbours in the same file
 * still count.
 */
#include "infrastructure/config/commercial_config_store.h"

#include <gtest/gtest.h>

#include <limits>

#include "support/temp_dir.h"

namespace pixmerel::updates {
namespace {

using pixmerel::testing::read_text;
using pixmerel::testing::TempDir;
using pixmerel::testing::write_text;

TEST(CommercialConfigStore, missing_file_is_created_with_defaults) {
  TempDir tmp;
  CommercialConfigStore store(tmp / "config" / "commercial_settings.json");
  const CommercialConfig c = store.load();
  EXPECT_FALSE(c.backend_enabled);
  EXPECT_EQ(c.request_timeout_seconds, 15);
  EXPECT_EQ(c.release_channel, "stable");
  // The whole text is compared, so key order, the four-space indent and the lack of a final
  // newline are all part of the expectation. The test never makes the config folder itself, so
  // load has to create it.
  EXPECT_EQ(read_text(store.path()),
            "{\n    \"api_base_url\": \"\",\n    \"request_timeout_seconds\": 15,\n    \"backend_enabled\": false,\n"
            "    \"release_mode\": false,\n    \"release_channel\": \"stable\",\n    \"update_manifest_url\": \"\",\n"
            "    \"support_chat_url\": \"https://t.me/velantrix_support\"\n}");
}

TEST(CommercialConfigStore, reads_each_key_by_its_rule) {
  struct Case {
    const char* json;
    CommercialConfig expected;
  };
  // Text is trimmed and numbers may come as strings: "30" gives 30, and "12.5" loses its fraction
  // and gives 12. Zero and -4 give the default 15, while 1e12 stops at the largest int. A link
  // that is not http or https becomes empty, except the support link, which returns to its
  // default. For flags the words "YES" and "true" count as true, but the number 1 does not.
  const Case cases[] = {
      {R"({"api_base_url": " https://api.example.com/ ", "request_timeout_seconds": "30",
           "backend_enabled": "YES", "release_mode": 1, "release_channel": " beta ",
           "update_manifest_url": "ftp://x", "support_chat_url": " https://t.me/studio "})",
       {"https://api.example.com/", 30, true, false, "beta", "", "https://t.me/studio"}},
      {R"({"api_base_url": "api.example.com", "request_timeout_seconds": 0, "backend_enabled": "n",
           "release_mode": "true", "release_channel": "nightly", "update_manifest_url": "http://m/x.json",
           "support_chat_url": "file:///etc/passwd"})",
       {"", 15, false, true, "stable", "http://m/x.json", DEFAULT_SUPPORT_CHAT_URL}},
      {R"({"request_timeout_seconds": 7.9, "backend_enabled": "maybe"})",
       {"", 7, false, false, "stable", "", DEFAULT_SUPPORT_CHAT_URL}},
      {R"({"request_timeout_seconds": -4})", {"", 15, false, false, "stable", "", DEFAULT_SUPPORT_CHAT_URL}},
      {R"({"request_timeout_seconds": "12.5"})", {"", 12, false, false, "stable", "", DEFAULT_SUPPORT_CHAT_URL}},
      {R"({"request_timeout_seconds": 100000})", {"", 100000, false, false, "stable", "", DEFAULT_SUPPORT_CHAT_URL}},
      {R"({"request_timeout_seconds": 1e12})",
       {"", std::numeric_limits<int>::max(), false, false, "stable", "", DEFAULT_SUPPORT_CHAT_URL}},
  };
  for (const Case& c : cases) {
    TempDir tmp;
    write_text(tmp / "c.json", c.json);
    const CommercialConfig got = CommercialConfigStore(tmp / "c.json").load();
    // The JSON text is attached to each check because all rows share these lines, and a failure
    // would not otherwise say which row caused it.
    EXPECT_EQ(got.api_base_url, c.expected.api_base_url) << c.json;
    EXPECT_EQ(got.request_timeout_seconds, c.expected.request_timeout_seconds) << c.json;
    EXPECT_EQ(got.backend_enabled, c.expected.backend_enabled) << c.json;
    EXPECT_EQ(got.release_mode, c.expected.release_mode) << c.json;
    EXPECT_EQ(got.release_channel, c.expected.release_channel) << c.json;
    EXPECT_EQ(got.update_manifest_url, c.expected.update_manifest_url) << c.json;
    EXPECT_EQ(got.support_chat_url, c.expected.support_chat_url) << c.json;
  }
}

TEST(CommercialConfigStore, unreadable_file_gives_defaults_and_is_kept) {
  TempDir tmp;
  write_text(tmp / "c.json", "{broken");
  const CommercialConfig c = CommercialConfigStore(tmp / "c.json").load();
  EXPECT_EQ(c.request_timeout_seconds, 15);
  EXPECT_EQ(read_text(tmp / "c.json"), "{broken");
}

TEST(CommercialConfigStore, save_round_trips_normalised_values) {
  TempDir tmp;
  CommercialConfigStore store(tmp / "c.json");
  CommercialConfig c;
  c.api_base_url = "  https://api.example.com ";
  c.backend_enabled = true;
  c.release_channel = "beta";
  // A negative timeout must not survive the round trip: 15 comes back. The check holds whether
  // save or load replaces it.
  c.request_timeout_seconds = -1;
  store.save(c);
  const CommercialConfig back = store.load();
  EXPECT_EQ(back.api_base_url, "https://api.example.com");
  EXPECT_TRUE(back.backend_enabled);
  EXPECT_EQ(back.release_channel, "beta");
  EXPECT_EQ(back.request_timeout_seconds, 15);
}

}  // namespace
}  // namespace pixmerel::updates
