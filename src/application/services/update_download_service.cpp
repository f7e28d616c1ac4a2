/*
 * Streams an HTTP body through a fixed-size buffer into a randomly named file beside the target,
 * hashing the same bytes it writes. Two callbacks go to the HTTP client: the sink takes the data,
 * the watch reports progress and polls for cancellation, and either returns false to stop. They
 * leave flags and counters behind, from which the code after the transfer picks the error to
 * report. Digest and size are checked only once the file is closed, and the rename onto the target
 * comes last.
 */
#include "application/services/update_download_service.h"

#include <QCryptographicHash>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <system_error>

#include "common/json_file.h"
#include "common/text_rules.h"
#include "infrastructure/api/http_client.h"

namespace pixmerel::updates {

namespace fs = std::filesystem;

namespace {

// The random suffix keeps two downloads of one target from sharing a partial file, and staying in
// the target's directory lets the final rename replace a name instead of moving data.
fs::path temp_path_for(const fs::path& target) {
  std::random_device rd;
  fs::path part = target;
  part += ".part" + std::to_string(rd());
  return part;
}

}  // namespace

UpdateDownloadResult UpdateDownloadService::download_archive(const std::string& archive_url,
                                                             const std::string& target_path,
                                                             const std::string& expected_sha256,
                                                             long long expected_size_bytes,
                                                             const DownloadObserver& observer) const {
  UpdateDownloadResult r;
  const std::string url = text::trim(archive_url);
  if (url.empty()) {
    r.error = "archive_url_required";
    return r;
  }
  if (text::trim(target_path).empty()) {
    r.error = "target_path_required";
    return r;
  }
  // The computed digest is lowercase hex and is compared as text, so the expected one is brought
  // to the same form first.
  const std::string expected = text::to_lower(text::trim(expected_sha256));
  const long long expected_size = expected_size_bytes > 0 ? expected_size_bytes : 0;

  const fs::path target = fs::absolute(path_from_utf8(target_path));
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) {
    r.error = ec.message();
    return r;
  }
  const fs::path part = temp_path_for(target);
  std::ofstream out(part, std::ios::binary | std::ios::trunc);
  if (!out) {
    r.error = std::strerror(errno);
    return r;
  }

  QCryptographicHash digest(QCryptographicHash::Sha256);
  std::string chunk;
  chunk.reserve(DOWNLOAD_CHUNK_BYTES);
  long long size = 0;
  std::string write_error;
  // Hashes and counts a chunk only after the stream accepted it. An empty buffer counts as
  // success, so the final call is harmless when the body ended exactly on a chunk boundary.
  const auto flush = [&]() -> bool {
    if (chunk.empty()) return true;
    out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    if (!out) {
      write_error = std::strerror(errno);
      return false;
    }
    digest.addData(QByteArrayView(chunk.data(), static_cast<qsizetype>(chunk.size())));
    size += static_cast<long long>(chunk.size());
    chunk.clear();
    return true;
  };
  long long received = 0;
  bool oversized = false;
  bool cancelled = false;
  // Starts below zero so that a first report of 0 bytes still gets through.
  long long reported = -1;
  const auto watch = [&](long long now, long long announced) {
    if (observer.cancelled && observer.cancelled()) {
      cancelled = true;
      return false;
    }
    if (observer.progress && now != reported) {
      reported = now;
      // A negative announced length is raised to 0, which observers read as an unknown total.
      observer.progress(now, expected_size > 0 ? expected_size : std::max(announced, 0LL));
    }
    return true;
  };
  const http::StreamProgress progress =
      observer.progress || observer.cancelled ? http::StreamProgress(watch) : http::StreamProgress();
  const auto sink = [&](std::string_view piece) {
    received += static_cast<long long>(piece.size());
    // A body longer than announced is refused as soon as it overruns, so a
    // hostile server cannot fill the disk.
    if (expected_size > 0 && received > expected_size) {
      oversized = true;
      return false;
    }
    // A piece may straddle chunks: with 1048570 bytes buffered, a 10-byte piece adds 6, flushes
    // the full chunk and leaves 4 for the next.
    while (!piece.empty()) {
      const std::size_t take = std::min(piece.size(), DOWNLOAD_CHUNK_BYTES - chunk.size());
      chunk.append(piece.substr(0, take));
      piece.remove_prefix(take);
      if (chunk.size() == DOWNLOAD_CHUNK_BYTES && !flush()) return false;
    }
    return true;
  };
  const http::StreamResult got = http::stream_get(url, timeout_seconds_, sink, progress);
  const bool flushed = got.ok && flush();
  // Closing pushes out the stream's own buffer, so a late write failure shows in the test below;
  // the file must also be closed before it is renamed.
  out.close();
  if (!got.ok || !flushed || !out) {
    fs::remove(part, ec);
    // Causes set by the callbacks are tested first, because a stop they asked for may otherwise
    // look like an ordinary transfer failure.
    if (cancelled) {
      r.error = DOWNLOAD_CANCELLED_ERROR;
    } else if (oversized) {
      r.error = "size_mismatch:" + std::to_string(received);
    } else if (!write_error.empty()) {
      r.error = write_error;
    } else if (!got.ok) {
      r.error = got.error_text.empty() ? std::string("download failed") : got.error_text;
    } else {
      r.error = std::strerror(errno);
    }
    return r;
  }

  const std::string actual = digest.result().toHex().toStdString();
  if (!expected.empty() && expected != actual) {
    fs::remove(part, ec);
    r.error = "sha256_mismatch:" + actual;
    return r;
  }
  // Overruns were already refused in the sink, so this catches a body that ended short.
  if (expected_size > 0 && expected_size != size) {
    fs::remove(part, ec);
    r.error = "size_mismatch:" + std::to_string(size);
    return r;
  }
  fs::rename(part, target, ec);
  if (ec) {
    // A separate code keeps the clean-up from overwriting the rename error reported below.
    std::error_code ignore;
    fs::remove(part, ignore);
    r.error = ec.message();
    return r;
  }
  r.ok = true;
  r.path = path_to_utf8(target);
  r.sha256 = actual;
  r.size_bytes = size;
  return r;
}

}  // namespace pixmerel::updates
