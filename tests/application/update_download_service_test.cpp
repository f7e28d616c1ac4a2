/*
 * Downloads archives from a local HTTP server and checks the reported digest, size and error
 * together with what is left on disk. The main rule is that the target name appears only after a
 * complete and verified transfer, and that a failed or cancelled one leaves neither a partial file
 * nor a damaged earlier one. An observer adds progress reports and a cancel check that is polled
 * during the transfer.
 */
#include "application/services/update_download_service.h"

#include <gtest/gtest.h>

#include <chrono>

#include "support/temp_dir.h"
#include "support/update_test_server.h"

namespace pixmerel::updates {
namespace {

namespace fs = std::filesystem;
using pixmerel::testing::LocalHttpServer;
using pixmerel::testing::read_text;
using pixmerel::testing::TempDir;
using pixmerel::testing::write_text;

// sha256("hello world")
const char* HELLO_SHA = "b94d27b9934d3e08a52e52d7da7dabfac484efe37a5380ee9088f7ace2efcde9";

// The member order matters: the server is constructed from a folder inside tmp, so tmp must be
// declared before it.
class UpdateDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string big;
    // Repeats the alphabet 100000 times, giving 2600000 bytes. Comparing the whole text shows lost
    // or reordered pieces that a size check alone would miss.
    for (int i = 0; i < 2600000; ++i) big.push_back(static_cast<char>('a' + i % 26));
    big_ = big;
    server.route("/hello.zip", {200, "hello world", "application/zip"});
    server.route("/big.zip", {200, big_, "application/zip"});
    server.route("/gone.zip", {404, "missing", "text/plain"});
    // The last value delays the answer by 40 seconds.
    server.route("/stalled.zip", {200, "late", "application/zip", 40});
    ASSERT_TRUE(server.start());
  }
  TempDir tmp;
  LocalHttpServer server{tmp / "server"};
  std::string big_;
  UpdateDownloadService service;
};

// Accepts loosely written input: spaces around the address, an upper-case digest and a target
// folder that does not exist yet. The digest in the result is lower case whatever the caller
// wrote.
TEST_F(UpdateDownload, downloads_with_digest_and_size) {
  const fs::path target = tmp / "downloads" / "nested" / "hello.zip";
  std::string upper = HELLO_SHA;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  const UpdateDownloadResult r =
      service.download_archive(" " + server.url("/hello.zip") + " ", target.string(), upper, 11);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.sha256, HELLO_SHA);
  EXPECT_EQ(r.size_bytes, 11);
  EXPECT_EQ(read_text(target), "hello world");

  // Without an expected digest or size nothing is compared, but the real size is still reported.
  const UpdateDownloadResult big = service.download_archive(server.url("/big.zip"), (tmp / "big.zip").string());
  ASSERT_TRUE(big.ok) << big.error;
  EXPECT_EQ(big.size_bytes, 2600000);
  EXPECT_EQ(read_text(tmp / "big.zip"), big_);
}

// An empty digest or a size of 0 switches that check off, so each row fails for one reason. The
// errors carry the actual value: 10 bytes announced and 11 received give "size_mismatch:11". Where
// the table has no error text, any non-empty one will do.
TEST_F(UpdateDownload, failures_leave_no_file) {
  struct Case {
    std::string path;
    std::string sha;
    long long size;
    std::string error;
  };
  const Case cases[] = {
      {"/hello.zip", std::string(64, 'f'), 0, std::string("sha256_mismatch:") + HELLO_SHA},
      {"/hello.zip", "", 10, "size_mismatch:11"},
      {"/gone.zip", "", 0, ""},
      {"/big.zip", "", 1000, ""},  // refused once it overruns the announced size
  };
  for (const Case& c : cases) {
    const fs::path target = tmp / "out" / "archive.zip";
    const UpdateDownloadResult r = service.download_archive(server.url(c.path), target.string(), c.sha, c.size);
    EXPECT_FALSE(r.ok);
    if (!c.error.empty()) {
      EXPECT_EQ(r.error, c.error);
    }
    EXPECT_FALSE(r.error.empty());
    EXPECT_FALSE(fs::exists(target));
    // fs::is_empty throws for a missing folder, so this also requires that "out" was created, even
    // for the 404 answer.
    EXPECT_TRUE(fs::is_empty(tmp / "out")) << "partial file left behind";
  }
  // An earlier file under the chosen name survives a failed download.
  write_text(tmp / "out" / "keep.zip", "earlier");
  // The digest "00" cannot match, and it is known to be wrong only after the download. The
  // existing file must therefore stay untouched until the check has passed.
  EXPECT_FALSE(service.download_archive(server.url("/hello.zip"), (tmp / "out" / "keep.zip").string(), "00").ok);
  EXPECT_EQ(read_text(tmp / "out" / "keep.zip"), "earlier");
}

// A blank address and an empty target each have their own error. A file: address is refused even
// though it could name a readable local file.
TEST_F(UpdateDownload, checks_arguments_first) {
  EXPECT_EQ(service.download_archive("  ", (tmp / "a.zip").string()).error, "archive_url_required");
  EXPECT_EQ(service.download_archive(server.url("/hello.zip"), "").error, "target_path_required");
  EXPECT_FALSE(service.download_archive("file:///etc/hostname", (tmp / "a.zip").string()).ok);
  EXPECT_FALSE(fs::exists(tmp / "a.zip"));
}

// Both rounds must end on the same pair, 2600000 of 2600000, whether the total comes from the
// caller or from the server.
TEST_F(UpdateDownload, reports_progress_in_bytes_of_the_total) {
  for (const long long announced : {0LL, 2600000LL}) {
    std::vector<std::pair<long long, long long>> seen;
    DownloadObserver observer;
    observer.progress = [&](long long received, long long total) { seen.emplace_back(received, total); };
    const fs::path target = tmp / ("big" + std::to_string(announced) + ".zip");
    const UpdateDownloadResult r =
        service.download_archive(server.url("/big.zip"), target.string(), "", announced, observer);
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_FALSE(seen.empty());
    // Received counts may repeat but must not fall.
    for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_GE(seen[i].first, seen[i - 1].first);
    // Without an expected size the server's Content-Length is the total.
    EXPECT_EQ(seen.back(), std::make_pair(2600000LL, 2600000LL));
  }
}

TEST_F(UpdateDownload, cancel_stops_a_stalled_transfer_and_leaves_no_file) {
  // The server waits 40 s before it answers; the cancel comes at the third poll.
  int polls = 0;
  DownloadObserver observer;
  // Polls one and two return false and the third returns true. No data has arrived by then, so
  // polling cannot depend on incoming bytes.
  observer.cancelled = [&] { return ++polls > 2; };
  const auto started = std::chrono::steady_clock::now();
  const UpdateDownloadResult r =
      service.download_archive(server.url("/stalled.zip"), (tmp / "out" / "a.zip").string(), "", 0, observer);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, DOWNLOAD_CANCELLED_ERROR);
  // The limit of 20 seconds is half the server's delay, so waiting for the answer would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  EXPECT_TRUE(fs::is_empty(tmp / "out"));
}

}  // namespace
}  // namespace pixmerel::updates
