/*
 * Turns a straightened table image and its template into one mark decision per grid cell. Control
 * runs through scan_omr: the image becomes grey and may be flattened, the cell and its mark boxes
 * are placed from the grid, each box gets a darkness value, and the cell's values are judged
 * together. Darkness runs from 0 for white to 1 for black, and the position of the winning box
 * gives the number of copies. A separate measure reuses the same box geometry to compare each box
 * with its row's typical box. Doubt about the whole page's fit is applied last, to marks already
 * decided.
 */
#include "worker/recognition/mark_reading.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <stdexcept>

#include "common/json_values.h"
#include "common/numeric.h"
#include "worker/recognition/grid_geometry.h"

namespace pixmerel::recognition {

// The limits use two scales. threshold_min, high_threshold, spread_min and margin_min are compared
// with darkness times 255, whereas fill_min, fill_margin_min and percentile_floor are compared
// with darkness from 0 to 1.
OmrConfig OmrConfig::from_json(const Json& s) {
  OmrConfig c;
  c.percentile_boost_enabled = cfg_bool(s, "omr_percentile_boost_enabled", c.percentile_boost_enabled);
  c.dark_percentile = cfg_real(s, "omr_dark_percentile", c.dark_percentile);
  c.percentile_floor = cfg_real(s, "omr_percentile_floor", c.percentile_floor);
  c.percentile_boost = cfg_real(s, "omr_percentile_boost", c.percentile_boost);
  c.threshold_min = cfg_real(s, "threshold_min", c.threshold_min);
  c.high_threshold = cfg_real(s, "high_threshold", c.high_threshold);
  c.fill_min = cfg_real(s, "fill_min", c.fill_min);
  c.spread_min = cfg_real(s, "spread_min", c.spread_min);
  c.margin_min = cfg_real(s, "margin_min", c.margin_min);
  c.fill_margin_min = cfg_real(s, "fill_margin_min", c.fill_margin_min);
  // Must follow the reading of margin_min, which supplies the fallback: a margin_min of 12 gives
  // 12 here and one of 5 gives 8, unless the key itself is set.
  c.printed_baseline_signal_min = cfg_real(s, "printed_baseline_signal_min", std::max(c.margin_min, 8.0));
  c.second_mark_doubt_min = cfg_real(s, "omr_second_mark_doubt_min", c.second_mark_doubt_min);
  c.faint_mark_doubt_min = cfg_real(s, "omr_faint_mark_doubt_min", c.faint_mark_doubt_min);
  c.weak_mark_doubt_below = cfg_real(s, "omr_weak_mark_doubt_below", c.weak_mark_doubt_below);
  c.near_tie_doubt = cfg_bool(s, "omr_near_tie_doubt", c.near_tie_doubt);
  c.flatten_illumination = cfg_bool(s, "omr_flatten_illumination", c.flatten_illumination);
  c.flatten_kernel = cfg_int(s, "omr_flatten_kernel", c.flatten_kernel);
  return c;
}

cv::Mat flatten_illumination(const cv::Mat& grey, int kernel) {
  // The paper's own brightness near every pixel: the brightest value within a
  // window larger than a copy box (so a shaded box never hides the paper round
  // it), smoothed. Dividing by it makes paper white under uneven light.
  const int k = odd_at_least(kernel, 15);
  cv::Mat small, bg;
  // The background is estimated at quarter size to save work, so the kernel is divided by four as
  // well and still spans the same stretch of paper: 61 becomes 15 small pixels, about 60 full
  // ones.
  cv::resize(grey, small, cv::Size(), 0.25, 0.25, cv::INTER_AREA);
  const int ks = odd_at_least(k / 4, 3);
  cv::dilate(small, bg, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(ks, ks)));
  cv::GaussianBlur(bg, bg, cv::Size(ks, ks), 0);
  cv::resize(bg, bg, grey.size(), 0, 0, cv::INTER_LINEAR);
  cv::Mat out;
  // With paper at 200, a pixel of 150 becomes 150 * 255 / 200 = 191 and the paper itself 255;
  // anything brighter than the background saturates at 255. The floor of 1 keeps the divisor off
  // zero.
  cv::divide(grey, cv::max(bg, 1), out, 255.0, CV_8U);
  return out;
}

