// Feeds arbitrary text to the QR payload decoder (binary base85 form, then the
// text form) and to the base85 reader: any input must decode or yield nothing
// without reading out of bounds. A decoded payload's numbers must survive a
// re-encode as a binary record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

// The decoder is compiled into this target so that libFuzzer sees its branches
// (the core library itself is built without coverage instrumentation).
#include "worker/recognition/order_qr.cpp"  // NOLINT(bugprone-suspicious-include)

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace qr = pixmerel::recognition;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)qr::base85_decode(text);
  const auto payload = qr::decode_payload(text);
  if (!payload) return 0;
  const auto again = qr::decode_payload(qr::encode_payload(payload->start_frame, payload->frames_per_sheet, "t"));
  const auto clamp = [](int v) { return v < 0 ? 0 : (v > 65535 ? 65535 : v); };
  if (!again || again->start_frame != clamp(payload->start_frame) ||
      again->frames_per_sheet != clamp(payload->frames_per_sheet)) {
    std::abort();
  }
  return 0;
}
