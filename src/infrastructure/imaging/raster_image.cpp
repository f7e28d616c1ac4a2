// Single images through Qt's image readers, OpenCV as the fallback.
#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <algorithm>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "infrastructure/imaging/page_decoders.h"

namespace pixmerel::imaging::detail {
namespace {

cv::Mat qimage_to_bgr(const QImage& image) {
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
  // Colour JPEGs decode to opaque 32-bit pixels, stored B, G, R, 0xff: the
  // channels are taken over directly rather than through a 24-bit copy first.
  if (image.format() == QImage::Format_RGB32 && image.width() > 0 && image.height() > 0) {
    const cv::Mat view(image.height(), image.width(), CV_8UC4, const_cast<uchar*>(image.constBits()),
                       static_cast<size_t>(image.bytesPerLine()));
    cv::Mat bgr;
    cv::cvtColor(view, bgr, cv::COLOR_BGRA2BGR);  // copies out of the QImage buffer
    return bgr;
  }
#endif
  const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
  if (rgb.isNull() || rgb.width() <= 0 || rgb.height() <= 0) return {};
  const cv::Mat view(rgb.height(), rgb.width(), CV_8UC3, const_cast<uchar*>(rgb.constBits()),
                     static_cast<size_t>(rgb.bytesPerLine()));
  cv::Mat bgr;
  cv::cvtColor(view, bgr, cv::COLOR_RGB2BGR);  // copies out of the QImage buffer
  return bgr;
}

cv::Mat any_to_bgr8(const cv::Mat& image) {
  if (image.empty() || image.type() == CV_8UC3) return image;
  cv::Mat src = image;
  if (src.depth() != CV_8U)
    src.convertTo(src, CV_MAKETYPE(CV_8U, src.channels()), src.depth() == CV_16U ? 1.0 / 257.0 : 1.0);
  cv::Mat bgr;
  if (src.channels() == 4)
    cv::cvtColor(src, bgr, cv::COLOR_BGRA2BGR);
  else if (src.channels() == 1)
    cv::cvtColor(src, bgr, cv::COLOR_GRAY2BGR);
  else
    bgr = src;
  return bgr;
}

}  // namespace

PageImageResult decode_raster_image(const std::string& bytes, double max_megapixels, bool apply_exif) {
  PageImageResult r;
  r.error = "image_unreadable";
  QByteArray data = QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()));
  QBuffer buffer(&data);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  // The size from the header, before anything is decoded; a format we do not
  // parse ourselves is taken only when Qt's reader knows its size.
  std::optional<ImageDimensions> dims = read_image_dimensions(bytes);
  const bool known = dims.has_value();
  if (!dims) {
    const QSize s = reader.size();
    if (s.isValid() && s.width() > 0 && s.height() > 0)
      dims = ImageDimensions{static_cast<std::uint64_t>(s.width()), static_cast<std::uint64_t>(s.height()), ""};
  }
  const std::string verdict = check_image_pixels(dims, max_megapixels);
  if (verdict == "image_too_large") {
    r.error = verdict;
    return r;
  }
  if (!verdict.empty()) return r;
  try {
    reader.setAutoTransform(apply_exif);  // EXIF orientation
    // Room for the allowed pixels at 4 bytes each (Qt's own default is 256 MB).
    reader.setAllocationLimit(static_cast<int>(std::min(max_megapixels * 4.0 + 64.0, 16384.0)));
    QImage image;
    if (reader.read(&image)) {
      cv::Mat bgr = qimage_to_bgr(image);
      if (!bgr.empty()) {
        r.image = std::move(bgr);
        r.error.clear();
        return r;
      }
    }
  } catch (const std::exception&) {
    // fall through to OpenCV's decoder
  }
  // OpenCV only for the formats whose header we checked and that it decodes itself.
  if (!known || !decoded_by_opencv_itself(dims->format)) return r;
  const cv::Mat raw(1, static_cast<int>(bytes.size()), CV_8UC1, const_cast<char*>(bytes.data()));
  cv::Mat decoded = cv::imdecode(raw, cv::IMREAD_COLOR);
  if (decoded.empty()) return r;
  r.image = any_to_bgr8(decoded);
  r.error.clear();
  return r;
}

cv::Mat apply_orientation(const cv::Mat& image, int orientation) {
  cv::Mat out;
  switch (orientation) {
    case 2:
      cv::flip(image, out, 1);
      return out;
    case 3:
      cv::rotate(image, out, cv::ROTATE_180);
      return out;
    case 4:
      cv::flip(image, out, 0);
      return out;
    case 5:
      cv::transpose(image, out);
      return out;
    case 6:
      cv::rotate(image, out, cv::ROTATE_90_CLOCKWISE);
      return out;
    case 7:
      cv::transpose(image, out);
      cv::rotate(out, out, cv::ROTATE_180);
      return out;
    case 8:
      cv::rotate(image, out, cv::ROTATE_90_COUNTERCLOCKWISE);
      return out;
    default:
      return image;
  }
}

}  // namespace pixmerel::imaging::detail