// Expects 8-bit single-channel grey. The rectangle is clipped to the image first, so a box partly
// outside is averaged over its visible part and one wholly outside reads 0, like blank paper.
double compute_density(const cv::Mat& grey, const cv::Rect& rect, const OmrConfig& c) {
  const cv::Rect r = rect & cv::Rect(0, 0, grey.cols, grey.rows);
  if (r.width <= 0 || r.height <= 0) return 0.0;
  const cv::Mat roi = grey(r);
  // Darkness takes 256 discrete values, so a histogram gives the mean and the
  // rank-interpolated percentile exactly.
  int hist[256] = {0};
  for (int y = 0; y < roi.rows; ++y) {
    const uchar* p = roi.ptr<uchar>(y);
    for (int x = 0; x < roi.cols; ++x) ++hist[255 - p[x]];
  }
  const long long n = static_cast<long long>(r.width) * r.height;
  long long sum = 0;
  for (int d = 0; d < 256; ++d) sum += static_cast<long long>(d) * hist[d];
  double density = static_cast<double>(sum) / 255.0 / static_cast<double>(n);
  if (c.percentile_boost_enabled) {
    const double q = num::clamp_value(c.dark_percentile, 0.0, 100.0);
    // The percentile is a fractional rank among the n sorted pixels: for n = 200 and q = 90 it is
    // 179.1, so the result lies a tenth of the way from rank 179 to rank 180.
    const double pos = q / 100.0 * static_cast<double>(n - 1);
    const long long lo = static_cast<long long>(std::floor(pos));
    const long long hi = std::min(n - 1, lo + 1);
    // Finds the first darkness level whose running count passes the zero-based rank. Ranks stay
    // below n, so the loop finds a level and the final return is only a fallback.
    auto value_at = [&](long long rank) {
      long long acc = 0;
      for (int d = 0; d < 256; ++d) {
        acc += hist[d];
        if (acc > rank) return d / 255.0;
      }
      return 1.0;
    };
    const double vlo = value_at(lo);
    const double vhi = value_at(hi);
    const double p = vlo + (pos - static_cast<double>(lo)) * (vhi - vlo);
    // A thin stroke barely moves the mean but does raise the upper percentile, so the excess over
    // the floor is added. With p = 0.6, a floor of 0.4 and a boost of 0.5, the density gains 0.1.
    if (p > c.percentile_floor) density += c.percentile_boost * (p - c.percentile_floor);
  }
  return num::clamp_value(density, 0.0, 1.0);
}

// Parses the whole configuration on each call; a loop over many boxes should build one OmrConfig
// and use the other overload, as scan_omr does.
double compute_density(const cv::Mat& grey, const cv::Rect& rect, const Json& scan) {
  return compute_density(grey, rect, OmrConfig::from_json(scan));
}

