// HEIF/HEIC phone photos through libheif. The rotation and mirroring a phone
// stores as the file's transformation properties are applied by libheif; the
// EXIF orientation tag inside a HEIC repeats them and is not applied a second time.
#include <libheif/heif.h>

#include <opencv2/imgproc.hpp>

#include "infrastructure/imaging/page_decoders.h"

namespace pixmerel::imaging::detail {
namespace {

// These deleters let unique_ptr release the libheif objects on each early return of the decoder.
// Locals are destroyed in reverse order, so the decoded image and the handle go before the context
// they came from.
struct ContextDeleter {
  void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HandleDeleter {
  void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct ImageDeleter {
  void operator()(heif_image* i) const { heif_image_release(i); }
};
struct OptionsDeleter {
  void operator()(heif_decoding_options* o) const { heif_decoding_options_free(o); }
};

}  // namespace

// Twelve bytes cover the first box's size, its "ftyp" mark and the major brand. A HEIF brand that
// libheif cannot decode still counts, so such a file goes to the HEIF decoder and fails there.
bool looks_like_heif(const std::string& head) {
  if (head.size() < 12) return false;
  const heif_filetype_result t =
      heif_check_filetype(reinterpret_cast<const uint8_t*>(head.data()), static_cast<int>(head.size()));
  return t == heif_filetype_yes_supported || t == heif_filetype_yes_unsupported;
}

// The error is set first and cleared only after the pixels are copied, so a plain return at any
// step reports "image_unreadable".
PageImageResult decode_heif_image(const std::string& bytes, double max_megapixels) {
  PageImageResult r;
  r.error = "image_unreadable";
  std::unique_ptr<heif_context, ContextDeleter> ctx(heif_context_alloc());
  if (!ctx) return r;
  // The context reads straight from `bytes`, which must stay alive and unchanged until the context
  // is freed; the caller's string outlives this call.
  if (heif_context_read_from_memory_without_copy(ctx.get(), bytes.data(), bytes.size(), nullptr).code != heif_error_Ok)
    return r;
  heif_image_handle* raw_handle = nullptr;
  if (heif_context_get_primary_image_handle(ctx.get(), &raw_handle).code != heif_error_Ok || !raw_handle) return r;
  const std::unique_ptr<heif_image_handle, HandleDeleter> handle(raw_handle);
  const int w = heif_image_handle_get_width(handle.get());
  const int h = heif_image_handle_get_height(handle.get());
  if (w <= 0 || h <= 0) return r;
  // Checked on the declared size, before decoding allocates memory for the pixels. Any verdict
  // other than "image_too_large" is reported as "image_unreadable".
  const std::string verdict = check_image_pixels(
      ImageDimensions{static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h), "heif"}, max_megapixels);
  if (!verdict.empty()) {
    r.error = verdict == "image_too_large" ? verdict : "image_unreadable";
    return r;
  }
  const std::unique_ptr<heif_decoding_options, OptionsDeleter> options(heif_decoding_options_alloc());
  heif_image* raw_image = nullptr;
  if (heif_decode_image(handle.get(), &raw_image, heif_colorspace_RGB, heif_chroma_interleaved_RGB, options.get())
              .code != heif_error_Ok ||
      !raw_image)
    return r;
  const std::unique_ptr<heif_image, ImageDeleter> image(raw_image);
  int stride = 0;
  // Rows may be padded, so `stride` can exceed the pixel bytes: a 100-pixel row needs at least
  // 300. A smaller stride would make the view below overlap its rows.
  const uint8_t* data = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
  const int iw = heif_image_get_width(image.get(), heif_channel_interleaved);
  const int ih = heif_image_get_height(image.get(), heif_channel_interleaved);
  if (!data || iw <= 0 || ih <= 0 || stride < iw * 3) return r;
  const cv::Mat view(ih, iw, CV_8UC3, const_cast<uint8_t*>(data), static_cast<size_t>(stride));
  cv::Mat bgr;
  // `view` only borrows libheif's memory; the conversion writes into a buffer that `bgr` owns, so
  // the result survives the release of `image`.
  cv::cvtColor(view, bgr, cv::COLOR_RGB2BGR);
  r.image = std::move(bgr);
  r.error.clear();
  return r;
}

}  // namespace pixmerel::imaging::detail
