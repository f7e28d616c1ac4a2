#pragma once
// The one JSON reader for files and network bodies: a size limit fit for the
// kind of document and a nesting limit, checked before the parser builds
// anything, so hostile input gives a clear error instead of a deep tree that
// would overflow the stack when it is copied or written out.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"

namespace pixmerel {

// Deepest nesting of arrays and objects any reader accepts.
inline constexpr int JSON_MAX_DEPTH = 256;
// Size limits by kind of document.
inline constexpr std::size_t JSON_FILE_MAX_BYTES = 64u * 1024 * 1024;    // settings, profiles, records
inline constexpr std::size_t JSON_NETWORK_MAX_BYTES = 4u * 1024 * 1024;  // server answers, manifests

struct JsonLimits {
  std::size_t max_bytes = JSON_FILE_MAX_BYTES;
  int max_depth = JSON_MAX_DEPTH;
};

struct JsonReadResult {
  std::optional<Json> value;
  // Empty when read; otherwise "json_too_large", "json_too_deep" or "json_invalid".
  std::string error;
  bool ok() const { return value.has_value(); }
};

// Deepest nesting of arrays and objects in `text` (strings skipped), stopping
// early once `stop_above` is passed. Linear, no recursion.
int json_nesting_depth(std::string_view text, int stop_above = JSON_MAX_DEPTH);

// Parses `text` (a leading UTF-8 byte-order mark is skipped) within the limits.
JsonReadResult parse_json_text(std::string_view text, const JsonLimits& limits = {});

// A readable sentence for an error code of parse_json_text.
std::string describe_json_error(const std::string& error, const JsonLimits& limits = {});

}  // namespace pixmerel