// The tests run from "nothing there" to "clear mark" and the first that applies decides, so their
// order matters. A doubted mark still reports its best guess in copies. On a tie for darkest, the
// first box wins.
CellDecision decide_cell(const std::vector<double>& d, const OmrConfig& c) {
  double max_d = 0.0, min_d = 0.0;
  int best = 0;
  if (!d.empty()) {
    const auto it = std::max_element(d.begin(), d.end());
    max_d = *it;
    best = static_cast<int>(it - d.begin());
    min_d = *std::min_element(d.begin(), d.end());
  }
  std::vector<double> sorted = d;
  std::sort(sorted.begin(), sorted.end(), std::greater<>());
  // Equal values stay separate after sorting, so two equally dark boxes give a margin of 0. A lone
  // box is compared with 0.
  const double second = sorted.size() >= 2 ? sorted[1] : 0.0;
  const double spread = (max_d - min_d) * 255.0;
  const double margin = (max_d - second) * 255.0;
  // The median stands for what the boxes of this cell share, such as their print. Densities 0.10,
  // 0.12 and 0.50 give a spread of 102, and both a margin and a baseline signal of 96.9.
  const double baseline = d.empty() ? 0.0 : num::median(d);
  const double baseline_signal = (max_d - baseline) * 255.0;
  const bool clear_spread = spread >= 25.0;
  const bool clear_margin = margin >= 22.0;

  // Leaves before the faint-mark test, so a cell this pale is never doubted. Its confidence falls
  // as the darkest box darkens: 0.04 gives 0.96.
  if (max_d * 255.0 < c.threshold_min) return {0, 1.0 - max_d, std::nullopt};
  // An empty reading with a faint mark still standing out is kept but doubted.
  const bool faint_mark = baseline_signal >= c.faint_mark_doubt_min;
  auto empty = [&](double confidence) {
    return faint_mark ? CellDecision{0, 0.5, std::string("low_margin")} : CellDecision{0, confidence, std::nullopt};
  };
  // Both conditions are needed: a box that hardly stands out from the median still goes on to the
  // later tests if it is very dark in absolute terms.
  if (baseline_signal < c.printed_baseline_signal_min && max_d * 255.0 < c.high_threshold) return empty(0.85);
  if (max_d < c.fill_min) return empty(0.8);
  // Boxes that are all about equally dark name no winner, so the cell reads as 0 copies but is
  // flagged.
  if (spread < c.spread_min) return {0, 0.3, std::string("flat_signal")};
  // Looks at absolute darkness, not the lead: a second box dark enough to be a mark itself, or a
  // pale winner, raises doubt even when the margin is wide.
  if (second * 255.0 >= c.second_mark_doubt_min || max_d * 255.0 < c.weak_mark_doubt_below) {
    return {best + 1, 0.5, std::string("low_margin")};
  }
  if (margin < c.margin_min) {
    if (clear_spread && !c.near_tie_doubt) return {best + 1, 0.8, std::nullopt};
    return {best + 1, 0.5, std::string("low_margin")};
  }
  // This lead is on the 0 to 1 scale. A fill_margin_min of 0.10 equals 25.5 levels, so a lead of
  // 23 fails here, yet it passes the fixed limit of 22 and, with a clear spread, is accepted at
  // 0.85.
  if (max_d < c.fill_margin_min + second) {
    if (clear_margin && clear_spread) return {best + 1, 0.85, std::nullopt};
    return {best + 1, 0.6, std::string("shadow_noise")};
  }
  double conf = 0.75;
  if (max_d * 255.0 >= c.high_threshold) {
    conf = 0.95;
  } else if (clear_margin && clear_spread) {
    conf = 0.9;
  }
  return {best + 1, conf, std::nullopt};
}

namespace {

[[noreturn]] void missing(const std::string& what) {
  throw std::invalid_argument("recognition template lacks " + what);
}

// Accepts a number or a string that reads as one; anything else throws std::invalid_argument
// naming the key, so a broken template stops the scan instead of placing boxes at 0.
double required_number(const Json& obj, const char* key, const std::string& where) {
  const Json& v = jv::member(obj, key);
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) {
    // NaN as the fallback tells an unreadable string from a genuine 0.
    const double r = jv::read_real(v, std::nan(""));
    if (!std::isnan(r)) return r;
  }
  missing(where + " \"" + key + "\"");
}

bool has_edges(const Json& grid, const char* key, size_t needed) {
  const Json& e = jv::member(grid, key);
  return e.is_array() && e.size() >= needed;
}

std::string as_text(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return "";
  return v.dump();
}

struct SlotInfo {
  std::string slot_id;
  std::string product_key;
};

