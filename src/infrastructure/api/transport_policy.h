#pragma once
// Which URLs the client may contact: https always, plain http only outside the
// release mode.
#include <string>

#include "common/json.h"

namespace pixmerel::updates {

struct TransportDecision {
  bool allowed = false;
  std::string normalized_url;  // trimmed, trailing "/" removed
  std::string error;           // "transport_url_not_configured", "insecure_transport_url"
};

class TransportPolicy {
 public:
  explicit TransportPolicy(bool release_mode = false) : release_mode_(release_mode) {}

  bool release_mode() const { return release_mode_; }
  TransportDecision evaluate(const std::string& url) const;
  // A value that is not text counts as empty.
  TransportDecision evaluate(const Json& url) const;

 private:
  bool release_mode_;
};

}  // namespace pixmerel::updates
