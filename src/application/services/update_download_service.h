#pragma once
// Downloads a release archive with its SHA-256 and size checks. The body goes to
// a temporary file beside the target and replaces the target only once every
// check passed, so a failure leaves no partial file (and an older file intact).
#include <functional>
#include <string>

namespace pixmerel::updates {

// The error of a download stopped through `DownloadObserver::cancelled`.
inline constexpr const char* DOWNLOAD_CANCELLED_ERROR = "download_cancelled";

// Optional hooks of a download, called on the downloading thread.
struct DownloadObserver {
  // Bytes received so far and the expected total: the expected size when one was
  // given, else the length the server announced, else 0.
  std::function<void(long long received, long long total)> progress;
  // Polled during the transfer (also while it waits for data); true stops it.
  std::function<bool()> cancelled;
};

inline constexpr int DOWNLOAD_TIMEOUT_SECONDS = 60;
inline constexpr std::size_t DOWNLOAD_CHUNK_BYTES = 1048576;

struct UpdateDownloadResult {
  bool ok = false;
  std::string path;
  std::string sha256;  // lowercase hex of the downloaded bytes
  long long size_bytes = 0;
  std::string error;  // empty when ok
};

class UpdateDownloadService {
 public:
  explicit UpdateDownloadService(int timeout_seconds = DOWNLOAD_TIMEOUT_SECONDS) : timeout_seconds_(timeout_seconds) {}

  // `expected_size_bytes` below 1 skips the size check; an empty digest skips the
  // digest check.
  UpdateDownloadResult download_archive(const std::string& archive_url, const std::string& target_path,
                                        const std::string& expected_sha256 = {}, long long expected_size_bytes = 0,
                                        const DownloadObserver& observer = {}) const;

 private:
  int timeout_seconds_;
};

}  // namespace pixmerel::updates