// Slots are matched to rows by their position in the list. A non-empty list is returned as it is,
// even when shorter than the table; scan_omr fills in the remaining rows.
std::vector<SlotInfo> slot_list(const Json& tmpl, int rows) {
  std::vector<SlotInfo> out;
  const Json& slots = jv::member(tmpl, "slots");
  if (slots.is_array() && !slots.empty()) {
    for (const auto& s : slots)
      out.push_back({as_text(jv::member(s, "slot_id")), as_text(jv::member(s, "product_code"))});
    return out;
  }
  const Json& rtp = jv::member(tmpl, "row_to_product");
  for (int r = 0; r < rows; ++r) {
    std::string code = (rtp.is_array() && static_cast<size_t>(r) < rtp.size()) ? as_text(rtp[static_cast<size_t>(r)])
                                                                               : "row_" + std::to_string(r);
    // Slot ids count from one while the neutral codes count from zero, so the first row without a
    // code becomes "row_1_row_0".
    out.push_back({"row_" + std::to_string(r + 1) + "_" + code, code});
  }
  return out;
}

}  // namespace

// Tries the most local geometry first: edges per row and column, then edges shared by the whole
// table, then a uniform pitch. Absent or too short edge lists fall through to the next source;
// only the last one throws when its numbers are missing.
cv::Rect2d cell_rect(const Json& grid, int row, int col) {
  const Json& rx = jv::member(grid, "row_x_edges");
  const Json& cy = jv::member(grid, "col_y_edges");
  // The sign checks come first because a negative index would wrap round when cast to size_t.
  if (row >= 0 && col >= 0 && has_edges(grid, "row_x_edges", static_cast<size_t>(row) + 1) &&
      has_edges(grid, "col_y_edges", static_cast<size_t>(col) + 1)) {
    const Json& xe = rx[static_cast<size_t>(row)];
    const Json& ye = cy[static_cast<size_t>(col)];
    if (xe.is_array() && ye.is_array() && xe.size() >= static_cast<size_t>(col) + 2 &&
        ye.size() >= static_cast<size_t>(row) + 2) {
      // Edges are rounded before the width is taken, so neighbours in a row meet exactly: an edge
      // at 99.6 ends one cell and starts the next at 100.
      auto edge = [](const Json& e, int i) {
        return static_cast<double>(num::round_half_even(jv::read_real(e[static_cast<size_t>(i)], 0.0)));
      };
      const double x0 = edge(xe, col), x1 = edge(xe, col + 1), y0 = edge(ye, row), y1 = edge(ye, row + 1);
      return {x0, y0, std::max(1.0, x1 - x0), std::max(1.0, y1 - y0)};
    }
  }
  if (has_edges(grid, "x_edges", static_cast<size_t>(col) + 2) &&
      has_edges(grid, "y_edges", static_cast<size_t>(row) + 2)) {
    const Json& xe = grid["x_edges"];
    const Json& ye = grid["y_edges"];
    const double x0 = static_cast<double>(num::round_half_even(jv::read_real(xe[static_cast<size_t>(col)], 0.0)));
    const double x1 = static_cast<double>(num::round_half_even(jv::read_real(xe[static_cast<size_t>(col) + 1], 0.0)));
    const double y0 = static_cast<double>(num::round_half_even(jv::read_real(ye[static_cast<size_t>(row)], 0.0)));
    const double y1 = static_cast<double>(num::round_half_even(jv::read_real(ye[static_cast<size_t>(row) + 1], 0.0)));
    return {x0, y0, std::max(1.0, x1 - x0), std::max(1.0, y1 - y0)};
  }
  const double left = required_number(grid, "left", "grid");
  const double top = required_number(grid, "top", "grid");
  const double cw = required_number(grid, "cell_width", "grid");
  const double ch = required_number(grid, "cell_height", "grid");
  const double gx = jv::read_real(grid, "column_gap", 0.0);
  const double gy = jv::read_real(grid, "row_gap", 0.0);
  // The gap belongs to the pitch, not the cell: left 210, width 84 and gap 6 put column 2 at 210 +
  // 2 * 90 = 390. Values stay fractional here and are rounded in mark_rects.
  return {left + col * (cw + gx), top + row * (ch + gy), cw, ch};
}

