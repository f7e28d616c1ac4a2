/*
 * Turns a scanned page into a fixed-size upright image of its order table. auto_detect_table_roi
 * finds a rough rectangle from long ruling lines, snap_roi_to_table refines such a rectangle to a
 * four-cornered outline, and perspective_warp maps the outline onto the template's size.
 * normalize_page_from_roi chains the last two, while normalize_page_from_points starts from given
 * corners. Detection runs on 8-bit grey from to_grey8, and the warp samples the image it was
 * given. Quads pass through _order_points before warping, because the warp pairs corners by
 * position in the list.
 */
#include "worker/recognition/page_location.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>

#include "common/json_file.h"
#include "common/json_values.h"
#include "common/numeric.h"
#include "infrastructure/imaging/page_file.h"
#include "worker/recognition/adaptive_threshold_strips.h"
#include "worker/recognition/line_morphology.h"
#include "worker/recognition/scan_config_values.h"

namespace pixmerel::recognition {
namespace {

constexpr double kPi = 3.14159265358979323846;

using Contours = std::vector<std::vector<cv::Point>>;

Contours external_contours(const cv::Mat& binary) {
  Contours contours;
  // Outer outlines alone are wanted: the cells inside a ruled table would otherwise come back as
  // contours of their own.
  cv::findContours(binary, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
  return contours;
}

cv::Mat rect_kernel(int w, int h) { return cv::getStructuringElement(cv::MORPH_RECT, cv::Size(w, h)); }

// Adaptive threshold block size: max(31, (n // div) with its lowest bit set).
int odd_block(int n, int div) { return std::max(31, (n / div) | 1); }

// cv::getPerspectiveTransform takes single-precision points, while quads are kept in double.
std::vector<cv::Point2f> to_float_points(const PointList& pts) {
  std::vector<cv::Point2f> out;
  out.reserve(pts.size());
  for (const auto& p : pts) out.emplace_back(static_cast<float>(p.x), static_cast<float>(p.y));
  return out;
}

// Turns a box found in the search region into a padded page rectangle. offset_y is the number of
// rows cut off above the region; the limits keep the padded rectangle from running past the image.
RoiRect padded_box(const cv::Rect& box, int offset_y, int pad, cv::Size size) {
  RoiRect r;
  r.x = std::max(0, box.x - pad);
  r.y = std::max(0, box.y + offset_y - pad);
  r.w = std::min(size.width - r.x, box.width + 2 * pad);
  r.h = std::min(size.height - r.y, box.height + 2 * pad);
  return r;
}

// Second attempt for pages where the ruling gave no usable shape: it takes the largest dark blob
// covering at least 3 % of the region, whatever its proportions.
std::optional<RoiRect> fallback_table_roi(const cv::Mat& region, int offset_y, int pad, cv::Size size) {
  const int sh = region.rows, sw = region.cols;
  cv::Mat blur, bin;
  cv::GaussianBlur(region, blur, cv::Size(5, 5), 0);
  // The inverse threshold makes ink white, which is what the closing and the contour search work
  // on. A shorter side of 1500 gives a block of 1500 / 15 = 100, made odd as 101.
  adaptive_threshold_strips(blur, bin, 255, cv::ADAPTIVE_THRESH_GAUSSIAN_C, cv::THRESH_BINARY_INV,
                            odd_block(std::min(sh, sw), 15), 12);
  cv::morphologyEx(bin, bin, cv::MORPH_CLOSE, rect_kernel(7, 7));
  const Contours contours = external_contours(bin);
  const double min_area = 0.03 * sh * sw;
  int best = -1;
  double best_area = -1.0;
  for (size_t i = 0; i < contours.size(); ++i) {
    const double area = cv::contourArea(contours[i]);
    if (area >= min_area && area > best_area) {
      best_area = area;
      best = static_cast<int>(i);
    }
  }
  if (best < 0) return std::nullopt;
  return padded_box(cv::boundingRect(contours[best]), offset_y, pad, size);
}

// The kernels are used as configured; a value OpenCV cannot use fails here with
// the setting's name rather than deep inside the filter.
void check_kernels(const PageLocationConfig& c, bool with_morph) {
  if (c.detect_blur_ksize <= 0 || c.detect_blur_ksize % 2 == 0) {
    CV_Error(cv::Error::StsBadArg,
             "scan setting detect_blur_ksize must be odd and positive, got " + std::to_string(c.detect_blur_ksize));
  }
  // Only snapping uses this kernel. Detection passes with_morph = false, so a bad value here does
  // not stop it.
  if (with_morph && c.detect_morph_ksize <= 0) {
    CV_Error(cv::Error::StsBadArg,
             "scan setting detect_morph_ksize must be positive, got " + std::to_string(c.detect_morph_ksize));
  }
}

}  // namespace

// The defaults live in the member initialisers alone: a fresh object supplies the fallback for
// each key.
PageLocationConfig PageLocationConfig::from_scan(const Json& scan) {
  PageLocationConfig c;
  c.detect_blur_ksize = cfg::read_int(scan, "detect_blur_ksize", c.detect_blur_ksize);
  c.detect_morph_ksize = cfg::read_int(scan, "detect_morph_ksize", c.detect_morph_ksize);
  c.detect_padding = cfg::read_int(scan, "detect_padding", c.detect_padding);
  return c;
}

cv::Size normalized_size(const Json& tmpl) {
  int w = cfg::read_int(tmpl, "normalized_width", 1200);
  int h = cfg::read_int(tmpl, "normalized_height", 600);
  // A zero size would make the warp fall back to the source size; keep the default shape instead.
  if (w <= 0) w = 1200;
  // Each side falls back on its own, so a width of 0 with a height of 800 gives 1200 x 800.
  if (h <= 0) h = 600;
  return {w, h};
}

cv::Mat to_grey8(const cv::Mat& image) {
  if (image.empty()) return {};
  cv::Mat src = image;
  if (src.depth() != CV_8U) {
    double scale = 1.0;
    // 65535 / 257 is exactly 255, so the full 16-bit range maps onto the 8-bit one. Real-valued
    // images are taken to run from 0 to 1.
    if (src.depth() == CV_16U) scale = 1.0 / 257.0;
    if (src.depth() == CV_32F || src.depth() == CV_64F) scale = 255.0;
    // src is a second header on the caller's pixels. The change of type makes convertTo allocate a
    // new buffer, so the input stays untouched.
    src.convertTo(src, CV_MAKETYPE(CV_8U, src.channels()), scale);
  }
  cv::Mat grey;
  switch (src.channels()) {
    case 1:
      // An 8-bit grey input is returned without copying, so the result shares its pixels with the
      // input and must not be written to.
      grey = src;
      break;
    case 3:
      cv::cvtColor(src, grey, cv::COLOR_BGR2GRAY);
      break;
    case 4:
      cv::cvtColor(src, grey, cv::COLOR_BGRA2GRAY);
      break;
    default:
      cv::extractChannel(src, grey, 0);
  }
  return grey;
}

cv::Mat to_bgr8(const cv::Mat& image) {
  if (image.empty()) return {};
  // Shares its pixels with the input, unlike the converted results below.
  if (image.type() == CV_8UC3) return image;
  if (image.depth() == CV_8U && image.channels() == 4) {
    cv::Mat bgr;
    cv::cvtColor(image, bgr, cv::COLOR_BGRA2BGR);
    return bgr;
  }
  if (image.depth() != CV_8U && image.channels() == 3) {
    cv::Mat bgr;
    const double scale = image.depth() == CV_16U ? 1.0 / 257.0 : (image.depth() >= CV_32F ? 255.0 : 1.0);
    image.convertTo(bgr, CV_8UC3, scale);
    return bgr;
  }
  cv::Mat bgr;
  // What remains goes through grey, so the result has three equal channels.
  cv::cvtColor(to_grey8(image), bgr, cv::COLOR_GRAY2BGR);
  return bgr;
}

std::optional<cv::Mat> load_image(const std::filesystem::path& path) { return load_image_checked(path).image; }

double max_image_megapixels(const Json& scan) {
  const double v = cfg::read_real(scan, "max_image_megapixels", DEFAULT_MAX_IMAGE_MEGAPIXELS);
  // Zero, negative, NaN and infinite settings all give the default, so the limit cannot be
  // switched off from the configuration.
  return v > 0 && std::isfinite(v) ? v : DEFAULT_MAX_IMAGE_MEGAPIXELS;
}

ImageLoadResult load_image_checked(const std::filesystem::path& path, double max_megapixels) {
  imaging::PageImageResult page = imaging::load_single_page(path, max_megapixels);
  return {std::move(page.image), std::move(page.error)};
}

// The unturned cases return a header on the same pixels; the three real turns return a new image.
// Quarter turns swap width and height.
cv::Mat rotate_image(const cv::Mat& image, int angle) {
  if (image.empty()) return image;
  cv::Mat out;
  switch (angle) {
    case 90:
      cv::rotate(image, out, cv::ROTATE_90_CLOCKWISE);
      return out;
    case -90:
    case 270:
      cv::rotate(image, out, cv::ROTATE_90_COUNTERCLOCKWISE);
      return out;
    case 180:
      cv::rotate(image, out, cv::ROTATE_180);
      return out;
    default:
      return image;
  }
}

std::optional<RoiRect> auto_detect_table_roi(const cv::Mat& image, const Json& scan) {
  return auto_detect_table_roi(image, PageLocationConfig::from_scan(scan));
}

std::optional<RoiRect> auto_detect_table_roi(const cv::Mat& image, const PageLocationConfig& config) {
  check_kernels(config, false);
  const cv::Mat grey = to_grey8(image);
  if (grey.empty()) return std::nullopt;
  // The top fifth is left out of the search: a page of 1000 rows is searched from row 200 down.
  // Boxes found below are in region coordinates until padded_box adds the offset back.
  const int offset = static_cast<int>(0.2 * grey.rows);
  // A copy, so the blurs see the search region alone and not the rows above it.
  const cv::Mat region = grey.rowRange(offset, grey.rows).clone();
  const int sh = region.rows, sw = region.cols;
  if (sh <= 0 || sw <= 0) return std::nullopt;

  cv::Mat blur, bin;
  cv::GaussianBlur(region, blur, cv::Size(config.detect_blur_ksize, config.detect_blur_ksize), 0);
  adaptive_threshold_strips(blur, bin, 255, cv::ADAPTIVE_THRESH_GAUSSIAN_C, cv::THRESH_BINARY_INV,
                            odd_block(std::min(sh, sw), 20), 10);
  cv::Mat lines;
  // Line lengths follow the region, with a floor for small images: a region 2000 wide uses 200 for
  // horizontal lines, one 200 wide uses 30 rather than 20.
  cv::add(open_with_line(bin, std::max(sw / 10, 30), true), open_with_line(bin, std::max(sh / 10, 15), false),
          lines);  // saturating
  // The closing bridges small breaks so that the ruling forms one outline. Three dilations by 5 x
  // 5 then grow it about 6 pixels on each side, so the box found is already slightly larger than
  // the table before detect_padding is added.
  cv::morphologyEx(lines, lines, cv::MORPH_CLOSE, rect_kernel(15, 15));
  cv::dilate(lines, lines, rect_kernel(5, 5), cv::Point(-1, -1), 3);

  const Contours contours = external_contours(lines);
  const cv::Size size = grey.size();
  if (contours.empty()) return fallback_table_roi(region, offset, config.detect_padding, size);

  const double min_area = 0.02 * sh * sw;
  int best = -1;
  double best_score = 0.0;
  for (size_t i = 0; i < contours.size(); ++i) {
    const double area = cv::contourArea(contours[i]);
    const cv::Rect box = cv::boundingRect(contours[i]);
    if (area < min_area || box.height <= 0) continue;
    const double ratio = static_cast<double>(box.width) / box.height;
    // Drops shapes more than twice as tall as wide, very flat strips, and anything narrower than a
    // quarter of the region.
    if (ratio < 0.5 || ratio > 10.0 || box.width < 0.25 * sw) continue;
    // Of two equal shapes the lower one wins: the table sits below the photos.
    const double score = area * (0.5 + static_cast<double>(box.y) / sh);
    if (best < 0 || score > best_score) {
      best = static_cast<int>(i);
      best_score = score;
    }
  }
  // Contours were found but none passed the filters; the fallback starts again from the grey
  // region, not from the line mask.
  if (best < 0) return fallback_table_roi(region, offset, config.detect_padding, size);
  return padded_box(cv::boundingRect(contours[best]), offset, config.detect_padding, size);
}

std::optional<PointList> snap_roi_to_table(const cv::Mat& image, const RoiRect& roi, const PageLocationConfig& config) {
  check_kernels(config, true);
  const cv::Mat grey = to_grey8(image);
  if (grey.empty()) return std::nullopt;
  // The intersection trims a rectangle that reaches past the image, and is empty when the two do
  // not overlap.
  const cv::Rect crop_rect = cv::Rect(roi.x, roi.y, roi.w, roi.h) & cv::Rect(0, 0, grey.cols, grey.rows);
  if (crop_rect.width <= 0 || crop_rect.height <= 0) return std::nullopt;
  // A copy, so the blur sees the rectangle alone and not the ink around it.
  const cv::Mat crop = grey(crop_rect).clone();
  const double crop_area = static_cast<double>(crop_rect.area());
  const cv::Point2d origin(crop_rect.x, crop_rect.y);

  cv::Mat blur;
  cv::GaussianBlur(crop, blur, cv::Size(config.detect_blur_ksize, config.detect_blur_ksize), 0);
  const cv::Mat close_kernel = rect_kernel(config.detect_morph_ksize, config.detect_morph_ksize);
  const int h_line = std::max(roi.w / 6, 20), v_line = std::max(roi.h / 6, 10);

  std::optional<std::vector<cv::Point>> best_poly;
  double best_area = -1.0;
  // Pairs of threshold block size, which must be odd, and the constant subtracted from the local
  // mean. All four passes run, and the largest four-sided contour over all of them wins; on equal
  // areas the earlier pass keeps its place.
  const std::pair<int, int> passes[] = {{31, 10}, {21, 8}, {41, 12}, {15, 6}};
  for (const auto& [block, c] : passes) {
    cv::Mat bin, closed, lines, combined;
    adaptive_threshold_strips(blur, bin, 255, cv::ADAPTIVE_THRESH_GAUSSIAN_C, cv::THRESH_BINARY_INV, block, c);
    cv::morphologyEx(bin, closed, cv::MORPH_CLOSE, close_kernel);
    cv::add(open_with_line(bin, h_line, true), open_with_line(bin, v_line, false), lines);
    cv::add(closed, lines, combined);
    for (const auto& contour : external_contours(combined)) {
      const double area = cv::contourArea(contour);
      // Shapes below 15 % of the rectangle are more likely a cell or a word than the table
      // outline.
      if (area < 0.15 * crop_area) continue;
      const double perimeter = cv::arcLength(contour, true);
      // Tolerances grow until the outline reduces to four corners, so the closest such fit is
      // used. For a perimeter of 2000 they are 30, 40, 60 and 80 pixels. The break ends this
      // search alone; other contours are still tried.
      for (const double eps : {0.015, 0.02, 0.03, 0.04}) {
        std::vector<cv::Point> poly;
        cv::approxPolyDP(contour, poly, eps * perimeter, true);
        if (poly.size() == 4) {
          if (area > best_area) {
            best_area = area;
            best_poly = poly;
          }
          break;
        }
      }
    }
  }
  if (best_poly) {
    PointList quad;
    // Contours are relative to the crop, so its origin is added to get back to page pixels.
    for (const auto& p : *best_poly) quad.emplace_back(p.x + origin.x, p.y + origin.y);
    return _order_points(quad);
  }

  // No four-sided outline: the minimum-area rectangle of the largest dark shape.
  cv::Mat bin;
  cv::GaussianBlur(crop, blur, cv::Size(5, 5), 0);
  // With THRESH_OTSU the threshold of 0 is ignored and computed from the histogram of the crop.
  cv::threshold(blur, bin, 0, 255, cv::THRESH_BINARY_INV | cv::THRESH_OTSU);
  cv::morphologyEx(bin, bin, cv::MORPH_CLOSE, rect_kernel(7, 7));
  const Contours contours = external_contours(bin);
  int best = -1;
  double largest = -1.0;
  for (size_t i = 0; i < contours.size(); ++i) {
    const double area = cv::contourArea(contours[i]);
    if (area >= 0.15 * crop_area && area > largest) {
      largest = area;
      best = static_cast<int>(i);
    }
  }
  if (best < 0) return std::nullopt;
  cv::Point2f corners[4];
  cv::minAreaRect(contours[best]).points(corners);
  PointList quad;
  for (const auto& p : corners) quad.emplace_back(p.x + origin.x, p.y + origin.y);
  // minAreaRect gives its corners in an order that depends on the rectangle's angle, so they are
  // sorted before use.
  return _order_points(quad);
}

cv::Mat normalize_page_from_roi(const cv::Mat& image, const RoiRect& roi, const Json& tmpl, const Json& scan) {
  const PageLocationConfig config = PageLocationConfig::from_scan(scan);
  const cv::Size out = normalized_size(tmpl);
  if (const auto snapped = snap_roi_to_table(image, roi, config)) {
    // A snapped outline is moved outward by the padding so that the table's border lines stay
    // inside the result. The bare rectangle below is used without padding, its corners already in
    // warp order.
    return perspective_warp(image, expand_quad(*snapped, config.detect_padding, image.size()), out.width, out.height);
  }
  const double x = roi.x, y = roi.y, w = roi.w, h = roi.h;
  return perspective_warp(image, {{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}}, out.width, out.height);
}

cv::Mat normalize_page_from_points(const cv::Mat& image, const PointList& points, const Json& tmpl) {
  const cv::Size out = normalized_size(tmpl);
  // _order_points passes a list of other than four points through unchanged, and perspective_warp
  // then raises a cv::Exception from its size assertion.
  return perspective_warp(image, _order_points(points), out.width, out.height);
}

cv::Mat perspective_warp(const cv::Mat& image, const PointList& quad, int out_w, int out_h) {
  CV_Assert(quad.size() == 4);
  out_w = std::max(1, out_w);
  out_h = std::max(1, out_h);
  const float w1 = static_cast<float>(out_w - 1), h1 = static_cast<float>(out_h - 1);
  // Targets are pixel centres: for a width of 1200 the right corners land on column 1199, not
  // 1200.
  const std::vector<cv::Point2f> dst = {{0, 0}, {w1, 0}, {w1, h1}, {0, h1}};
  const cv::Mat m = cv::getPerspectiveTransform(to_float_points(quad), dst);
  // An empty image still gives a black canvas of the requested size.
  if (image.empty()) return cv::Mat::zeros(out_h, out_w, CV_8UC3);
  cv::Mat out;
  cv::warpPerspective(image, out, m, cv::Size(out_w, out_h), cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar());
  return out;
}

RoiRect _roi_from_points(const PointList& points, cv::Size image_size, int pad) {
  if (points.empty()) return {0, 0, 1, 1};
  double min_x = points[0].x, max_x = points[0].x, min_y = points[0].y, max_y = points[0].y;
  for (const auto& p : points) {
    min_x = std::min(min_x, p.x), max_x = std::max(max_x, p.x);
    min_y = std::min(min_y, p.y), max_y = std::max(max_y, p.y);
  }
  // Rounding goes outward on both sides before padding. In a 100-wide image, x from 10.2 to 20.7
  // with pad 2 gives x0 = 8, x1 = 23 and a width of 15.
  const int x0 = std::max(0, static_cast<int>(std::floor(min_x)) - pad);
  const int y0 = std::max(0, static_cast<int>(std::floor(min_y)) - pad);
  const int x1 = std::min(image_size.width - 1, static_cast<int>(std::ceil(max_x)) + pad);
  const int y1 = std::min(image_size.height - 1, static_cast<int>(std::ceil(max_y)) + pad);
  return {x0, y0, std::max(1, x1 - x0), std::max(1, y1 - y0)};
}

cv::Mat _micro_rotate(const cv::Mat& image, double max_angle) {
  const cv::Mat grey = to_grey8(image);
  if (grey.empty()) return image;
  cv::Mat edges;
  cv::Canny(grey, edges, 50, 150, 3);
  std::vector<cv::Vec4i> lines;
  cv::HoughLinesP(edges, lines, 1, kPi / 180.0, 100, 100, 10);
  std::vector<double> angles;
  for (const auto& l : lines) {
    // Vertical lines count as well, folded to their deviation from upright: 91.2 and -88.8 degrees
    // both become 1.2. Lines further off than max_angle on both axes are ignored.
    const double a = std::atan2(l[3] - l[1], l[2] - l[0]) * 180.0 / kPi;
    if (std::abs(a) < max_angle) {
      angles.push_back(a);
    } else if (std::abs(a - 90.0) < max_angle) {
      angles.push_back(a - 90.0);
    } else if (std::abs(a + 90.0) < max_angle) {
      angles.push_back(a + 90.0);
    }
  }
  if (angles.empty()) return image;
  const double angle = num::median(angles);
  // No sign change is needed: with y pointing down a positive angle means the line falls to the
  // right, and a positive OpenCV rotation turns counter-clockwise, which lifts it.
  const cv::Mat m = cv::getRotationMatrix2D(cv::Point2f(image.cols / 2.0f, image.rows / 2.0f), angle, 1.0);
  cv::Mat out;
  // Replicating the border avoids black wedges at the corners, which could later pass for ink.
  cv::warpAffine(image, out, m, image.size(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
  return out;
}

PointList _order_points(const PointList& points) {
  if (points.size() != 4) return points;
  cv::Point2d c(0, 0);
  for (const auto& p : points) c += p * 0.25;
  std::vector<std::pair<double, cv::Point2d>> by_angle;
  for (const auto& p : points) by_angle.emplace_back(std::atan2(p.y - c.y, p.x - c.x), p);
  // With y pointing down, ascending angles around the centroid run clockwise on screen, so
  // neighbours in the list are neighbours on the outline. For an upright rectangle this gives
  // top-left, top-right, bottom-right, bottom-left.
  std::stable_sort(by_angle.begin(), by_angle.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  PointList sorted;
  for (const auto& e : by_angle) sorted.push_back(e.second);
  size_t start = 0;
  for (size_t i = 1; i < 4; ++i) {
    if (sorted[i].x + sorted[i].y < sorted[start].x + sorted[start].y) start = i;
  }
  // The cycle is turned so that the corner with the smallest x + y, taken as top-left, comes
  // first; the cyclic order is kept.
  std::rotate(sorted.begin(), sorted.begin() + static_cast<long>(start), sorted.end());
  // The second corner must lie to the right of the fourth; swapping them leaves the first and
  // third in place.
  if (sorted[1].x < sorted[3].x) std::swap(sorted[1], sorted[3]);
  return sorted;
}

PointList expand_quad(const PointList& points, double amount, cv::Size image_size) {
  if (amount <= 0 || points.empty()) return _order_points(points);
  cv::Point2d c(0, 0);
  for (const auto& p : points) c += p / static_cast<double>(points.size());
  PointList moved;
  for (const auto& p : points) {
    const cv::Point2d d = p - c;
    const double len = std::hypot(d.x, d.y);
    // The move follows the ray from the centroid, not each axis: a corner at (30, 40) from it
    // moves by (6, 8) for an amount of 10. A point on the centroid has no direction and stays put.
    cv::Point2d q = len > 0 ? p + d * (amount / len) : p;
    // The inner max keeps the upper limit at 0 or more, since std::clamp is undefined when its
    // limits are reversed.
    q.x = std::clamp(q.x, 0.0, static_cast<double>(std::max(0, image_size.width - 1)));
    q.y = std::clamp(q.y, 0.0, static_cast<double>(std::max(0, image_size.height - 1)));
    moved.push_back(q);
  }
  return _order_points(moved);
}

}  // namespace pixmerel::recognition
