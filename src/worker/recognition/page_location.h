#pragma once
// Loading a scanned page, quarter turns, and locating and normalising the order
// table: the table region is warped onto a fixed-size upright image whose pixel
// grid is the recognition template's coordinate system.
//
// Coordinates are source-image pixels, origin top-left, x right, y down. A quad is
// four points ordered top-left, top-right, bottom-right, bottom-left.
#include <filesystem>
#include <opencv2/core.hpp>
#include <optional>
#include <vector>

#include "common/image_header.h"
#include "common/json.h"
#include "worker/records/order_records.h"

namespace pixmerel::recognition {

using PointList = std::vector<cv::Point2d>;

// The "scan" keys of table location, read once.
struct PageLocationConfig {
  int detect_blur_ksize = 5;   // Gaussian kernel of detection and snapping; must be odd and positive
  int detect_morph_ksize = 3;  // closing kernel of snapping
  int detect_padding = 10;     // padding of a found ROI and outward move of a snapped quad, pixels

  static PageLocationConfig from_scan(const Json& scan);
};

// Size of the normalised table image from the template ("normalized_width" and
// "normalized_height", 1200 x 600 when missing or not positive).
cv::Size normalized_size(const Json& tmpl);

// Grey 8-bit copy of any image (BGR, BGRA, grey; 8- or 16-bit or real); empty for empty.
cv::Mat to_grey8(const cv::Mat& image);
// BGR 8-bit copy of any image, same rules.
cv::Mat to_bgr8(const cv::Mat& image);

// The page as a BGR image with its EXIF orientation applied, or nothing when the
// file cannot be read or holds several pages. Never throws.
std::optional<cv::Mat> load_image(const std::filesystem::path& path);

struct ImageLoadResult {
  std::optional<cv::Mat> image;
  // Empty when loaded; "image_too_large" (the header declares more pixels than
  // allowed; nothing was decoded), "multi_page_file" (a PDF or TIFF of several
  // pages: read them with imaging::PageFile), "pdf_encrypted", or "image_unreadable".
  std::string error;
};
// load_image with the reason of a failure. The size is checked from the header
// before any decoder runs; `max_megapixels` is the scan key
// "max_image_megapixels" (see max_image_megapixels below).
ImageLoadResult load_image_checked(const std::filesystem::path& path,
                                   double max_megapixels = DEFAULT_MAX_IMAGE_MEGAPIXELS);
// The scan key "max_image_megapixels" (default 250; not positive: the default).
double max_image_megapixels(const Json& scan);

// 90 turns clockwise, -90 and 270 counter-clockwise, 180 a half turn; any other
// angle returns the image itself.
cv::Mat rotate_image(const cv::Mat& image, int angle);

// The table's bounding rectangle found from its ruling in the lower 80 % of the
// page, or nothing.
std::optional<RoiRect> auto_detect_table_roi(const cv::Mat& image, const Json& scan);
std::optional<RoiRect> auto_detect_table_roi(const cv::Mat& image, const PageLocationConfig& config);

// The table outline inside a rough rectangle as an ordered quad in source pixels,
// or nothing when no outline is found.
std::optional<PointList> snap_roi_to_table(const cv::Mat& image, const RoiRect& roi, const PageLocationConfig& config);

// Normalised table image from a rough rectangle (snapped to the outline when one
// is found, else the rectangle's own corners).
cv::Mat normalize_page_from_roi(const cv::Mat& image, const RoiRect& roi, const Json& tmpl, const Json& scan);
// Normalised table image from four corner points in any order (not validated).
cv::Mat normalize_page_from_points(const cv::Mat& image, const PointList& points, const Json& tmpl);

// Maps an ordered quad onto (0, 0) .. (out_w - 1, out_h - 1); bilinear, black outside.
cv::Mat perspective_warp(const cv::Mat& image, const PointList& quad, int out_w, int out_h);

// Bounding ROI of the points, padded and kept inside the image, never of zero size.
RoiRect _roi_from_points(const PointList& points, cv::Size image_size, int pad = 0);

// Straightens small residual tilts (below `max_angle` degrees) of the normalised
// image from its long straight lines; unchanged when none are found.
cv::Mat _micro_rotate(const cv::Mat& image, double max_angle = 2.0);

// The points ordered TL, TR, BR, BL; a list of other than four points unchanged.
PointList _order_points(const PointList& points);

// Every point moved `amount` pixels away from the centroid and clamped to the
// image; the result re-ordered. A non-positive amount only re-orders.
PointList expand_quad(const PointList& points, double amount, cv::Size image_size);

}  // namespace pixmerel::recognition