// Scales the template's boxes to the actual cell. With a base width of 80 and a cell 88 wide at x
// = 200, a box at 10 with width 20 lands at 211 with width 22. Without any base size the boxes
// keep their own size.
std::vector<cv::Rect> mark_rects(const Json& grid, const Json& mark_boxes, const cv::Rect2d& cell) {
  auto base = [&](const char* base_key, const char* key, double own) {
    const Json& b = jv::member(grid, base_key);
    if (b.is_number()) return b.get<double>();
    const Json& k = jv::member(grid, key);
    if (k.is_number()) return k.get<double>();
    return own;
  };
  const double sx = cell.width / std::max(1.0, base("base_cell_width", "cell_width", cell.width));
  const double sy = cell.height / std::max(1.0, base("base_cell_height", "cell_height", cell.height));
  std::vector<cv::Rect> out;
  for (const auto& b : mark_boxes) {
    const double bx = required_number(b, "x", "mark box");
    const double by = required_number(b, "y", "mark box");
    const double bw = required_number(b, "w", "mark box");
    const double bh = required_number(b, "h", "mark box");
    out.emplace_back(static_cast<int>(num::round_half_even(cell.x + bx * sx)),
                     static_cast<int>(num::round_half_even(cell.y + by * sy)),
                     static_cast<int>(std::max(1LL, num::round_half_even(bw * sx))),
                     static_cast<int>(std::max(1LL, num::round_half_even(bh * sy))));
  }
  return out;
}

// Returns the marks row by row, rows * cols in all. Throws when the grid, the mark boxes or a
// needed number is missing.
std::vector<OrderMark> scan_omr(const cv::Mat& image, const Json& tmpl, const Json& scan) {
  const Json& grid = jv::member(tmpl, "grid");
  if (!grid.is_object()) missing("\"grid\"");
  const Json& boxes = jv::member(tmpl, "mark_boxes");
  if (!boxes.is_array()) missing("\"mark_boxes\"");
  const int rows = static_cast<int>(required_number(grid, "rows", "grid"));
  const int cols = static_cast<int>(required_number(grid, "cols", "grid"));
  const OmrConfig c = OmrConfig::from_json(scan);
  cv::Mat grey = to_grey(image);
  if (c.flatten_illumination) grey = flatten_illumination(grey, c.flatten_kernel);
  const std::vector<SlotInfo> slots = slot_list(tmpl, rows);
  std::vector<OrderMark> marks;
  for (int r = 0; r < rows; ++r) {
    SlotInfo slot;
    if (static_cast<size_t>(r) < slots.size()) {
      slot = slots[static_cast<size_t>(r)];
    } else {
      slot.product_key = "row_" + std::to_string(r);
      slot.slot_id = "row_" + std::to_string(r + 1) + "_" + slot.product_key;
    }
    // The product key is completed before the slot id, because a missing id is built from it.
    if (slot.product_key.empty()) slot.product_key = "row_" + std::to_string(r);
    if (slot.slot_id.empty()) slot.slot_id = "row_" + std::to_string(r + 1) + "_" + slot.product_key;
    for (int col = 0; col < cols; ++col) {
      const cv::Rect2d cell = cell_rect(grid, r, col);
      OrderMark m;
      m.row = r;
      m.col = col;
      m.slot_id = slot.slot_id;
      m.product_key = slot.product_key;
      // The densities keep the order of the template's boxes; decide_cell relies on this, as box
      // index k means k + 1 copies.
      for (const auto& rect : mark_rects(grid, boxes, cell)) m.densities.push_back(compute_density(grey, rect, c));
      const CellDecision d = decide_cell(m.densities, c);
      m.copies = d.copies;
      m.confidence = d.confidence;
      m.reason_if_uncertain = d.reason;
      marks.push_back(std::move(m));
    }
  }
  return marks;
}

