#pragma once
// Deterministic degradations that turn a clean, drawn page into what the sorting
// mode really receives: a flatbed scan or a phone photograph. Every function is
// seeded, so the same options always give the same pixels.
//
// Coordinates: the clean page is in its own pixels (300 dpi for the drawn control
// sheets); every result carries the forward mapping so that a test can say where
// a point of the clean page (an anchor corner, a copy box) lands in the result.
#include <array>
#include <cstdint>
#include <opencv2/core.hpp>

namespace pixmerel::testing {

// Flatbed scan: the paper lies a little askew on the glass, the scanner samples at
// `dpi`, the lid around the paper is dark, the file is a JPEG.
struct ScanOptions {
  std::uint32_t seed = 1;
  double rotation_deg = 0.0;          // paper rotation on the glass; positive turns clockwise as displayed
  double perspective = 0.0;           // random corner displacement, fraction of the page's shorter side
  double source_dpi = 300.0;          // resolution of the clean page
  double dpi = 300.0;                 // scan resolution
  int margin_px = 40;                 // background visible around the paper (scan pixels)
  cv::Scalar background{28, 28, 30};  // BGR of the lid/glass around the paper
  double noise_sigma = 2.0;           // Gaussian sensor noise, grey levels
  double blur_sigma = 0.6;            // optical softness, scan pixels (0 = none)
  int jpeg_quality = 85;              // 1..100; 0 keeps the image lossless
};

// Phone photograph: the sheet is shot at an angle, its paper bows, the light falls
// off across the sheet with a soft shadow, and a darker surface shows around it.
struct PhotoOptions {
  std::uint32_t seed = 1;
  int width = 1200;  // photo size (a 12-MP phone gives 3000 x 4000)
  int height = 1600;
  double paper_fill = 0.8;            // the paper's bounding box fills at most this fraction of each side
  double rotation_deg = 0.0;          // in-plane rotation of the sheet
  double perspective = 0.06;          // random corner displacement, fraction of the paper's shorter side
  double curl_px = 0.0;               // bow of each paper edge at its middle, photo pixels
  double light_falloff = 0.25;        // brightness lost across the sheet (0..1)
  double shadow_strength = 0.2;       // depth of one soft shadow blob (0..1)
  cv::Scalar background{70, 85, 95};  // BGR of the table surface
  double noise_sigma = 3.0;
  double blur_sigma = 0.8;
  int jpeg_quality = 88;  // 0 keeps the image lossless
};

// A degraded page and where the clean page went.
struct SimulatedImage {
  cv::Mat image;                             // 8-bit BGR
  cv::Matx33d homography;                    // clean page -> result, before any paper bow
  std::array<cv::Point2d, 4> paper_corners;  // clean page corners TL, TR, BR, BL in the result
  double curl_px = 0.0;                      // bow of the paper edges at their middles, result pixels (photos only)
  double bow_page_px = 0.0;                  // the same bow in clean-page pixels
  cv::Size page_size;                        // size of the clean page
};

// Flatbed scan of `page` (8-bit grey or BGR).
SimulatedImage simulate_flatbed_scan(const cv::Mat& page, const ScanOptions& options = {});

// Phone photograph of `page` (8-bit grey or BGR), `width` x `height`, the sheet
// centred in it.
SimulatedImage simulate_phone_photo(const cv::Mat& page, const PhotoOptions& options = {});

// Where the point `p` of the clean page lands in the simulated image (bow included).
cv::Point2d map_page_point(const SimulatedImage& sim, cv::Point2d p);

// Motion blur of a moving feeder or a shaky hand: the image smeared along a
// line `length_px` long at `angle_deg` (0 = horizontal, positive clockwise).
cv::Mat motion_blur(const cv::Mat& image, double length_px, double angle_deg = 0.0);

// Defocus: the image convolved with a uniform disc of `radius_px`.
cv::Mat defocus_blur(const cv::Mat& image, double radius_px);

// A colour cast: every channel scaled by its factor (B, G, R), saturating.
cv::Mat colour_cast(const cv::Mat& image, cv::Scalar factors);

// The image turned by `clockwise_deg` (90, 180 or 270) as a page fed sideways or
// upside down comes out of the scanner.
cv::Mat turned(const cv::Mat& image, int clockwise_deg);

// One order half of a drawn two-order A4 page, as the photographer cuts it:
// `index` 0 is the left half, 1 the right; `half_width` is 1240 for 300-dpi pages.
cv::Mat cut_sheet_half(const cv::Mat& page, int index, int half_width = 1240);

}  // namespace pixmerel::testing
