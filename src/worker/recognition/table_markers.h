#pragma once
// The four black anchor squares printed just outside the order table's corners:
// finding them on a page, turning them into the table's corners, and checking that
// four points make a plausible table outline (with the reasons when they do not).
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "worker/recognition/page_location.h"

namespace pixmerel::recognition {

// The "scan" keys of marker detection and quad validation, read once.
struct MarkerConfig {
  double marker_search_top_ratio = 0.35;
  int marker_blur_ksize = 5;
  int marker_adaptive_block = 31;
  int marker_adaptive_c = 8;
  int marker_morph_ksize = 3;
  double marker_min_area_ratio = 0.00002;
  double marker_max_area_ratio = 0.002;
  // Least marker contour area in pixels ("marker_min_area_px"); when positive it
  // replaces marker_min_area_ratio, which would tie the anchors' least size to
  // the photo's pixel count rather than to the paper's scale in it.
  double marker_min_area_px = 0.0;
  double marker_min_fill_ratio = 0.35;
  double marker_max_fill_ratio = 1.05;
  double marker_aspect_min = 0.75;
  double marker_aspect_max = 1.33;
  double marker_min_solidity = 0.88;
  double marker_approx_eps = 0.04;
  // Least polygon-approximation tolerance, pixels: a small square's corners round
  // off by a pixel or two whatever its size, so the relative tolerance alone keeps
  // a fifth vertex on low-resolution scans. 0 leaves the relative tolerance alone.
  double marker_approx_min_px = 0.0;
  // Above 0: where no four anchors were found, the search is made once more with
  // this relative tolerance, so a square that defocus has rounded towards a disc
  // still counts as four-sided ("marker_rounded_approx_eps"; solid shapes only).
  double marker_rounded_approx_eps = 0.0;
  double marker_rounded_min_solidity = 0.9;
  double marker_rect_aspect_max = 1.6;
  int marker_max_candidates = 12;
  double marker_expected_aspect = 2.0;
  double marker_expected_aspect_tol = 0.65;
  double marker_parallel_cos_tol = 0.08;
  double marker_quad_min_area_ratio = 0.02;
  double marker_quad_max_area_ratio = 0.8;
  double marker_score_w_rectness = 3.0;
  double marker_score_w_aspect = 2.0;
  double marker_score_w_right = 2.0;
  double marker_score_w_parallel = 1.5;
  double marker_score_w_balance = 1.0;
  double marker_min_total_score = -0.25;
  bool marker_use_inner_corners = true;
  double marker_quad_inset_ratio = 0.06;
  double marker_quad_inset_px = 0.0;
  double marker_roi_min_width_ratio = 0.35;
  double marker_roi_min_height_ratio = 0.12;
  double marker_roi_max_width_ratio = 0.98;
  double marker_roi_max_height_ratio = 0.9;
  double marker_roi_min_center_y_ratio = 0.25;
  // Least width of the final quad in mean marker sides ("marker_min_width_sides");
  // unlike the ratios above it does not depend on how much of the photo the page
  // fills. 0 turns the test off.
  double marker_min_width_sides = 0.0;
  // Least height of the final quad in mean marker sides ("marker_min_height_sides"),
  // the scale-free counterpart of marker_roi_min_height_ratio. 0 turns it off.
  double marker_min_height_sides = 0.0;
  // Most width of the final quad in mean marker sides ("marker_max_width_sides"):
  // small squares inside the table (letters' counters, specks) span more of
  // their own sides than the anchors do. 0 turns the test off.
  double marker_max_width_sides = 0.0;
  // When the external contours give no table, search once more among the shapes
  // lying directly inside an outline too large to be a marker (the paper's edge
  // against a dark surface in a photo). Off by default.
  bool marker_search_inside_rings = false;
  // Drop squares that show a QR finder pattern's light ring round a dark core
  // (the order code printed beside the table). Off by default.
  bool marker_reject_qr_finders = false;
  // Besides the largest marker_max_candidates, this many of the squares lying
  // farthest out towards each of the four corners enter the combination search
  // ("marker_outlying_candidates"): filled copy boxes can outnumber and outsize
  // the anchors on a low-resolution scan. 0 keeps the largest only.
  int marker_outlying_candidates = 0;
  // Combinations whose largest square's area exceeds this multiple of the
  // smallest's are not scored (the anchors are printed alike); 0 scores all.
  double marker_combo_max_area_ratio = 0.0;
  // Most the sides of two diagonally opposite squares may add up to more or less
  // than those of the other two, as a fraction of the mean side
  // ("marker_combo_size_tol"): in perspective the anchors' size changes evenly
  // across the page, a letter or mark standing in for one of them breaks that.
  // 0 does not compare.
  double marker_combo_size_tol = 0.0;
  // Besides the best, up to this many further anchor quads are given, from the
  // next best combinations that pass the same checks ("marker_alternative_quads").
  int marker_alternative_quads = 0;
  bool marker_debug_enabled = false;
  std::string marker_debug_dir = "debug/markers";

  static MarkerConfig from_scan(const Json& scan);
};

struct QuadCheck {
  bool ok = false;
  std::vector<std::string> reasons;  // e.g. "quad_aspect_bad:1.000"
  PointList ordered;                 // the points ordered TL, TR, BR, BL
};

// Checks that four points (any order) form a plausible table outline in an image
// of `image_size`. Never fails; every failed test adds its reason.
QuadCheck validate_quad(const PointList& points, cv::Size image_size, const Json& scan);
QuadCheck validate_quad(const PointList& points, cv::Size image_size, const MarkerConfig& config);

// Reasons why a final marker quad cannot be the order table (too narrow, too
// short, too wide, too tall, too high on the page); empty when it can.
std::vector<std::string> marker_geometry_reasons(const PointList& quad, cv::Size image_size,
                                                 const MarkerConfig& config);

// Every point moved `ratio` of the way to the centroid, then `px` pixels further
// along its original direction to the centroid; re-ordered.
PointList inset_quad(const PointList& points, double ratio, double px);

// One marker detection run with its diagnostics (what the debug dump records).
struct MarkerDetection {
  std::optional<std::vector<cv::Point>> corners;  // TL, TR, BR, BL, truncated toward zero
  std::string tag;                                // "no_region", "no_contours", "not_enough_candidates",
                                                  // "no_good_combo", "final_quad_invalid", "final_roi_invalid", "ok"
  Json info;                                      // as written to the debug file's "info"
  std::vector<std::string> reject_samples;        // first 200 reasons (only with debugging on)
  int candidate_count = 0;
  // The next best quads that pass the final checks (marker_alternative_quads),
  // best first; given also where the best four fail them.
  std::vector<std::vector<cv::Point>> alternatives;
};

// The anchor quads of a search (each TL, TR, BR, BL), best first.
struct AnchorQuads {
  std::vector<std::vector<cv::Point>> quads;
  // Whether the first is the best four's; false where those failed the final
  // checks and only next best ones are given.
  bool first_is_best = false;
};

// The table's four corners from its anchor squares, or nothing. Writes the debug
// pair when "marker_debug_enabled" is set (errors while writing are ignored).
std::optional<std::vector<cv::Point>> detect_table_corners_by_markers(const cv::Mat& image, const Json& scan);
MarkerDetection detect_table_markers(const cv::Mat& image, const MarkerConfig& config);
// The corners as above, then the alternatives.
AnchorQuads detect_table_quads_by_markers(const cv::Mat& image, const Json& scan);

}  // namespace pixmerel::recognition