// The result is indexed [row * cols + col][box] and holds mean grey differences from 0 to 255,
// lower meaning more like the row's median box. Unusable input gives an empty result. `shift` must
// not be negative.
std::vector<std::vector<double>> box_unlikeness(const cv::Mat& image, const Json& grid, const Json& mark_boxes,
                                                int shift) {
  const int rows = static_cast<int>(jv::read_real(grid, "rows", 0.0));
  const int cols = static_cast<int>(jv::read_real(grid, "cols", 0.0));
  const cv::Mat grey = to_grey(image);
  if (rows <= 0 || cols <= 0 || grey.empty() || !mark_boxes.is_array() || mark_boxes.empty()) return {};
  const size_t box_count = mark_boxes.size();
  std::vector<std::vector<double>> out(static_cast<size_t>(rows) * static_cast<size_t>(cols),
                                       std::vector<double>(box_count, 0.0));
  const cv::Rect whole(0, 0, grey.cols, grey.rows);
  for (int r = 0; r < rows; ++r) {
    std::vector<std::vector<cv::Rect>> rects;
    for (int c = 0; c < cols; ++c) rects.push_back(mark_rects(grid, mark_boxes, cell_rect(grid, r, c)));
    for (size_t k = 0; k < box_count; ++k) {
      // One size for the row's boxes, and room round each for the shifts.
      int w = rects[0][k].width, h = rects[0][k].height;
      // Rounding can make boxes of one row differ by a pixel; the smallest size is used because
      // absdiff needs equal sizes.
      for (const auto& cell : rects) w = std::min(w, cell[k].width), h = std::min(h, cell[k].height);
      std::vector<cv::Mat> crops;
      for (const auto& cell : rects) {
        const cv::Rect around(cell[k].x - shift, cell[k].y - shift, w + 2 * shift, h + 2 * shift);
        // Parts beyond the image stay white. If the crop starts at x = -2, the copied area begins
        // at column 2 of the crop, which keeps the box aligned.
        cv::Mat crop(around.size(), CV_8U, cv::Scalar(255));
        const cv::Rect inside = around & whole;
        if (!inside.empty()) grey(inside).copyTo(crop(inside - around.tl()));
        crops.push_back(crop);
      }
      // The row's median box, over the unshifted crops.
      cv::Mat reference(h, w, CV_8U);
      std::vector<uchar> v(crops.size());
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          // Refilled for each pixel because nth_element reorders the values. A mark made in fewer
          // than half of the columns cannot set the median, so the reference shows the row's usual
          // box.
          for (size_t i = 0; i < crops.size(); ++i) v[i] = crops[i].at<uchar>(y + shift, x + shift);
          std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
          reference.at<uchar>(y, x) = v[v.size() / 2];
        }
      for (int c = 0; c < cols; ++c) {
        double best = 255.0;
        // Keeping the smallest difference over all placements forgives a small misplacement of the
        // grid. A shift of 2 tries 25 placements, and the offsets 0 to 2 * shift stay inside the
        // padded crop.
        for (int dy = -shift; dy <= shift; ++dy)
          for (int dx = -shift; dx <= shift; ++dx) {
            cv::Mat diff;
            cv::absdiff(crops[static_cast<size_t>(c)](cv::Rect(shift + dx, shift + dy, w, h)), reference, diff);
            best = std::min(best, cv::mean(diff)[0]);
          }
        out[static_cast<size_t>(r * cols + c)][k] = best;
      }
    }
  }
  return out;
}

// Returns how many marks were newly doubted. Marks that already carry a reason keep it and are not
// counted, so a second call changes nothing.
int doubt_poorly_fitted_page(std::vector<OrderMark>& marks, double fit_confidence, double min_fit) {
  // Written as a negation so that a NaN fit also leaves the marks alone.
  if (!(fit_confidence < min_fit)) return 0;
  int changed = 0;
  for (auto& m : marks) {
    if (m.reason_if_uncertain) continue;
    m.reason_if_uncertain = std::string("low_margin");
    m.confidence = std::min(m.confidence, 0.5);
    ++changed;
  }
  return changed;
}

}  // namespace pixmerel::recognition
