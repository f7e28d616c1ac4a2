// The image header check under hostile bytes: it never reads past the buffer,
// and a small image whose size it accepts never decodes to more pixels than
// the header declared (so the pixel limit cannot be slipped past the decoder).
#include "common/image_header.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <opencv2/imgcodecs.hpp>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pixmerel;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto dims = read_image_dimensions(bytes);
  const std::string verdict = check_image_pixels(dims, 0.25);  // a quarter megapixel
  if (!dims) {
    if (verdict != "image_size_unknown") std::abort();
    return 0;
  }
  if (dims->width == 0 || dims->height == 0) std::abort();
  if (!verdict.empty() || !decoded_by_opencv_itself(dims->format)) return 0;  // as load_image does
  cv::setNumThreads(1);
  try {
    const cv::Mat raw(1, static_cast<int>(size), CV_8UC1, const_cast<std::uint8_t*>(data));
    const cv::Mat decoded = cv::imdecode(raw, cv::IMREAD_COLOR);
    if (!decoded.empty() && static_cast<std::uint64_t>(decoded.cols) * static_cast<std::uint64_t>(decoded.rows) >
                                dims->width * dims->height) {
      std::fprintf(stderr, "%s header %llux%llu, decoded %dx%d\n", dims->format.c_str(),
                   static_cast<unsigned long long>(dims->width), static_cast<unsigned long long>(dims->height),
                   decoded.cols, decoded.rows);
      std::abort();  // the decoder made more pixels than the header said
    }
  } catch (const cv::Exception&) {
    // a broken image body: the decoder's own error
  }
  return 0;
}
