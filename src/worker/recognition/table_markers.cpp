#include "worker/recognition/table_markers.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "common/json_file.h"
#include "common/numeric.h"
#include "worker/recognition/adaptive_threshold_strips.h"
#include "worker/recognition/scan_config_values.h"

namespace pixmerel::recognition {
namespace {

constexpr double kRejectScore = -1e9;
constexpr size_t kDebugSampleLimit = 200;

std::string fixed(const char* name, double value, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s:%.*f", name, decimals, value);
  return buf;
}

cv::Point2d unit(cv::Point2d v) { return v / (std::hypot(v.x, v.y) + 1e-6); }
double length(cv::Point2d v) { return std::hypot(v.x, v.y); }

double polygon_area(const PointList& q) {
  double s = 0.0;
  for (size_t i = 0; i < q.size(); ++i) {
    const auto& a = q[i];
    const auto& b = q[(i + 1) % q.size()];
    s += a.x * b.y - b.x * a.y;
  }
  return std::abs(s) / 2.0;
}

bool orientation(cv::Point2d p1, cv::Point2d p2, cv::Point2d p3) {
  return (p3.y - p1.y) * (p2.x - p1.x) > (p2.y - p1.y) * (p3.x - p1.x);
}

bool segments_cross(cv::Point2d a, cv::Point2d b, cv::Point2d c, cv::Point2d d) {
  return orientation(a, c, d) != orientation(b, c, d) && orientation(a, b, c) != orientation(a, b, d);
}

struct SideMetrics {
  double top, bottom, left, right, ww, hh, par_tb, par_lr;
};

SideMetrics side_metrics(const PointList& q) {
  const auto &tl = q[0], &tr = q[1], &br = q[2], &bl = q[3];
  SideMetrics m{};
  m.top = length(tr - tl);
  m.bottom = length(br - bl);
  m.left = length(bl - tl);
  m.right = length(br - tr);
  m.ww = (m.top + m.bottom) / 2.0;
  m.hh = (m.left + m.right) / 2.0;
  m.par_tb = 1.0 - std::abs(unit(tr - tl).dot(unit(br - bl)));
  m.par_lr = 1.0 - std::abs(unit(bl - tl).dot(unit(br - tr)));
  return m;
}

struct Candidate {
  double area = 0.0;
  cv::Rect bbox;
  double fill = 0.0;
  double solidity = 0.0;
  cv::Point2d centre;
  std::array<cv::Point2d, 4> corners;
};

struct ComboScore {
  double score = kRejectScore;
  Json info;
};

// The metrics go into `info` only `with_info` (building them for every one of
// the combinations would cost more than scoring them).
ComboScore score_combination(const PointList& centres, cv::Size size, const MarkerConfig& c, bool with_info) {
  ComboScore out;
  const QuadCheck check = validate_quad(centres, size, c);
  if (!check.ok) {
    if (with_info) out.info = {{"score", kRejectScore}, {"reasons", check.reasons}};
    return out;
  }
  const PointList& q = check.ordered;
  const double area = polygon_area(q);
  const double image_area = static_cast<double>(size.width) * size.height;
  if (area < c.marker_quad_min_area_ratio * image_area || area > c.marker_quad_max_area_ratio * image_area) {
    if (with_info) out.info = {{"score", kRejectScore}, {"reasons", Json::array({fixed("quad_area_range", area, 1)})}};
    return out;
  }
  const SideMetrics m = side_metrics(q);
  const double aspect = m.ww / m.hh;
  const double aspect_pen = std::abs(std::log(aspect / c.marker_expected_aspect));
  const double rectness = area / (m.ww * m.hh);
  auto abs_cos = [](cv::Point2d a, cv::Point2d b) { return std::abs(unit(a).dot(unit(b))); };
  const double right_pen = (abs_cos(q[1] - q[0], q[3] - q[0]) + abs_cos(q[2] - q[1], q[0] - q[1]) +
                            abs_cos(q[3] - q[2], q[1] - q[2]) + abs_cos(q[0] - q[3], q[2] - q[3])) /
                           4.0;
  const double bal = std::abs(m.top - m.bottom) / m.ww + std::abs(m.left - m.right) / m.hh;
  out.score = c.marker_score_w_rectness * rectness - c.marker_score_w_aspect * aspect_pen -
              c.marker_score_w_right * right_pen - c.marker_score_w_parallel * (m.par_tb + m.par_lr) -
              c.marker_score_w_balance * bal;
  if (!with_info) return out;
  out.info = {{"score", out.score},
              {"rectness", rectness},
              {"aspect", aspect},
              {"aspect_pen", aspect_pen},
              {"right_pen", right_pen},
              {"par_tb", m.par_tb},
              {"par_lr", m.par_lr},
              {"bal", bal},
              {"area", area}};
  return out;
}

// Mean grey on the square ring at `at` times the half side of `r` (0 the centre,
// 1 the outline), in the square's own orientation; pixels outside the image are
// skipped.
double ring_mean(const cv::Mat& grey, const cv::RotatedRect& r, double at) {
  constexpr int kPerSide = 12;
  const double angle = r.angle * CV_PI / 180.0;
  const cv::Point2d ux(std::cos(angle), std::sin(angle)), uy(-std::sin(angle), std::cos(angle));
  const double hx = r.size.width / 2.0 * at, hy = r.size.height / 2.0 * at;
  double sum = 0.0;
  int n = 0;
  auto add = [&](double u, double v) {
    const cv::Point2d p = cv::Point2d(r.center) + ux * (u * hx) + uy * (v * hy);
    const int x = static_cast<int>(std::lround(p.x)), y = static_cast<int>(std::lround(p.y));
    if (x < 0 || y < 0 || x >= grey.cols || y >= grey.rows) return;
    sum += grey.at<std::uint8_t>(y, x);
    ++n;
  };
  if (at <= 0.0) {
    add(0.0, 0.0);
  } else {
    for (int i = 0; i < kPerSide; ++i) {
      const double t = -1.0 + 2.0 * i / kPerSide;
      add(t, -1.0), add(1.0, t), add(-t, 1.0), add(-1.0, -t);
    }
  }
  return n > 0 ? sum / n : 255.0;
}

// A QR code's finder pattern: seven modules across, a dark outline ring, a light
// ring and a dark core three modules wide, with a light separator round it. An
// anchor square is dark throughout. Squares too small to resolve the rings are
// never taken for finders.
bool looks_like_qr_finder(const cv::Mat& grey, const cv::RotatedRect& r) {
  if (std::min(r.size.width, r.size.height) < 10.0f) return false;
  const double core = (ring_mean(grey, r, 0.0) + ring_mean(grey, r, 0.15) + ring_mean(grey, r, 0.3)) / 3.0;
  const double light_ring = ring_mean(grey, r, 4.0 / 7.0);
  const double dark_ring = ring_mean(grey, r, 6.0 / 7.0);
  const double outside = ring_mean(grey, r, 8.0 / 7.0);
  const double contrast = std::max(outside, light_ring) - core;
  return contrast >= 40.0 && light_ring - core >= 0.5 * contrast && light_ring - dark_ring >= 0.2 * contrast;
}

int odd_at_least(int v, int minimum) {
  v = std::max(v, minimum);
  return v % 2 == 0 ? v + 1 : v;
}

long long now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Candidate boxes in yellow, chosen markers in green with the polygon through their
// centres, and the diagnostics beside the image. Best effort: failures are ignored.
void write_debug_pair(const cv::Mat& image, const MarkerConfig& c, const MarkerDetection& d,
                      const std::vector<Candidate>& all, const std::vector<Candidate>& in_play,
                      const std::vector<Candidate>& chosen) {
  try {
    const std::filesystem::path dir = path_from_utf8(c.marker_debug_dir);
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    const std::string stem = "markers_" + d.tag + "_" + std::to_string(now_ms());

    cv::Mat canvas = to_bgr8(image).clone();
    const cv::Scalar yellow(0, 255, 255), green(0, 255, 0);
    for (const auto& cand : in_play) {
      cv::rectangle(canvas, cand.bbox, yellow, 2);
      cv::circle(canvas, cv::Point(static_cast<int>(cand.centre.x), static_cast<int>(cand.centre.y)), 3, yellow,
                 cv::FILLED);
    }
    for (const auto& cand : chosen) cv::rectangle(canvas, cand.bbox, green, 3);
    if (chosen.size() == 4) {
      PointList centres;
      for (const auto& cand : chosen) centres.push_back(cand.centre);
      std::vector<cv::Point> poly;
      for (const auto& p : _order_points(centres)) poly.emplace_back(static_cast<int>(p.x), static_cast<int>(p.y));
      cv::polylines(canvas, poly, true, green, 3);
    }
    cv::imwrite(path_to_utf8(dir / (stem + ".jpg")), canvas);

    Json candidates = Json::array();
    for (size_t i = 0; i < all.size() && i < kDebugSampleLimit; ++i) {
      const auto& cand = all[i];
      candidates.push_back({{"bbox", {cand.bbox.x, cand.bbox.y, cand.bbox.width, cand.bbox.height}},
                            {"area", cand.area},
                            {"fill", cand.fill},
                            {"sol", cand.solidity}});
    }
    Json doc = Json::object();
    doc["tag"] = d.tag;
    doc["info"] = d.info;
    doc["reject_samples"] = d.reject_samples;
    doc["candidates"] = candidates;
    doc["selected_count"] = chosen.size() == 4 ? 4 : 0;
    write_file_atomic(dir / (stem + ".json"), dump_json(doc, 2));
  } catch (const std::exception&) {
    // the dump is a diagnostic aid only
  }
}

}  // namespace

MarkerConfig MarkerConfig::from_scan(const Json& s) {
  MarkerConfig c;
#define PIXMEREL_READ_REAL(k) c.k = cfg::read_real(s, #k, c.k)
#define PIXMEREL_READ_INT(k) c.k = cfg::read_int(s, #k, c.k)
#define PIXMEREL_READ_BOOL(k) c.k = cfg::read_bool(s, #k, c.k)
  PIXMEREL_READ_REAL(marker_search_top_ratio);
  PIXMEREL_READ_INT(marker_blur_ksize);
  PIXMEREL_READ_INT(marker_adaptive_block);
  PIXMEREL_READ_INT(marker_adaptive_c);
  PIXMEREL_READ_INT(marker_morph_ksize);
  PIXMEREL_READ_REAL(marker_min_area_ratio);
  PIXMEREL_READ_REAL(marker_max_area_ratio);
  PIXMEREL_READ_REAL(marker_min_area_px);
  PIXMEREL_READ_REAL(marker_min_fill_ratio);
  PIXMEREL_READ_REAL(marker_max_fill_ratio);
  PIXMEREL_READ_REAL(marker_aspect_min);
  PIXMEREL_READ_REAL(marker_aspect_max);
  PIXMEREL_READ_REAL(marker_min_solidity);
  PIXMEREL_READ_REAL(marker_approx_eps);
  PIXMEREL_READ_REAL(marker_rounded_approx_eps);
  PIXMEREL_READ_REAL(marker_rounded_min_solidity);
  PIXMEREL_READ_REAL(marker_approx_min_px);
  PIXMEREL_READ_REAL(marker_rect_aspect_max);
  PIXMEREL_READ_INT(marker_max_candidates);
  PIXMEREL_READ_REAL(marker_expected_aspect);
  PIXMEREL_READ_REAL(marker_expected_aspect_tol);
  PIXMEREL_READ_REAL(marker_parallel_cos_tol);
  PIXMEREL_READ_REAL(marker_quad_min_area_ratio);
  PIXMEREL_READ_REAL(marker_quad_max_area_ratio);
  PIXMEREL_READ_REAL(marker_score_w_rectness);
  PIXMEREL_READ_REAL(marker_score_w_aspect);
  PIXMEREL_READ_REAL(marker_score_w_right);
  PIXMEREL_READ_REAL(marker_score_w_parallel);
  PIXMEREL_READ_REAL(marker_score_w_balance);
  PIXMEREL_READ_REAL(marker_min_total_score);
  PIXMEREL_READ_BOOL(marker_use_inner_corners);
  PIXMEREL_READ_REAL(marker_quad_inset_ratio);
  PIXMEREL_READ_REAL(marker_quad_inset_px);
  PIXMEREL_READ_REAL(marker_roi_min_width_ratio);
  PIXMEREL_READ_REAL(marker_roi_min_height_ratio);
  PIXMEREL_READ_REAL(marker_roi_max_width_ratio);
  PIXMEREL_READ_REAL(marker_roi_max_height_ratio);
  PIXMEREL_READ_REAL(marker_roi_min_center_y_ratio);
  PIXMEREL_READ_REAL(marker_min_width_sides);
  PIXMEREL_READ_REAL(marker_min_height_sides);
  PIXMEREL_READ_REAL(marker_max_width_sides);
  PIXMEREL_READ_BOOL(marker_search_inside_rings);
  PIXMEREL_READ_BOOL(marker_reject_qr_finders);
  PIXMEREL_READ_INT(marker_outlying_candidates);
  PIXMEREL_READ_REAL(marker_combo_max_area_ratio);
  PIXMEREL_READ_REAL(marker_combo_size_tol);
  PIXMEREL_READ_INT(marker_alternative_quads);
  PIXMEREL_READ_BOOL(marker_debug_enabled);
#undef PIXMEREL_READ_REAL
#undef PIXMEREL_READ_INT
#undef PIXMEREL_READ_BOOL
  c.marker_debug_dir = cfg::read_string(s, "marker_debug_dir", c.marker_debug_dir);
  return c;
}

QuadCheck validate_quad(const PointList& points, cv::Size image_size, const Json& scan) {
  return validate_quad(points, image_size, MarkerConfig::from_scan(scan));
}

QuadCheck validate_quad(const PointList& points, cv::Size image_size, const MarkerConfig& c) {
  QuadCheck out;
  out.ordered = _order_points(points);
  if (out.ordered.size() != 4) {
    out.reasons.push_back("quad_not_four_points");
    return out;
  }
  const PointList& q = out.ordered;
  const double w = image_size.width, h = image_size.height;
  if (std::any_of(q.begin(), q.end(),
                  [&](const cv::Point2d& p) { return p.x < -5 || p.y < -5 || p.x > w + 5 || p.y > h + 5; })) {
    out.reasons.push_back("quad_out_of_bounds");
  }
  const double area = polygon_area(q);
  if (area < c.marker_quad_min_area_ratio * w * h) out.reasons.push_back(fixed("quad_area_too_small", area, 1));
  std::vector<cv::Point2f> qf;
  for (const auto& p : q) qf.emplace_back(static_cast<float>(p.x), static_cast<float>(p.y));
  if (!cv::isContourConvex(qf)) out.reasons.push_back("quad_not_convex");
  if (segments_cross(q[0], q[1], q[2], q[3]) || segments_cross(q[1], q[2], q[3], q[0])) {
    out.reasons.push_back("quad_self_intersection");
  }
  const SideMetrics m = side_metrics(q);
  if (m.ww < 10 || m.hh < 10) out.reasons.push_back("quad_too_thin");
  const double aspect = m.ww / std::max(1e-6, m.hh);
  // A zero or non-finite aspect can never match the expected one.
  const double deviation = std::abs(std::log(aspect / c.marker_expected_aspect));
  if (!(deviation <= c.marker_expected_aspect_tol)) out.reasons.push_back(fixed("quad_aspect_bad", aspect, 3));
  if (m.par_tb > c.marker_parallel_cos_tol) out.reasons.push_back(fixed("quad_top_bottom_not_parallel", m.par_tb, 3));
  if (m.par_lr > c.marker_parallel_cos_tol) out.reasons.push_back(fixed("quad_left_right_not_parallel", m.par_lr, 3));
  out.ok = out.reasons.empty();
  return out;
}

std::vector<std::string> marker_geometry_reasons(const PointList& quad, cv::Size image_size, const MarkerConfig& c) {
  if (image_size.width <= 0 || image_size.height <= 0) return {"invalid_image_size"};
  double min_x = quad[0].x, max_x = quad[0].x, min_y = quad[0].y, max_y = quad[0].y;
  for (const auto& p : quad) {
    min_x = std::min(min_x, p.x), max_x = std::max(max_x, p.x);
    min_y = std::min(min_y, p.y), max_y = std::max(max_y, p.y);
  }
  const double width_ratio = (max_x - min_x) / image_size.width;
  const double height_ratio = (max_y - min_y) / image_size.height;
  const double centre_ratio = (min_y + max_y) / 2.0 / image_size.height;
  std::vector<std::string> reasons;
  if (width_ratio < c.marker_roi_min_width_ratio) reasons.push_back(fixed("marker_roi_too_narrow", width_ratio, 3));
  if (height_ratio < c.marker_roi_min_height_ratio) reasons.push_back(fixed("marker_roi_too_short", height_ratio, 3));
  if (width_ratio > c.marker_roi_max_width_ratio) reasons.push_back(fixed("marker_roi_too_wide", width_ratio, 3));
  if (height_ratio > c.marker_roi_max_height_ratio) reasons.push_back(fixed("marker_roi_too_tall", height_ratio, 3));
  if (centre_ratio < c.marker_roi_min_center_y_ratio) reasons.push_back(fixed("marker_roi_too_high", centre_ratio, 3));
  // The table's top side runs across the image. A quad whose "top" runs down it is
  // a table lying sideways that the corner ordering has turned into a wide one:
  // read that way it would come out mirrored.
  const cv::Point2d top = quad[1] - quad[0];
  const double slope = std::atan2(std::abs(top.y), std::abs(top.x)) * 180.0 / CV_PI;
  if (slope > 45.0) reasons.push_back(fixed("marker_roi_sideways", slope, 1));
  return reasons;
}

PointList inset_quad(const PointList& points, double ratio, double px) {
  if (points.empty()) return points;
  cv::Point2d c(0, 0);
  for (const auto& p : points) c += p / static_cast<double>(points.size());
  PointList out;
  for (const auto& p : points) {
    cv::Point2d q = p;
    if (ratio > 0) q = p + (c - p) * ratio;
    if (px > 0) q += unit(c - p) * px;
    out.push_back(q);
  }
  return _order_points(out);
}

namespace {

// Steps from the contour filter on, over one list of contours.
// `outlying`: whether the squares farthest out may join the search (see
// marker_outlying_candidates); `rounded`: whether solid shapes with rounded
// corners count as squares (see marker_rounded_approx_eps).
MarkerDetection detect_among(const cv::Mat& image, const cv::Mat& region, cv::Size size,
                             const std::vector<std::vector<cv::Point>>& contours, int search_top, const MarkerConfig& c,
                             bool outlying, bool rounded = false) {
  MarkerDetection d;
  const double image_area = static_cast<double>(size.width) * size.height;
  const bool debug = c.marker_debug_enabled;
  auto reject = [&](std::string reason) {
    if (debug && d.reject_samples.size() < kDebugSampleLimit) d.reject_samples.push_back(std::move(reason));
  };
  std::vector<Candidate> all;
  const double min_area = c.marker_min_area_px > 0.0 ? c.marker_min_area_px : c.marker_min_area_ratio * image_area;
  for (const auto& contour : contours) {
    const double area = cv::contourArea(contour);
    if (area < min_area || area > c.marker_max_area_ratio * image_area) {
      if (debug) reject(fixed("reject_area", area, 1));
      continue;
    }
    const cv::Rect box = cv::boundingRect(contour);
    if (box.width <= 1 || box.height <= 1) continue;
    const double aspect = static_cast<double>(box.width) / box.height;
    if (aspect < c.marker_aspect_min || aspect > c.marker_aspect_max) {
      if (debug) reject(fixed("reject_aspect", aspect, 3));
      continue;
    }
    const double fill = area / (static_cast<double>(box.width) * box.height);
    if (fill < c.marker_min_fill_ratio || fill > c.marker_max_fill_ratio) {
      if (debug) reject(fixed("reject_fill", fill, 3));
      continue;
    }
    std::vector<cv::Point> hull;
    cv::convexHull(contour, hull);
    const double solidity = area / std::max(cv::contourArea(hull), 1e-6);
    if (solidity < (rounded ? std::max(c.marker_min_solidity, c.marker_rounded_min_solidity) : c.marker_min_solidity)) {
      if (debug) reject(fixed("reject_solidity", solidity, 3));
      continue;
    }
    std::vector<cv::Point> poly;
    const double eps = rounded ? std::max(c.marker_approx_eps, c.marker_rounded_approx_eps) : c.marker_approx_eps;
    const double tolerance = std::max(eps * cv::arcLength(contour, true), c.marker_approx_min_px);
    cv::approxPolyDP(contour, poly, tolerance, true);
    if (poly.size() != 4 || !cv::isContourConvex(poly)) {
      reject("reject_not_quad");
      continue;
    }
    const cv::RotatedRect rect = cv::minAreaRect(contour);
    const double long_side = std::max(rect.size.width, rect.size.height);
    const double short_side = std::min(rect.size.width, rect.size.height);
    if (short_side <= 0) continue;
    if (long_side / short_side > c.marker_rect_aspect_max) {
      if (debug) reject(fixed("reject_minrect_aspect", long_side / short_side, 3));
      continue;
    }
    if (c.marker_reject_qr_finders && looks_like_qr_finder(region, rect)) {
      reject("reject_qr_finder");
      continue;
    }
    Candidate cand;
    cand.area = area;
    cand.bbox = box + cv::Point(0, search_top);
    cand.fill = fill;
    cand.solidity = solidity;
    cv::Point2f pts[4];
    rect.points(pts);
    cand.centre = cv::Point2d(0, 0);
    for (int i = 0; i < 4; ++i) {
      cand.corners[i] = cv::Point2d(pts[i].x, pts[i].y + search_top);
      cand.centre += cand.corners[i] * 0.25;
    }
    all.push_back(cand);
  }
  d.candidate_count = static_cast<int>(all.size());

  std::vector<Candidate> kept;
  std::vector<Candidate> chosen;
  auto finish = [&](std::string tag) {
    d.tag = std::move(tag);
    if (debug) write_debug_pair(image, c, d, all, d.tag == "not_enough_candidates" ? all : kept, chosen);
    return d;
  };

  if (all.size() < 4) {
    d.info = nullptr;
    return finish("not_enough_candidates");
  }
  kept = all;
  std::stable_sort(kept.begin(), kept.end(), [](const Candidate& a, const Candidate& b) { return a.area > b.area; });
  if (static_cast<int>(kept.size()) > std::max(0, c.marker_max_candidates)) {
    kept.resize(static_cast<size_t>(std::max(0, c.marker_max_candidates)));
  }
  if (outlying && c.marker_outlying_candidates > 0) {
    // The anchors stand outside the table's corners, beyond everything printed in
    // it: the squares lying farthest out towards each corner join the search,
    // however small. Filled copy boxes can be larger than the anchors (on a
    // low-resolution scan) and many of them would crowd the anchors out.
    auto in_kept = [&](const Candidate& x) {
      return std::any_of(kept.begin(), kept.end(), [&](const Candidate& k) { return k.bbox == x.bbox; });
    };
    for (int corner = 0; corner < 4; ++corner) {
      auto outward = [corner](const Candidate& x) {
        const cv::Point2d p = x.centre;
        return corner == 0 ? -(p.x + p.y) : corner == 1 ? p.x - p.y : corner == 2 ? p.x + p.y : -(p.x - p.y);
      };
      std::vector<const Candidate*> order;
      for (const auto& x : all) order.push_back(&x);
      std::stable_sort(order.begin(), order.end(),
                       [&](const Candidate* a, const Candidate* b) { return outward(*a) > outward(*b); });
      const size_t take = std::min(order.size(), static_cast<size_t>(c.marker_outlying_candidates));
      for (size_t i = 0; i < take; ++i) {
        if (!in_kept(*order[i])) kept.push_back(*order[i]);
      }
    }
  }

  // Every combination scored; those good enough are kept.
  struct Scored {
    double score;
    std::array<size_t, 4> idx;
  };
  const size_t n = kept.size();
  const double max_area_ratio = c.marker_combo_max_area_ratio;
  std::optional<Scored> best;
  std::vector<Scored> good;
  // Seen in perspective the anchors' sides change evenly across the page, so the
  // sides of two diagonally opposite anchors add up to about those of the other
  // two; a square of another size in one corner (a letter beside an anchor)
  // breaks the sum.
  auto sizes_agree = [&](const std::array<size_t, 4>& idx) {
    if (c.marker_combo_size_tol <= 0.0) return true;
    PointList centres;
    for (size_t i : idx) centres.push_back(kept[i].centre);
    double side[4] = {};
    double mean = 0.0;
    const PointList ordered = _order_points(centres);
    for (int pos = 0; pos < 4; ++pos) {
      for (size_t i : idx) {
        if (kept[i].centre == ordered[pos]) side[pos] = std::sqrt(kept[i].area);
      }
      mean += side[pos] / 4.0;
    }
    return std::abs(side[0] + side[2] - side[1] - side[3]) <= c.marker_combo_size_tol * mean;
  };
  for (size_t a = 0; a < n; ++a)
    for (size_t b = a + 1; b < n; ++b)
      for (size_t e = b + 1; e < n; ++e)
        for (size_t f = e + 1; f < n; ++f) {
          if (max_area_ratio > 0.0) {
            // The anchors are printed alike: four squares of very different size are not them.
            const auto [lo, hi] = std::minmax({kept[a].area, kept[b].area, kept[e].area, kept[f].area});
            if (hi > max_area_ratio * lo) continue;
          }
          const double score =
              score_combination({kept[a].centre, kept[b].centre, kept[e].centre, kept[f].centre}, size, c, false).score;
          const Scored s{score, {a, b, e, f}};
          if (!best || score > best->score) best = s;
          if (score >= c.marker_min_total_score && sizes_agree(s.idx)) good.push_back(s);
        }
  auto info_of = [&](const Scored& s) {
    return score_combination(
               {kept[s.idx[0]].centre, kept[s.idx[1]].centre, kept[s.idx[2]].centre, kept[s.idx[3]].centre}, size, c,
               true)
        .info;
  };
  // (Good enough but of unlike sizes counts as not good.)
  if (!best || best->score < c.marker_min_total_score || good.empty()) {
    d.info = best ? info_of(*best) : Json(nullptr);
    return finish("no_good_combo");
  }
  // The four squares of a combination put at the corner positions, and the
  // table's corners they give; `tag` empty when those pass the final checks.
  struct Placed {
    std::vector<Candidate> chosen;
    std::vector<cv::Point> corners;
    std::string tag;
    std::vector<std::string> reasons;
  };
  auto place = [&](const Scored& s) {
    Placed out;
    // Give each corner position the nearest chosen marker not yet used.
    std::vector<Candidate> combo;
    for (size_t i : s.idx) combo.push_back(kept[i]);
    PointList centres;
    for (const auto& cand : combo) centres.push_back(cand.centre);
    const PointList ordered_centres = _order_points(centres);
    std::array<bool, 4> used{};
    for (const auto& target : ordered_centres) {
      int pick = -1;
      double best_dist = 0.0;
      for (int i = 0; i < 4; ++i) {
        if (used[i]) continue;
        const double dist = length(combo[i].centre - target);
        if (pick < 0 || dist < best_dist) {
          pick = i;
          best_dist = dist;
        }
      }
      used[pick] = true;
      out.chosen.push_back(combo[pick]);
    }

    // The corner of each square that faces the table (or the one facing away).
    PointList corners;
    for (int pos = 0; pos < 4; ++pos) {
      auto key = [&](const cv::Point2d& p) {
        const bool inner = c.marker_use_inner_corners;
        switch (pos) {
          case 0:
            return inner ? p.x + p.y : -(p.x + p.y);
          case 1:
            return inner ? -(p.x - p.y) : p.x - p.y;
          case 2:
            return inner ? -(p.x + p.y) : p.x + p.y;
          default:
            return inner ? p.x - p.y : -(p.x - p.y);
        }
      };
      const auto& cs = out.chosen[pos].corners;
      size_t pick = 0;
      for (size_t i = 1; i < cs.size(); ++i) {
        if (key(cs[i]) > key(cs[pick])) pick = i;
      }
      corners.push_back(cs[pick]);
    }
    const PointList quad = inset_quad(_order_points(corners), c.marker_quad_inset_ratio, c.marker_quad_inset_px);

    const QuadCheck check = validate_quad(quad, size, c);
    if (!check.ok) {
      out.tag = "final_quad_invalid";
      out.reasons = check.reasons;
      return out;
    }
    out.reasons = marker_geometry_reasons(check.ordered, size, c);
    // The printed table is some sixty anchor sides wide and at least six high
    // whatever the page's scale in the image; a group of like squares in a
    // photo slot spans far fewer, one of the letters' dots and counters inside
    // the table far more.
    double side = 0.0;
    for (const auto& cand : out.chosen) {
      side += (length(cand.corners[1] - cand.corners[0]) + length(cand.corners[2] - cand.corners[1])) / 8.0;
    }
    const SideMetrics m = side_metrics(check.ordered);
    const double wide = m.ww / std::max(side, 1e-6), high = m.hh / std::max(side, 1e-6);
    if (c.marker_min_width_sides > 0.0 && wide < c.marker_min_width_sides) {
      out.reasons.push_back(fixed("marker_roi_too_narrow_for_markers", wide, 1));
    }
    if (c.marker_max_width_sides > 0.0 && wide > c.marker_max_width_sides) {
      out.reasons.push_back(fixed("marker_roi_too_wide_for_markers", wide, 1));
    }
    if (c.marker_min_height_sides > 0.0 && high < c.marker_min_height_sides) {
      out.reasons.push_back(fixed("marker_roi_too_short_for_markers", high, 1));
    }
    if (!out.reasons.empty()) {
      out.tag = "final_roi_invalid";
      return out;
    }
    for (const auto& p : check.ordered) {
      out.corners.emplace_back(static_cast<int>(num::trunc_to_int(p.x)), static_cast<int>(num::trunc_to_int(p.y)));
    }
    return out;
  };

  // The best of them (the first found of equal scores).
  const Scored& s =
      *std::max_element(good.begin(), good.end(), [](const Scored& x, const Scored& y) { return x.score < y.score; });
  Placed best_placed = place(s);
  chosen = best_placed.chosen;
  if (c.marker_alternative_quads > 0) {
    // The next best combinations that pass the final checks, for a caller that
    // finds no table between the best (or where the best fails them): a bold
    // letter beside an anchor can make a tidier rectangle with the other three
    // than the anchor does in a photo's perspective, and a tight group of copy
    // boxes a tidier one than the four anchors.
    std::vector<const Scored*> rest;
    for (const auto& g : good) {
      if (&g != &s) rest.push_back(&g);
    }
    std::stable_sort(rest.begin(), rest.end(), [](const Scored* x, const Scored* y) { return x->score > y->score; });
    for (const Scored* g : rest) {
      if (static_cast<int>(d.alternatives.size()) >= c.marker_alternative_quads) break;
      Placed other = place(*g);
      if (!other.tag.empty() || other.corners == best_placed.corners) continue;
      if (std::find(d.alternatives.begin(), d.alternatives.end(), other.corners) != d.alternatives.end()) continue;
      d.alternatives.push_back(std::move(other.corners));
    }
  }
  if (best_placed.tag.empty()) {
    d.info = info_of(s);
    d.corners = best_placed.corners;
    return finish("ok");
  }
  d.info = {{"final_reasons", best_placed.reasons}, {"best_info", info_of(s)}};
  return finish(best_placed.tag);
}

}  // namespace

MarkerDetection detect_table_markers(const cv::Mat& image, const MarkerConfig& c) {
  MarkerDetection d;
  const cv::Mat grey = to_grey8(image);
  if (grey.empty()) {
    d.tag = "no_region";
    return d;
  }
  const cv::Size size = grey.size();
  const double image_area = static_cast<double>(size.width) * size.height;
  const int search_top = std::clamp(static_cast<int>(size.height * c.marker_search_top_ratio), 0, size.height - 1);
  // A copy, so the blur sees the search region alone and not the rows above it.
  const cv::Mat region = grey.rowRange(search_top, size.height).clone();

  cv::Mat blur, bin;
  const int k = odd_at_least(c.marker_blur_ksize, 3);
  cv::GaussianBlur(region, blur, cv::Size(k, k), 0);
  adaptive_threshold_strips(blur, bin, 255, cv::ADAPTIVE_THRESH_GAUSSIAN_C, cv::THRESH_BINARY_INV,
                            odd_at_least(c.marker_adaptive_block, 11), c.marker_adaptive_c);
  const int mk = std::max(1, c.marker_morph_ksize);
  cv::morphologyEx(bin, bin, cv::MORPH_OPEN, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(mk, mk)));
  std::vector<std::vector<cv::Point>> contours;
  cv::findContours(bin, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
  if (contours.empty()) {
    d.tag = "no_contours";
    return d;
  }
  d = detect_among(image, region, size, contours, search_top, c, true);
  if (d.tag == "ok") return d;
  // Defocus rounds the anchors' corners off until the polygon test sees a disc,
  // and the threshold eats into their blurred edges: the table measures more of
  // such smaller sides.
  if (c.marker_rounded_approx_eps > c.marker_approx_eps) {
    MarkerConfig blurred = c;
    blurred.marker_max_width_sides *= 1.25;
    MarkerDetection rounded = detect_among(image, region, size, contours, search_top, blurred, true, true);
    if (rounded.tag == "ok") return rounded;
  }
  if (!c.marker_search_inside_rings) return d;

  // A sheet photographed on a darker surface: the band where the surface meets
  // the paper forms one closed outline round the whole sheet (and a cut-out
  // block's printed border a second one inside it), and the external contours
  // are then that outline alone. The shapes lying inside such outlines, every
  // one of them too large to be a marker, are searched as a second chance.
  std::vector<std::vector<cv::Point>> all_contours;
  std::vector<cv::Vec4i> tree;
  cv::findContours(bin, all_contours, tree, cv::RETR_TREE, cv::CHAIN_APPROX_SIMPLE);
  const double ring_area = c.marker_max_area_ratio * image_area;
  // Nesting depth of every contour (outlines even, holes odd), whether every
  // outline round it is too large to be a marker, and for outlines whether they
  // are such a ring themselves (each area measured once).
  const size_t count = all_contours.size();
  std::vector<int> depth(count, -1);
  std::vector<char> enclosed(count, 0), ring(count, 0);
  std::function<void(size_t)> settle = [&](size_t i) {
    if (depth[i] >= 0) return;
    const int parent = tree[i][3];
    if (parent < 0) {
      depth[i] = 0;
      enclosed[i] = 1;
    } else {
      const size_t p = static_cast<size_t>(parent);
      settle(p);
      depth[i] = depth[p] + 1;
      // Inside an outline: that outline must be a ring; inside a hole: as the hole.
      enclosed[i] = depth[p] % 2 == 0 ? ring[p] : enclosed[p];
    }
    if (depth[i] % 2 == 0) ring[i] = enclosed[i] && cv::contourArea(all_contours[i]) > ring_area;
  };
  for (size_t i = 0; i < count; ++i) settle(i);
  // One level of rings at a time, outermost first: the shapes inside the table's
  // own frame (copy boxes, shaded marks) lie deeper than the anchors and must
  // not crowd them out.
  for (int level = 1; level <= 3; ++level) {
    std::vector<std::vector<cv::Point>> inside;
    for (size_t i = 0; i < count; ++i) {
      if (depth[i] == 2 * level && enclosed[i]) inside.push_back(all_contours[i]);
    }
    if (inside.empty()) break;
    // Not the outlying squares here: inside a table's frame they are the
    // outermost copy boxes and letters, and frame a tidy rectangle of their own.
    MarkerDetection next = detect_among(image, region, size, inside, search_top, c, false);
    if (next.tag == "ok") return next;
  }
  return d;
}

std::optional<std::vector<cv::Point>> detect_table_corners_by_markers(const cv::Mat& image, const Json& scan) {
  return detect_table_markers(image, MarkerConfig::from_scan(scan)).corners;
}

AnchorQuads detect_table_quads_by_markers(const cv::Mat& image, const Json& scan) {
  MarkerDetection d = detect_table_markers(image, MarkerConfig::from_scan(scan));
  AnchorQuads out;
  out.first_is_best = d.corners.has_value();
  if (d.corners) out.quads.push_back(std::move(*d.corners));
  for (auto& q : d.alternatives) out.quads.push_back(std::move(q));
  return out;
}

}  // namespace pixmerel::recognition
