/*
 * Locates a sheet of paper in a photo, warps its four corners onto an upright rectangle and then
 * flattens the curve left in its edges. The contour search runs twice: on the photo, to get the
 * corners, and on the warped image, to get a filled mask from which the remap is computed. A
 * confidence mixed from both searches then decides whether the caller gets the remapped image or
 * the input back. OpenCV errors raised on the way become an ordinary result, so callers read the
 * outcome from its method and debug fields.
 */
#include "worker/recognition/sheet_rectification.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <opencv2/imgproc.hpp>

#include "common/json_values.h"
#include "common/numeric.h"
#include "worker/recognition/page_location.h"
#include "worker/recognition/scan_config_values.h"

namespace pixmerel::recognition {
namespace {

// Score given to a contour that fails a hard test. It lies far below what the weighted formula
// gives for plausible paper, and it clamps to a contour confidence of 0 in rectify.
constexpr double kReject = -1e9;

// Solid square of ones, so closing and opening act equally along rows and columns.
cv::Mat rect_kernel(int k) { return cv::getStructuringElement(cv::MORPH_RECT, cv::Size(k, k)); }

// Closing/opening size of the paper mask for an image of this size.
int mask_kernel(cv::Size size) {
  // Two percent of the shorter side, so the closed gaps scale with the photo: 3000 x 4000 gives
  // 60, while 200 x 300 would give 4 and is raised to 5.
  return std::max(5, static_cast<int>(num::round_half_even(0.02 * std::min(size.height, size.width))));
}

// Scores the outermost contours of a binary image and keeps the highest. The first one is taken
// whatever its score, so the optional is empty only when there is no contour at all; a result can
// therefore carry kReject together with the reason for it.
std::pair<std::optional<std::vector<cv::Point>>, std::pair<double, Json>> best_contour(const cv::Mat& binary,
                                                                                       cv::Size size,
                                                                                       const SheetDewarpConfig& c) {
  std::vector<std::vector<cv::Point>> contours;
  cv::findContours(binary, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
  std::optional<std::vector<cv::Point>> best;
  std::pair<double, Json> best_score{kReject, Json::object()};
  for (auto& contour : contours) {
    auto scored = paper_contour_score(contour, size, c);
    // The strict comparison keeps the earlier contour on equal scores. Scoring comes before the
    // move below, which empties the list entry.
    if (!best || scored.first > best_score.first) {
      best = std::move(contour);
      best_score = std::move(scored);
    }
  }
  return {best, best_score};
}

// Missing entries (negative) filled by linear interpolation over the index, the
// first and last known values carried outward; `fallback` when none is known.
std::vector<double> fill_missing(const std::vector<int>& raw, double fallback) {
  const int n = static_cast<int>(raw.size());
  std::vector<double> out(raw.size(), fallback);
  std::vector<int> known;
  for (int i = 0; i < n; ++i) {
    if (raw[i] >= 0) known.push_back(i);
  }
  if (known.empty()) return out;
  if (known.size() == 1) {
    std::fill(out.begin(), out.end(), static_cast<double>(raw[known[0]]));
    return out;
  }
  // k only moves forward, so the whole fill is one pass. Between the first and last known index,
  // known[k] < i <= known[k + 1] holds after the inner loop. Example: {-1, 10, -1, -1, 16, -1}
  // becomes {10, 10, 12, 14, 16, 16}.
  size_t k = 0;
  for (int i = 0; i < n; ++i) {
    if (i <= known.front()) {
      out[i] = raw[known.front()];
    } else if (i >= known.back()) {
      out[i] = raw[known.back()];
    } else {
      while (known[k + 1] < i) ++k;
      const int a = known[k], b = known[k + 1];
      out[i] = raw[a] + (raw[b] - raw[a]) * static_cast<double>(i - a) / (b - a);
    }
  }
  return out;
}

// Centred moving average; the ends are padded with the end values. A curve
// shorter than the window stays as it is.
std::vector<double> smooth(const std::vector<double>& v, int window) {
  // An even window has no middle element, so it grows by one to keep the average centred.
  if (window % 2 == 0) ++window;
  const int n = static_cast<int>(v.size());
  if (n < window) return v;
  const int half = window / 2;
  // prefix[i] is the sum of the first i padded values, which makes each average one subtraction
  // whatever the window. With window 3, {0, 0, 6} is padded to {0, 0, 0, 6, 6} and gives {0, 2,
  // 4}.
  std::vector<double> prefix(static_cast<size_t>(n + 2 * half) + 1, 0.0);
  for (int i = 0; i < n + 2 * half; ++i) {
    const int j = std::clamp(i - half, 0, n - 1);
    prefix[i + 1] = prefix[i] + v[j];
  }
  std::vector<double> out(v.size());
  for (int i = 0; i < n; ++i) out[i] = (prefix[i + window] - prefix[i]) / window;
  return out;
}

// Limits a curve to 0..hi, the last valid row or column index. hi must not be negative, because
// std::clamp needs ordered bounds.
void clamp_all(std::vector<double>& v, double hi) {
  for (auto& x : v) x = std::clamp(x, 0.0, hi);
}

// First and last set column of every row of an 8-bit mask (-1 when the row is empty).
void row_extents(const cv::Mat& mask, std::vector<int>& first, std::vector<int>& last) {
  first.assign(mask.rows, -1);
  last.assign(mask.rows, -1);
  for (int y = 0; y < mask.rows; ++y) {
    const uchar* row = mask.ptr<uchar>(y);
    const uchar* end = row + mask.cols;
    const uchar* f = std::find_if(row, end, [](uchar p) { return p != 0; });
    if (f == end) continue;
    // The backward scan needs no bounds test: a set pixel was found at f, so it stops there at the
    // latest.
    const uchar* l = end - 1;
    while (*l == 0) --l;
    first[y] = static_cast<int>(f - row);
    last[y] = static_cast<int>(l - row);
  }
}

// Result for the paths that give the input back early. Confidence, corners and the used flag keep
// the record's initial values; the caller adds the debug reason.
SheetDewarpResult unchanged(const cv::Mat& image, std::string method) {
  SheetDewarpResult r;
  r.image = image;
  r.method = std::move(method);
  return r;
}

// Runs the whole pipeline and ends as "disabled", "skipped", "rejected" or "boundary_mesh".
// Exceptions pass through to rectify_sheet.
SheetDewarpResult rectify(const cv::Mat& image, const SheetDewarpConfig& c) {
  if (!c.enabled) {
    SheetDewarpResult r = unchanged(image, "disabled");
    r.debug = {{"reason", "sheet_dewarp_disabled"}};
    return r;
  }
  const PaperContour found = find_paper_contour(image, c);
  if (!found.contour) {
    SheetDewarpResult r = unchanged(image, "skipped");
    r.debug = {{"reason", "sheet_contour_not_found"}, {"source", found.source}, {"score", found.score}};
    return r;
  }
  const std::vector<cv::Point>& contour = *found.contour;

  // Paper quad: the first 4-vertex approximation, else the minimum-area rectangle.
  PointList quad;
  std::string quad_method = "min_area_rect";
  const double perimeter = cv::arcLength(contour, true);
  // Tolerances are fractions of the perimeter and go from tight to loose, so the closest
  // four-sided fit wins. A perimeter of 8000 px tries 120, 160, 240, 320 and 400 px.
  for (const double eps : {0.015, 0.02, 0.03, 0.04, 0.05}) {
    std::vector<cv::Point> poly;
    cv::approxPolyDP(contour, poly, eps * perimeter, true);
    if (poly.size() == 4) {
      for (const auto& p : poly) quad.emplace_back(p.x, p.y);
      quad_method = "approx_quad";
      break;
    }
  }
  if (quad.empty()) {
    cv::Point2f pts[4];
    cv::minAreaRect(contour).points(pts);
    for (const auto& p : pts) quad.emplace_back(p.x, p.y);
  }
  // The corners are matched by index with the target rectangle below, so they must come as
  // top-left, top-right, bottom-right, bottom-left. Another order would turn or mirror the page.
  quad = _order_points(quad);

  // Target: the sheet's physical proportions, no larger than the photo.
  const double pw = std::max(600.0, c.width_mm / 25.4 * c.dpi);
  const double ph = std::max(800.0, c.height_mm / 25.4 * c.dpi);
  // Compares the top edge with the left edge; equal lengths count as portrait. For landscape the
  // physical width and height swap places.
  const bool portrait = cv::norm(quad[1] - quad[0]) <= cv::norm(quad[3] - quad[0]);
  const double base_w = portrait ? pw : ph, base_h = portrait ? ph : pw;
  // Example: 210 x 297 mm at 300 dpi is about 2480 x 3508 px. A 1500 x 2000 photo scales that by
  // 2000 / 3508, giving a 1414 x 2000 target. The minimum sizes are applied after the scale, so a
  // very small photo is enlarged.
  const double scale = std::min(1.0, std::max(image.cols, image.rows) / std::max(base_w, base_h));
  const int tw = std::max(900, static_cast<int>(num::round_half_even(base_w * scale)));
  const int th = std::max(1200, static_cast<int>(num::round_half_even(base_h * scale)));

  // Targets end at tw - 1 and th - 1 because the coordinates name pixels, not the outer size.
  std::vector<cv::Point2f> src, dst = {{0.f, 0.f},
                                       {static_cast<float>(tw - 1), 0.f},
                                       {static_cast<float>(tw - 1), static_cast<float>(th - 1)},
                                       {0.f, static_cast<float>(th - 1)}};
  for (const auto& p : quad) src.emplace_back(static_cast<float>(p.x), static_cast<float>(p.y));
  cv::Mat coarse;
  cv::warpPerspective(image, coarse, cv::getPerspectiveTransform(src, dst), cv::Size(tw, th), cv::INTER_LINEAR,
                      cv::BORDER_REPLICATE);

  // The paper again, in the coarse image, as a filled mask.
  const PaperContour rectified = find_paper_contour(coarse, c);
  // When the second search finds nothing, the mask stays black: coverage and both valid ratios are
  // then 0, and the confidence cannot exceed 0.45.
  cv::Mat mask = cv::Mat::zeros(coarse.size(), CV_8UC1);
  double coverage = 0.0;
  if (rectified.contour) {
    cv::drawContours(mask, std::vector<std::vector<cv::Point>>{*rectified.contour}, 0, cv::Scalar(255), cv::FILLED);
    coverage = static_cast<double>(cv::countNonZero(mask)) / (static_cast<double>(tw) * th);
  }
  const BoundaryMesh mesh = boundary_mesh_maps(mask);

  // Score 5 counts as full contour confidence, and coverage rises from 0 at 45 % to 1 at 80 %.
  // Example: score 4, coverage 0.8 and valid ratios of at least 0.9, the lower being 0.9, give
  // 0.36 + 0.25 + 0.27 = 0.88.
  const double contour_conf = std::clamp(found.score / 5.0, 0.0, 1.0);
  const double coverage_conf = std::clamp((coverage - 0.45) / 0.35, 0.0, 1.0);
  // The weaker direction counts, so complete rows cannot hide columns without paper.
  const double valid_conf = std::min(mesh.valid_col_ratio, mesh.valid_row_ratio);
  const double confidence = 0.45 * contour_conf + 0.25 * coverage_conf + 0.3 * valid_conf;

  SheetDewarpResult r;
  r.confidence = confidence;
  std::vector<IntPoint> contour_points;
  for (const auto& p : contour) contour_points.emplace_back(p.x, p.y);
  r.contour = contour_points;
  for (const auto& p : quad) {
    r.corners.emplace_back(static_cast<int>(num::trunc_to_int(p.x)), static_cast<int>(num::trunc_to_int(p.y)));
  }
  Json mask_info = rectified.info;
  mask_info["coverage"] = coverage;
  const Json curves = {{"valid_col_ratio", mesh.valid_col_ratio}, {"valid_row_ratio", mesh.valid_row_ratio}};
  // The photo goes back as it came, but the confidence, contour and corners set above stay in the
  // result and show what was turned down.
  if (confidence < c.min_confidence) {
    r.image = image;
    r.method = "rejected";
    r.debug = {{"reason", "sheet_confidence_low"},
               {"quad_method", quad_method},
               {"detect", found.info},
               {"mask", mask_info},
               {"curves", curves}};
    return r;
  }
  cv::Mat out;
  // The maps tell each output pixel where to read in the coarse image, not in the photo, so the
  // two must have the same size.
  cv::remap(coarse, out, mesh.map_x, mesh.map_y, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
  r.image = out;
  r.used = true;
  r.method = "boundary_mesh";
  r.debug = {{"quad_method", quad_method},
             {"detect", found.info},
             {"mask", mask_info},
             {"curves", curves},
             {"target_size", {tw, th}}};
  return r;
}

}  // namespace

// The struct's own initial values serve as defaults, so a key that cannot be read leaves its field
// as it was. Only the tile grid is given a lower limit here; other numbers are used as read.
SheetDewarpConfig SheetDewarpConfig::from_template(const Json& tmpl) {
  SheetDewarpConfig c;
  const Json& d = jv::member(tmpl, "sheet_dewarp");
  c.enabled = cfg::read_bool(d, "enabled", c.enabled);
  c.min_confidence = cfg::read_real(d, "min_confidence", c.min_confidence);
  c.clahe_enabled = cfg::read_bool(d, "clahe_enabled", c.clahe_enabled);
  c.clahe_clip_limit = cfg::read_real(d, "clahe_clip_limit", c.clahe_clip_limit);
  c.clahe_tile_grid = std::max(2, cfg::read_int(d, "clahe_tile_grid", c.clahe_tile_grid));
  c.mask_l_min = cfg::read_int(d, "mask_l_min", c.mask_l_min);
  c.mask_s_max = cfg::read_int(d, "mask_s_max", c.mask_s_max);
  c.min_area_ratio = cfg::read_real(d, "min_area_ratio", c.min_area_ratio);
  c.expected_aspect = cfg::read_real(d, "expected_aspect", c.expected_aspect);
  const Json& sheet = jv::member(tmpl, "sheet");
  c.dpi = cfg::read_real(sheet, "dpi", c.dpi);
  c.width_mm = cfg::read_real(sheet, "width_mm", c.width_mm);
  c.height_mm = cfg::read_real(sheet, "height_mm", c.height_mm);
  return c;
}

// Rewards size and convexity, and penalises a wrong shape or contact with more than two image
// borders. Example: area ratio 0.7, solidity 0.98, sides 1.5 to 1 against an expected 1.414 and no
// border contact give 2.8 + 1.47 - 0.09, about 4.18.
std::pair<double, Json> paper_contour_score(const std::vector<cv::Point>& contour, cv::Size size,
                                            const SheetDewarpConfig& c) {
  const double area = cv::contourArea(contour);
  const double image_area = static_cast<double>(size.width) * size.height;
  if (area <= 0.0 || image_area <= 0.0) return {kReject, {{"reason", "empty"}}};
  const double area_ratio = area / image_area;
  if (area_ratio < c.min_area_ratio) return {kReject, {{"reason", "area_small"}, {"area_ratio", area_ratio}}};
  const cv::RotatedRect rect = cv::minAreaRect(contour);
  const double long_side = std::max(rect.size.width, rect.size.height);
  const double short_side = std::min(rect.size.width, rect.size.height);
  // Keeps the division below away from a zero or hairline side.
  if (short_side <= 1.0) return {kReject, {{"reason", "degenerate_rect"}}};
  const double contour_aspect = long_side / short_side;
  // Folded to at least 1 to match long side over short side, so 0.707 and 1.414 mean the same and
  // the sheet's orientation does not matter.
  const double expected = std::max(c.expected_aspect, 1.0 / c.expected_aspect);
  // The logarithm treats too long and too short alike: a factor of 2 either way costs about 0.69
  // before weighting.
  const double aspect_pen = std::abs(std::log(contour_aspect / expected));
  std::vector<cv::Point> hull;
  cv::convexHull(contour, hull);
  const double solidity = area / std::max(1.0, cv::contourArea(hull));
  const cv::Rect box = cv::boundingRect(contour);
  // Counts the image sides the box reaches within about one pixel. Two are free, as a sheet may
  // run off the photo at a corner; a box filling the frame has four and loses 0.5.
  const int border_hits =
      (box.x <= 1) + (box.y <= 1) + (box.x + box.width >= size.width - 1) + (box.y + box.height >= size.height - 1);
  const double border_pen = 0.25 * std::max(0, border_hits - 2);
  const double score = 4.0 * area_ratio + 1.5 * solidity - 1.6 * aspect_pen - border_pen;
  return {score,
          {{"area_ratio", area_ratio},
           {"solidity", solidity},
           {"aspect_pen", aspect_pen},
           {"border_hits", border_hits},
           {"score", score}}};
}

// Works on the paper mask first and turns to edges only if the mask has no contour whatever. Both
// routes use the same scoring, so their scores are comparable.
PaperContour find_paper_contour(const cv::Mat& bgr, const SheetDewarpConfig& c) {
  cv::Mat lab, hsv, grey;
  cv::cvtColor(bgr, lab, cv::COLOR_BGR2Lab);
  cv::cvtColor(bgr, hsv, cv::COLOR_BGR2HSV);
  cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
  cv::Mat l, s;
  cv::extractChannel(lab, l, 0);
  cv::extractChannel(hsv, s, 1);
  // Evens out lightness in place before the threshold, which helps a sheet lying partly in shadow.
  // Saturation is left alone.
  if (c.clahe_enabled) {
    const auto clahe = cv::createCLAHE(c.clahe_clip_limit, cv::Size(c.clahe_tile_grid, c.clahe_tile_grid));
    clahe->apply(l, l);
  }
  cv::Mat bright, pale, mask;
  cv::compare(l, c.mask_l_min, bright, cv::CMP_GE);
  cv::compare(s, c.mask_s_max, pale, cv::CMP_LE);
  cv::bitwise_and(bright, pale, mask);
  const int k = mask_kernel(bgr.size());
  // Closing goes first, to fill print and ruling inside the paper; opening first could wipe out
  // narrow bright strips between lines. The smaller opening then drops specks: a 3000 px short
  // side closes with 60 and opens with 20.
  cv::morphologyEx(mask, mask, cv::MORPH_CLOSE, rect_kernel(k));
  cv::morphologyEx(mask, mask, cv::MORPH_OPEN, rect_kernel(std::max(3, k / 3)));

  PaperContour out;
  auto [contour, scored] = best_contour(mask, bgr.size(), c);
  if (contour) {
    out.source = "paper_mask";
  } else {
    // GaussianBlur accepts only odd sizes, so k = 60 gives 30 and then 31.
    int blur = std::max(3, k / 2);
    if (blur % 2 == 0) ++blur;
    cv::Mat edges;
    cv::GaussianBlur(grey, edges, cv::Size(blur, blur), 0);
    cv::Canny(edges, edges, 60, 160);
    // Thickens the thin Canny edges so that small breaks join up before the larger closing.
    cv::dilate(edges, edges, rect_kernel(3));
    cv::morphologyEx(edges, edges, cv::MORPH_CLOSE, rect_kernel(k));
    std::tie(contour, scored) = best_contour(edges, bgr.size(), c);
    if (contour) out.source = "edges";
  }
  if (!contour) {
    out.info = {{"source", "none"}, {"score", kReject}};
    return out;
  }
  out.contour = std::move(contour);
  out.score = scored.first;
  out.info = {{"source", out.source}, {"score", out.score}};
  for (const auto& [key, value] : scored.second.items()) {
    // The score is already set above; the remaining details, including the reason of a rejected
    // contour, are carried over.
    if (key != "score") out.info[key] = value;
  }
  return out;
}

// Measures the four paper edges as curves and turns them into sampling maps. At least two rows and
// columns are required because u and v divide by w - 1 and h - 1.
BoundaryMesh boundary_mesh_maps(const cv::Mat& mask) {
  CV_Assert(mask.type() == CV_8UC1 && mask.cols >= 2 && mask.rows >= 2);
  const int w = mask.cols, h = mask.rows;
  std::vector<int> left_raw, right_raw, top_raw, bottom_raw;
  row_extents(mask, left_raw, right_raw);
  cv::Mat transposed;
  // Transposing turns columns into rows, so the same scan yields the top and bottom paper pixel of
  // each column.
  cv::transpose(mask, transposed);
  row_extents(transposed, top_raw, bottom_raw);

  BoundaryMesh mesh;
  const auto count_valid = [](const std::vector<int>& v) {
    return static_cast<double>(std::count_if(v.begin(), v.end(), [](int x) { return x >= 0; }));
  };
  mesh.valid_col_ratio = count_valid(top_raw) / std::max(1, w);
  mesh.valid_row_ratio = count_valid(left_raw) / std::max(1, h);

  // The smoothing window follows the curve's length, w / 60 for top and bottom and h / 60 for the
  // sides: 2480 columns give 41. With an empty mask the fallbacks are the image borders, and the
  // maps become the identity.
  std::vector<double> top = smooth(fill_missing(top_raw, 0.0), std::max(9, w / 60));
  std::vector<double> bottom = smooth(fill_missing(bottom_raw, h - 1.0), std::max(9, w / 60));
  std::vector<double> left = smooth(fill_missing(left_raw, 0.0), std::max(9, h / 60));
  std::vector<double> right = smooth(fill_missing(right_raw, w - 1.0), std::max(9, h / 60));
  clamp_all(top, h - 1.0);
  clamp_all(bottom, h - 1.0);
  clamp_all(left, w - 1.0);
  clamp_all(right, w - 1.0);

  // Coons patch. The bilinear corner term B(u, v) = a + b u + c v + d u v splits the
  // maps into outer products of per-row and per-column vectors:
  //   map_x = x + alpha[y] + beta[y] u[x],  map_y = y + gamma[x] + delta[x] v[y].
  const cv::Point2d p00(left[0], top[0]), p10(right[0], top[w - 1]);
  const cv::Point2d p11(right[h - 1], bottom[w - 1]), p01(left[h - 1], bottom[0]);
  const cv::Point2d a = p00, b = p10 - p00, c = p01 - p00, d = p00 - p10 + p11 - p01;
  // gamma is how far the top edge leaves the straight line between its two corners, and delta is
  // the bottom edge's departure minus that of the top. Straight edges give 0 even when they are
  // inset or tilted, so only the bow is corrected.
  std::vector<float> us(w), gamma(w), delta(w);
  for (int x = 0; x < w; ++x) {
    const double u = static_cast<double>(x) / (w - 1);
    us[x] = static_cast<float>(u);
    gamma[x] = static_cast<float>(top[x] - a.y - b.y * u);
    delta[x] = static_cast<float>(bottom[x] - top[x] - c.y - d.y * u);
  }
  std::vector<float> vs(h), alpha(h), beta(h);
  for (int y = 0; y < h; ++y) {
    const double v = static_cast<double>(y) / (h - 1);
    vs[y] = static_cast<float>(v);
    // Example: a left edge at column 10 at both ends and 16 halfway down gives alpha 6 there, so
    // output column 0 reads source column 6. With a straight right edge beta is -6, and the shift
    // fades to 0 at the right.
    alpha[y] = static_cast<float>(left[y] - a.x - c.x * v);
    beta[y] = static_cast<float>(right[y] - left[y] - b.x - d.x * v);
  }
  // Whole rows at a time (the inner loops vectorise), rows in parallel.
  mesh.map_x.create(h, w, CV_32F);
  mesh.map_y.create(h, w, CV_32F);
  const float max_x = static_cast<float>(w - 1), max_y = static_cast<float>(h - 1);
  // Each task writes only its own rows and the vectors are just read, so no locking is needed.
  // Both maps are allocated beforehand.
  cv::parallel_for_(cv::Range(0, h), [&](const cv::Range& rows) {
    for (int y = rows.start; y < rows.end; ++y) {
      float* mx = mesh.map_x.ptr<float>(y);
      float* my = mesh.map_y.ptr<float>(y);
      const float fy = static_cast<float>(y), al = alpha[y], be = beta[y], v = vs[y];
      for (int x = 0; x < w; ++x) {
        // Clamping keeps the sampled position inside the image.
        mx[x] = std::clamp(static_cast<float>(x) + al + be * us[x], 0.0f, max_x);
        my[x] = std::clamp(fy + gamma[x] + v * delta[x], 0.0f, max_y);
      }
    }
  });
  return mesh;
}

// Settings come from the template alone; the scan argument is ignored.
SheetDewarpResult rectify_sheet(const cv::Mat& image, const Json& tmpl, const Json& /*scan*/) {
  return rectify_sheet(image, SheetDewarpConfig::from_template(tmpl));
}

SheetDewarpResult rectify_sheet(const cv::Mat& image, const SheetDewarpConfig& config) {
  try {
    return rectify(image, config);
  } catch (const std::exception& e) {  // OpenCV errors included: the page then goes on unrectified
    // Starts from a fresh result, so nothing half-filled by the failed run reaches the caller.
    SheetDewarpResult r = unchanged(image, "error");
    r.debug = {{"reason", "sheet_dewarp_exception"}, {"error", e.what()}};
    return r;
  }
}

}  // namespace pixmerel::recognition
