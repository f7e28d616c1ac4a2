#pragma once
// The order QR payload: a compact binary record (magic "VX", version, start
// frame, frames per sheet, optional frame list, template id, CRC-32) written as
// RFC 1924 base85 text, plus the hand-writable text form "VX|sf=..|c=..".
// Also draws QR images from payload text and reads QR text from scanned images.
#include <functional>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pixmerel {

struct OrderQrPayload {
  int version = 1;
  std::string tpl;
  int start_frame = 0;
  int frames_per_sheet = 0;
  // Explicit frame per column; absent for a binary version-1 record and for a
  // text payload without a usable list.
  std::optional<std::vector<int>> frame_numbers;

  bool operator==(const OrderQrPayload&) const = default;
};

}  // namespace pixmerel

namespace pixmerel::recognition {

// Base85 with the RFC 1924 alphabet; no zero shorthand, no padding characters.
std::string base85_encode(std::string_view bytes);
// nullopt for a character outside the alphabet or a group above 2^32 - 1.
std::optional<std::string> base85_decode(std::string_view text);

// The raw record before base85 (exposed for tests and tools).
std::string pack_payload_record(long long start_frame, long long frames_per_sheet, std::string_view tpl_id,
                                const std::vector<long long>* frame_numbers);

std::string encode_payload(long long start_frame, long long frames_per_sheet = 6, std::string_view tpl_id = "default",
                           const std::optional<std::vector<long long>>& frame_numbers = std::nullopt);

// What the control-sheet generator prints on every sheet: always the version-1 layout.
std::string build_order_qr_payload(long long start_frame, long long frames_per_sheet = 6,
                                   std::string_view tpl_id = "default", long long version = 1);

// Binary form first, then the text form; nothing when neither parses. Safe on
// any input (every length and offset is checked).
std::optional<OrderQrPayload> decode_payload(std::string_view text);
// The binary form alone: only a record whose CRC-32 holds.
std::optional<OrderQrPayload> decode_binary_payload(std::string_view text);

// QR code of `payload` at level M: black modules on white, `module_size` pixels
// per module, a quiet zone of `quiet_zone` modules. Three-channel RGB image.
// Throws std::runtime_error when the text cannot be encoded.
cv::Mat generate_qr_image(std::string_view payload, int module_size = 4, int quiet_zone = 2);

// Text of the first QR code found: zbar first, then OpenCV's detector. The
// image is BGR or grey. Never throws.
std::optional<std::string> read_qr_from_image(const cv::Mat& image);

// A harder read for codes whose modules are only a few pixels wide, blurred and
// noisy (low-resolution scans): zbar on the image binarised at Otsu's threshold,
// then, when the image is small enough for its modules to be small, on the image
// enlarged twice (bicubic) and binarised by its local mean. Each text found is offered to `accept`
// (a checksum test, say); the first accepted is returned. Never throws.
std::optional<std::string> read_small_qr_from_image(const cv::Mat& image,
                                                    const std::function<bool(const std::string&)>& accept);

}  // namespace pixmerel::recognition
