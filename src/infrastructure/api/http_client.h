#pragma once
// A small synchronous HTTP(S) client over libcurl. Server certificates are
// verified against the system's trusted roots; only http and https are spoken.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pixmerel::updates::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method = "GET";  // "GET" or "POST"
  std::string url;
  Headers headers;
  std::string body;          // sent with POST
  int timeout_seconds = 15;  // the whole exchange
  // Whether redirects may lead to plain http:// (off in the release mode).
  bool allow_insecure_redirects = true;
  // Bodies larger than this are refused as Failure::too_large (hostile servers).
  std::size_t max_body_bytes = 8 * 1024 * 1024;
};

enum class Failure { none, timeout, network, too_large };

struct Response {
  Failure failure = Failure::none;
  long status = 0;  // 0 when no HTTP status was received
  std::string body;
  std::string error_text;  // libcurl's description of a failure
};

Response perform(const Request& request);

// Streams the body of a GET to `sink` (which returns false to abort). A status
// of 400 or more is a failure. `idle_timeout_seconds` bounds the connection and
// every pause between two received pieces.
struct StreamResult {
  bool ok = false;
  long status = 0;
  Failure failure = Failure::none;
  std::string error_text;
};
// `progress`, when given, is called about once a second and after every piece
// with the bytes received so far and the announced length (0 when unknown); it
// returns false to abort, which also stops a transfer that waits for data.
using StreamProgress = std::function<bool(long long received, long long announced)>;
StreamResult stream_get(const std::string& url, int idle_timeout_seconds,
                        const std::function<bool(std::string_view)>& sink, const StreamProgress& progress = {});

// RFC 3986 percent-encoding of a query value.
std::string percent_encode(std::string_view value);

}  // namespace pixmerel::updates::http
