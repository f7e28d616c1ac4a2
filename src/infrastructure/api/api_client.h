#pragma once
// A minimal JSON-over-HTTP client with string error codes instead of exceptions.
#include <optional>
#include <string>

#include "common/json.h"
#include "infrastructure/api/http_client.h"
#include "infrastructure/api/transport_policy.h"

namespace pixmerel::updates {

struct ApiResponse {
  bool ok = false;
  int status_code = 0;  // 0 when no HTTP status was received
  Json payload = Json::object();
  std::string error;  // empty when ok
};

class ApiClient {
 public:
  ApiClient(std::string base_url = {}, int timeout_seconds = 15, bool enabled = true, bool release_mode = false,
            std::optional<TransportPolicy> transport_policy = std::nullopt);

  ApiResponse get(const std::string& path, const http::Headers& headers = {}) const;
  ApiResponse post(const std::string& path, const Json& payload, const http::Headers& headers = {}) const;

  int timeout_seconds() const { return timeout_seconds_; }
  bool enabled() const { return enabled_; }
  bool release_mode() const { return release_mode_; }
  const std::string& base_url() const { return base_url_; }
  const std::string& transport_error() const { return transport_error_; }

 private:
  ApiResponse request(const std::string& method, const std::string& path, const Json* payload,
                      const http::Headers& headers) const;

  std::string base_url_;
  int timeout_seconds_;
  bool enabled_;
  bool release_mode_;
  std::string transport_error_;
};

// The code of an error answer: the first of "error", "message", "detail" that is
// a short token of [A-Za-z0-9_.-]; else "http_{status}".
std::string error_code_from_body(const Json& payload, long status);

}  // namespace pixmerel::updates
