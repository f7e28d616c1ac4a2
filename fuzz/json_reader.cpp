// The one JSON reader under hostile bytes: the first two bytes choose the depth
// and size limits, the rest is the document. Whatever it accepts stays within
// its limits, and copying, writing out and the canonical text (all recursive)
// never overflow the stack on it.
#include "common/json_reader.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "application/services/calculated_order_service.h"
#include "common/json_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pixmerel;
  if (size < 2) return 0;
  JsonLimits limits;
  limits.max_depth = 1 + data[0] % JSON_MAX_DEPTH;
  limits.max_bytes = data[1] == 0xFF ? JSON_FILE_MAX_BYTES : static_cast<std::size_t>(data[1]) * 64;
  const std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);
  const JsonReadResult r = parse_json_text(text, limits);
  if (r.ok() != r.error.empty()) std::abort();
  if (!r.ok()) {
    if (r.error != "json_too_large" && r.error != "json_too_deep" && r.error != "json_invalid") std::abort();
    if (r.error == "json_too_large" && text.size() <= limits.max_bytes) std::abort();
    return 0;
  }
  if (text.size() > limits.max_bytes) std::abort();
  const Json copy = *r.value;  // recursive copy
  const std::string dumped = dump_json(copy, -1);
  if (json_nesting_depth(dumped, JSON_MAX_DEPTH) > limits.max_depth) std::abort();
  (void)application::canonical_json_text(copy);
  // What we write we read back, within the same limits.
  const JsonReadResult again = parse_json_text(dumped, {JSON_FILE_MAX_BYTES, limits.max_depth});
  if (!again.ok()) std::abort();
  return 0;
}
