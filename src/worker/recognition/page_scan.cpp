#include "worker/recognition/page_scan.h"

#include <algorithm>
#include <functional>
#include <map>
#include <opencv2/imgproc.hpp>

#include "common/json_values.h"
#include "common/numeric.h"
#include "worker/recognition/frame_numbers.h"
#include "worker/recognition/grid_alignment.h"
#include "worker/recognition/grid_geometry.h"
#include "worker/recognition/grid_line_dewarp.h"
#include "worker/recognition/mark_reading.h"
#include "worker/recognition/page_location.h"
#include "worker/recognition/page_orientation.h"
#include "worker/recognition/ruling_check.h"
#include "worker/recognition/sheet_rectification.h"
#include "worker/recognition/table_grid_rectification.h"
#include "worker/recognition/table_markers.h"
#include "worker/recognition/verify/doubt_rule.h"

namespace pixmerel::recognition {

PageScanConfig PageScanConfig::from_scan(const Json& scan) {
  PageScanConfig c;
  c.marker_auto_detect_enabled = cfg_bool(scan, "marker_auto_detect_enabled", c.marker_auto_detect_enabled);
  c.micro_rotate_enabled = cfg_bool(scan, "micro_rotate_enabled", c.micro_rotate_enabled);
  c.micro_rotate_max_angle = cfg_real(scan, "micro_rotate_max_angle", c.micro_rotate_max_angle);
  c.omr_min_mesh_confidence = cfg_real(scan, "omr_min_mesh_confidence", c.omr_min_mesh_confidence);
  c.omr_min_ruling_fit = cfg_real(scan, "omr_min_ruling_fit", c.omr_min_ruling_fit);
  c.rectify_sheet_on_failure = cfg_bool(scan, "rectify_sheet_on_failure", c.rectify_sheet_on_failure);
  c.omr_doubt_frame_conflict = cfg_bool(scan, "omr_doubt_frame_conflict", c.omr_doubt_frame_conflict);
  c.auto_orientation = cfg_bool(scan, "auto_orientation", c.auto_orientation);
  c.sideways_by_anchors = cfg_bool(scan, "sideways_by_anchors", c.sideways_by_anchors);
  c.omr_ruling_line_min_share = cfg_real(scan, "omr_ruling_line_min_share", c.omr_ruling_line_min_share);
  c.omr_bilevel_ruling_line_min_share =
      cfg_real(scan, "omr_bilevel_ruling_line_min_share", c.omr_bilevel_ruling_line_min_share);
  c.omr_bilevel_min_ruling_fit = cfg_real(scan, "omr_bilevel_min_ruling_fit", c.omr_bilevel_min_ruling_fit);
  c.grid_align_bilevel_max_spacing_deviation =
      cfg_real(scan, "grid_align_bilevel_max_spacing_deviation", c.grid_align_bilevel_max_spacing_deviation);
  c.grid_align_bilevel_max_neighbour_spacing_change = cfg_real(scan, "grid_align_bilevel_max_neighbour_spacing_change",
                                                               c.grid_align_bilevel_max_neighbour_spacing_change);
  c.omr_ruling_along_px = cfg_int(scan, "omr_ruling_along_px", c.omr_ruling_along_px);
  c.marker_retry_adaptive_block = cfg_int(scan, "marker_retry_adaptive_block", c.marker_retry_adaptive_block);
  c.omr_thin_ruling_min_share = cfg_real(scan, "omr_thin_ruling_min_share", c.omr_thin_ruling_min_share);
  c.omr_thin_min_ruling_fit = cfg_real(scan, "omr_thin_min_ruling_fit", c.omr_thin_min_ruling_fit);
  c.table_legacy_retry = cfg_bool(scan, "table_legacy_retry", c.table_legacy_retry);
  c.marker_prefer_traced_quad = cfg_bool(scan, "marker_prefer_traced_quad", c.marker_prefer_traced_quad);
  c.omr_line_dewarp_max_local_shift =
      cfg_real(scan, "omr_line_dewarp_max_local_shift", c.omr_line_dewarp_max_local_shift);
  c.omr_cell_ruling_doubt = cfg_bool(scan, "omr_cell_ruling_doubt", c.omr_cell_ruling_doubt);
  c.omr_ink_on_side_doubt = cfg_real(scan, "omr_ink_on_side_doubt", c.omr_ink_on_side_doubt);
  c.omr_mark_above_column_min = cfg_real(scan, "omr_mark_above_column_min", c.omr_mark_above_column_min);
  c.omr_ruling_specific_max = cfg_real(scan, "omr_ruling_specific_max", c.omr_ruling_specific_max);
  c.omr_anchor_geometry_tolerance = cfg_real(scan, "omr_anchor_geometry_tolerance", c.omr_anchor_geometry_tolerance);
  c.omr_anchor_geometry_traced_refuse =
      cfg_bool(scan, "omr_anchor_geometry_traced_refuse", c.omr_anchor_geometry_traced_refuse);
  c.omr_bilevel_box_deviation_doubt =
      cfg_real(scan, "omr_bilevel_box_deviation_doubt", c.omr_bilevel_box_deviation_doubt);
  c.omr_bilevel_box_unlike_doubt = cfg_real(scan, "omr_bilevel_box_unlike_doubt", c.omr_bilevel_box_unlike_doubt);
  return c;
}

namespace {

// The reason of a read a stop request ended (never seen outside: such a read is dropped).
constexpr const char* kCancelledReason = "cancelled";

Json with_sheet_rectification(const Json& tmpl) {
  Json t = tmpl;
  if (!t["sheet_dewarp"].is_object()) t["sheet_dewarp"] = Json::object();
  t["sheet_dewarp"]["enabled"] = true;
  return t;
}

// When an image shows fewer than three finder nests no decoder can read a code
// in it, so the (slow) decoders are spared; the source image is always decoded
// in full, so nothing is lost.
bool may_hold_qr(const cv::Mat& image) { return qr_finder_nests(image, 3).size() >= 3; }

cv::Point2d centre_of(const cv::Rect& r) { return {r.x + r.width / 2.0, r.y + r.height / 2.0}; }

// Tight crops round the codes an image may hold: three finder nests of about one
// size close together, with the fourth corner of the square they span and a
// margin of one finder width all round (the quiet zone, slack for rotation), or
// two such nests with one spacing all round. Decoding such a crop costs a small
// part of decoding the whole image.
std::vector<cv::Rect> qr_crops(const cv::Mat& image) {
  constexpr size_t kMaxNests = 64, kMaxCrops = 4;
  const std::vector<cv::Rect> nests = qr_finder_nests(image, kMaxNests);
  std::vector<cv::Rect> crops;
  const cv::Rect bounds(0, 0, image.cols, image.rows);
  for (size_t i = 0; i < nests.size() && crops.size() < kMaxCrops; ++i) {
    const double size_i = std::max(nests[i].width, nests[i].height);
    // The two nearest nests of a like size within a few finder widths.
    std::vector<std::pair<double, size_t>> near;
    for (size_t j = 0; j < nests.size(); ++j) {
      if (j == i) continue;
      const double size_j = std::max(nests[j].width, nests[j].height);
      if (size_j < 0.5 * size_i || size_j > 2.0 * size_i) continue;
      const double d = cv::norm(centre_of(nests[j]) - centre_of(nests[i]));
      if (d <= 8.0 * std::max(size_i, size_j)) near.emplace_back(d, j);
    }
    if (near.empty()) continue;
    if (near.size() == 1) {
      // Two finders seen (the third lost in blur or glare): they share a side
      // or a diagonal, so the code lies within one spacing of them either way.
      const int reach = static_cast<int>(near[0].first + size_i) + 2;
      cv::Rect box = nests[i] | nests[near[0].second];
      box = cv::Rect(box.x - reach, box.y - reach, box.width + 2 * reach, box.height + 2 * reach) & bounds;
      if (box.area() > 0 && std::find(crops.begin(), crops.end(), box) == crops.end()) crops.push_back(box);
      continue;
    }
    std::partial_sort(near.begin(), near.begin() + 2, near.end());
    const size_t group[3] = {i, near[0].second, near[1].second};
    cv::Rect box = nests[group[0]] | nests[group[1]] | nests[group[2]];
    // The corner finder faces the longest side; the square's fourth corner lies
    // opposite it.
    double longest = -1.0;
    size_t corner = 0;
    for (size_t k = 0; k < 3; ++k) {
      const double side = cv::norm(centre_of(nests[group[(k + 1) % 3]]) - centre_of(nests[group[(k + 2) % 3]]));
      if (side > longest) {
        longest = side;
        corner = k;
      }
    }
    const cv::Point2d fourth = centre_of(nests[group[(corner + 1) % 3]]) + centre_of(nests[group[(corner + 2) % 3]]) -
                               centre_of(nests[group[corner]]);
    box |= cv::Rect(static_cast<int>(fourth.x - size_i / 2), static_cast<int>(fourth.y - size_i / 2),
                    static_cast<int>(size_i) + 1, static_cast<int>(size_i) + 1);
    const int pad = static_cast<int>(size_i) + 2;
    box = cv::Rect(box.x - pad, box.y - pad, box.width + 2 * pad, box.height + 2 * pad) & bounds;
    if (box.area() <= 0) continue;
    if (std::find(crops.begin(), crops.end(), box) == crops.end()) crops.push_back(box);
  }
  return crops;
}

std::optional<OrderQrPayload> decode_from(const cv::Mat& image, bool prefilter) {
  if (image.empty()) return std::nullopt;
  if (prefilter && !may_hold_qr(image)) return std::nullopt;
  const auto text = read_qr_from_image(image);
  if (!text) return std::nullopt;
  return decode_payload(*text);
}

// The codes of `image` read from their tight crops first; then the whole image.
std::optional<OrderQrPayload> decode_crops_then_whole(const cv::Mat& image) {
  if (image.empty()) return std::nullopt;
  for (const cv::Rect& crop : qr_crops(image)) {
    if (auto p = decode_from(image(crop), false)) return p;
  }
  return decode_from(image, false);
}

// The harder read of small, blurred codes; only a checksummed record is taken
// from it, so that a misread pattern cannot pass for a payload.
std::optional<OrderQrPayload> decode_small_from(const cv::Mat& image) {
  std::optional<OrderQrPayload> payload;
  read_small_qr_from_image(image, [&](const std::string& text) {
    payload = decode_binary_payload(text);
    return payload.has_value();
  });
  return payload;
}

}  // namespace

std::optional<OrderQrPayload> read_start_frame_qr(const cv::Mat& normalized, const cv::Mat& source, const Json& tmpl) {
  return read_start_frame_qr(normalized, source, tmpl, std::nullopt);
}

std::optional<OrderQrPayload> read_start_frame_qr(const cv::Mat& normalized, const cv::Mat& source, const Json& tmpl,
                                                  const std::optional<cv::Rect>& likely) {
  const Json& qr = jv::member(tmpl, "qr");
  const int x = static_cast<int>(jv::read_int(qr, "x", 0));
  const int y = static_cast<int>(jv::read_int(qr, "y", 0));
  const int w = static_cast<int>(jv::read_int(qr, "w", 180));
  const int h = static_cast<int>(jv::read_int(qr, "h", 55));
  const cv::Rect bounds(0, 0, normalized.cols, normalized.rows);
  if (w > 0 && h > 0) {
    const cv::Rect box = cv::Rect(x, y, w, h) & bounds;
    if (box.area() > 0) {
      if (auto p = decode_from(normalized(box), true)) return p;
    }
    const cv::Rect grown = cv::Rect(x - 20, y - 20, w + 60, h + 60) & bounds;
    if (grown.area() > 0) {
      if (auto p = decode_from(normalized(grown), true)) return p;
    }
  }
  if (auto p = decode_from(normalized, true)) return p;
  // The control sheets print the code above the table: that part of the source,
  // when known, is tried first (a subset of the last image, so nothing changes but
  // the time).
  if (likely) {
    const cv::Rect area = *likely & cv::Rect(0, 0, source.cols, source.rows);
    if (area.area() > 0) {
      cv::Mat part = source(area);
      if (std::max(part.cols, part.rows) >= 1600) cv::resize(part, part, cv::Size(), 0.5, 0.5, cv::INTER_AREA);
      if (auto p = decode_crops_then_whole(part)) return p;
    }
  }
  // A 300-dpi page has about 7 px per QR module; half the size still reads and
  // decodes several times faster. The full image is the last resort.
  if (std::max(source.cols, source.rows) >= 2000) {
    cv::Mat half;
    cv::resize(source, half, cv::Size(), 0.5, 0.5, cv::INTER_AREA);
    if (auto p = decode_crops_then_whole(half)) return p;
  }
  if (auto p = decode_crops_then_whole(source)) return p;
  // A low-resolution scan leaves modules of three or four blurred pixels, which
  // the readers above miss; the part of the source where the code is expected
  // (else all of it) is read once more the hard way ("qr_small_module_retry").
  if (!cfg_bool(jv::member(tmpl, "scan"), "qr_small_module_retry", false)) return std::nullopt;
  if (likely) {
    const cv::Rect area = *likely & cv::Rect(0, 0, source.cols, source.rows);
    if (area.area() > 0) return decode_small_from(source(area));
  }
  return decode_small_from(source);
}

namespace {

// What the automatic search found in the images of one page, kept for the page
// read a half turn round: upside down the same image holds the same anchor
// squares and table outline, turned, and finding them again costs as much as
// the first time (the outline's snap most of all). An image is known by its size,
// the sum of its pixels and pixels sampled at points placed alike from either
// end, so that the samples of the image turned are those of the image in reverse.
// Only the image turned is answered from the memo: upright, every search is made.
class HalfTurnMemo {
 public:
  struct Key {
    cv::Size size;
    cv::Scalar sum;
    std::vector<cv::Vec4b> samples;
  };

  static Key key_of(const cv::Mat& image) {
    constexpr int kSide = 16;
    Key k{image.size(), cv::Scalar(), {}};
    if (image.empty() || image.depth() != CV_8U || image.channels() > 4) return k;
    k.sum = cv::sum(image);
    auto at = [](int i, int n) {
      const int half = i < kSide / 2 ? i : kSide - 1 - i;
      const int from_start = static_cast<int>(static_cast<long long>(half) * (n - 1) / (kSide - 1));
      return i < kSide / 2 ? from_start : n - 1 - from_start;
    };
    for (int r = 0; r < kSide; ++r) {
      const uchar* row = image.ptr<uchar>(at(r, image.rows));
      for (int c = 0; c < kSide; ++c) {
        cv::Vec4b px(0, 0, 0, 0);
        for (int ch = 0; ch < image.channels(); ++ch) px[ch] = row[at(c, image.cols) * image.channels() + ch];
        k.samples.push_back(px);
      }
    }
    return k;
  }

  enum class Found { anchors, anchors_again, outline };

  // The anchor quads (each TL, TR, BR, BL; the best first) found in this image
  // turned, in its own pixels; nothing when it was not searched so.
  std::optional<AnchorQuads> quads(const Key& key, Found what) const {
    for (const auto& e : entries_) {
      if (e.what != what) continue;
      if (!turned_of(e.key, key)) continue;
      AnchorQuads turned;
      turned.first_is_best = e.quads.first_is_best;
      for (const auto& q : e.quads.quads) {
        std::vector<cv::Point> t;
        for (size_t i = 0; i < q.size(); ++i) t.push_back(turn_point(q[(i + 2) % q.size()], key.size));
        turned.quads.push_back(std::move(t));
      }
      return turned;
    }
    return std::nullopt;
  }
  void keep_quads(const Key& key, Found what, const AnchorQuads& found) {
    if (key.samples.empty()) return;
    Entry e;
    e.key = key;
    e.what = what;
    e.quads = found;
    entries_.push_back(std::move(e));
  }

  // The outline snapped within about the same region of this image turned (the
  // outline search on a reduced copy may place its rectangle a few pixels
  // otherwise), in its own pixels; nothing when it was not searched so.
  std::optional<std::optional<PointList>> snapped(const Key& key, const RoiRect& roi) const {
    for (const auto& e : entries_) {
      if (e.what != Found::outline) continue;
      if (!turned_of(e.key, key) || !about_same(turn_roi(e.roi, key.size), roi)) continue;
      if (!e.quad) return std::make_optional(e.quad);  // searched, none snapped
      PointList turned;
      for (size_t i = 0; i < e.quad->size(); ++i) {
        const cv::Point2d& p = (*e.quad)[(i + 2) % e.quad->size()];
        turned.emplace_back(key.size.width - 1 - p.x, key.size.height - 1 - p.y);
      }
      return std::optional<PointList>(turned);
    }
    return std::nullopt;
  }
  void keep_snapped(const Key& key, const RoiRect& roi, const std::optional<PointList>& quad) {
    if (key.samples.empty()) return;
    Entry e;
    e.key = key;
    e.what = Found::outline;
    e.roi = roi;
    e.quad = quad;
    entries_.push_back(std::move(e));
  }

 private:
  struct Entry {
    Key key;
    Found what = Found::anchors;
    AnchorQuads quads;
    RoiRect roi;
    std::optional<PointList> quad;
  };

  // Whether `key` is that of the image `kept` turned a half turn.
  static bool turned_of(const Key& kept, const Key& key) {
    if (kept.size != key.size || kept.sum != key.sum || kept.samples.size() != key.samples.size() ||
        key.samples.empty()) {
      return false;
    }
    return std::equal(kept.samples.begin(), kept.samples.end(), key.samples.rbegin());
  }
  static bool about_same(const RoiRect& a, const RoiRect& b) {
    const int tx = std::max(4, b.w / 200), ty = std::max(4, b.h / 200);
    return std::abs(a.x - b.x) <= tx && std::abs(a.x + a.w - b.x - b.w) <= tx && std::abs(a.y - b.y) <= ty &&
           std::abs(a.y + a.h - b.y - b.h) <= ty;
  }
  static cv::Point turn_point(const cv::Point& p, cv::Size size) {
    return {size.width - 1 - p.x, size.height - 1 - p.y};
  }
  static RoiRect turn_roi(const RoiRect& r, cv::Size size) {
    return RoiRect{size.width - r.x - r.w, size.height - r.y - r.h, r.w, r.h};
  }

  std::vector<Entry> entries_;
};

// A table found and read: everything a page result needs but its frame numbers.
struct TableReading {
  cv::Mat normalized;
  TableDewarpResult table;
  GridAlignment aligned;
  std::vector<OrderMark> marks;
  bool ruling_missing = false;  // neither line tracing nor alignment found the ruling
  double ruling_fit = 1.0;
  // Judged as a table photographed at fewer pixels than printed.
  bool thin_ruling = false;
  // Placed by the anchor squares alone (a 1-bit threshold or a smear wiped out the
  // ruling): the template's own grid between anchors of the table's proportions.
  bool by_anchor_geometry = false;
};

// Least share of a region's grid on printed ruling for it to count as a table
// seen, though not read.
constexpr double kSomeRulingFit = 0.3;

// A table shown at most this many source pixels per normalised pixel (about
// per printed pixel) was photographed with its one-pixel lines thinner than
// the photo's pixels.
constexpr double kThinRulingMaxScale = 0.8;

// The width in source pixels of the table whose corners are `pts`: the mean of
// its top and bottom sides.
double table_width(const PointList& pts) {
  if (pts.size() != 4) return 0.0;
  const PointList q = _order_points(pts);
  return (std::hypot(q[1].x - q[0].x, q[1].y - q[0].y) + std::hypot(q[2].x - q[3].x, q[2].y - q[3].y)) / 2.0;
}

// What an automatic search of one image for its table gave.
struct TableSearch {
  std::optional<TableReading> reading;
  RoiRect roi;                     // where the table read lies (with `reading`)
  std::optional<RoiRect> anchors;  // where four anchor squares were found, read or not
  std::optional<RoiRect> outline;  // where a table outline was found, read or not
  std::string reason;              // why no table was read
  // A region read whose grid lay partly on printed ruling, though too little.
  bool table_like = false;
};

// The steps from a located table to its marks, and the automatic search, for the
// template and scan configuration of one scan.
class TableReader {
 public:
  // `memo`, when given, keeps what the search finds for the page read turned (and
  // gives back what it found there).
  TableReader(const Json& tmpl, const Json& scan, HalfTurnMemo* memo = nullptr)
      : tmpl_(tmpl), scan_(scan), cfg_(PageScanConfig::from_scan(scan)), memo_(memo) {
    if (cfg_.marker_retry_adaptive_block > 0) {
      // The wider window keeps a blurred square solid, its corners rounded.
      retry_scan_ = scan;
      retry_scan_["marker_adaptive_block"] = cfg_.marker_retry_adaptive_block;
      const MarkerConfig m = MarkerConfig::from_scan(scan);
      retry_scan_["marker_approx_eps"] = std::max(m.marker_approx_eps, m.marker_rounded_approx_eps);
    }
  }

  const PageScanConfig& config() const { return cfg_; }

  // Micro-rotation, grid rectification with the legacy dewarp as fallback, grid
  // alignment and mark reading of a normalised table. `source_width` is the
  // table's width in the image it was cut from (0 when not known).
  TableReading read(cv::Mat normalized, double source_width = 0.0) const {
    if (cfg_.micro_rotate_enabled) normalized = _micro_rotate(normalized, cfg_.micro_rotate_max_angle);
    TableReading r =
        read_rectified(normalized, rectify_table_grid(normalized, tmpl_, scan_, dewarp_grid_lines), source_width);
    // A traced mesh can be pulled off the ruling (a curled sheet's lines leave
    // their bands); the straighter grid-line dewarp is then given its chance.
    if (cfg_.table_legacy_retry && r.table.method == "trace_mesh" && !fits(r)) {
      TableReading again = read_rectified(
          normalized, legacy_grid_dewarp(normalized, tmpl_, scan_, dewarp_grid_lines, "trace_mesh_unfitting"),
          source_width);
      if (fits(again)) return again;
    }
    return r;
  }

  // Grid alignment, ruling check and mark reading of a table rectified as `table`.
  TableReading read_rectified(const cv::Mat& normalized, TableDewarpResult table, double source_width) const {
    TableReading r;
    r.table = std::move(table);
    r.normalized = r.table.image ? *r.table.image : normalized;
    r.aligned = align_template_to_grid_lines(r.normalized, tmpl_, scan_);
    const bool trace_failed = !traced(r);
    const std::string align_reason = jv::read_string(r.aligned.report, "reason", "");
    r.ruling_missing = trace_failed && (align_reason == "low_support" || align_reason == "bad_spacing");
    if (cfg_.omr_min_ruling_fit > 0.0) {
      const Json& grid = jv::member(r.aligned.tmpl, "grid");
      ThinRuling thin;
      if (cfg_.omr_thin_ruling_min_share > 0.0 && source_width > 0.0 &&
          source_width <= kThinRulingMaxScale * r.normalized.cols) {
        thin.min_share = cfg_.omr_thin_ruling_min_share;
        r.thin_ruling = true;
        thin.mark_boxes = jv::member(r.aligned.tmpl, "mark_boxes");
      }
      auto fit = [&](const Json& g) {
        return grid_ruling_fit(r.normalized, g, cfg_.omr_ruling_line_min_share, cfg_.omr_ruling_along_px, thin);
      };
      r.ruling_fit = fit(grid);
      // Ruling neither traced nor aligned to (smeared across by a moving feeder,
      // say) that the grid still lies on, and a grid half a cell off does not, is
      // the table's ruling after all.
      if (r.ruling_missing && cfg_.omr_ruling_specific_max > 0.0 && r.ruling_fit >= cfg_.omr_min_ruling_fit) {
        double moved = 0.0;
        for (const auto& [mx, my] : {std::pair{0.5, 0.0}, std::pair{0.0, 0.5}}) {
          moved = std::max(moved, fit(moved_grid(grid, mx, my)));
        }
        if (moved <= cfg_.omr_ruling_specific_max) r.ruling_missing = false;
      }
    }
    r.marks = scan_omr(r.normalized, r.aligned.tmpl, scan_);
    if (r.table.used && r.table.method == "trace_mesh") {
      doubt_poorly_fitted_page(r.marks, r.table.confidence, cfg_.omr_min_mesh_confidence);
    }
    if (r.table.used && r.table.method == "legacy_grid" && cfg_.omr_line_dewarp_max_local_shift > 0.0 &&
        local_edge_shift_share(jv::member(r.aligned.tmpl, "grid")) > cfg_.omr_line_dewarp_max_local_shift) {
      for (auto& m : r.marks) doubt_cell(m);
    }
    return r;
  }

  // Whether `r` was read through a mesh traced along its ruling, or with no
  // need of one; not where the trace failed and the line dewarp stood in.
  static bool traced(const TableReading& r) {
    return jv::read_string(r.table.debug, "reason", "") != "trace_mesh_failed";
  }

  bool fits(const TableReading& r) const {
    double least = cfg_.omr_min_ruling_fit;
    if (r.thin_ruling && cfg_.omr_thin_min_ruling_fit > 0.0) least = std::min(least, cfg_.omr_thin_min_ruling_fit);
    return !r.ruling_missing && r.ruling_fit >= least;
  }

  // Whether four anchor squares frame a table of the template's proportions: on a
  // flat scan a row more or less changes them by more than the tolerance.
  bool anchors_fit_table(const PointList& pts) const {
    if (pts.size() != 4) return false;
    const PointList q = _order_points(pts);
    auto side = [&](size_t a, size_t b) { return std::hypot(q[a].x - q[b].x, q[a].y - q[b].y); };
    const double top = side(0, 1), bottom = side(3, 2), left = side(0, 3), right = side(1, 2);
    // A flat scan keeps opposite sides equal; a photo's perspective does not.
    if (std::abs(top - bottom) > 0.01 * (top + bottom) || std::abs(left - right) > 0.01 * (left + right)) return false;
    const cv::Size size = normalized_size(tmpl_);
    if (size.width <= 1 || size.height <= 1 || left + right <= 0.0) return false;
    const double seen = (top + bottom) / (left + right);
    const double expected = static_cast<double>(size.width - 1) / (size.height - 1);
    return std::abs(seen / expected - 1.0) <= cfg_.omr_anchor_geometry_tolerance;
  }

  // Whether the grid alignment of `r` traced as many column and row lines as
  // the template has: the ruling shows, wherever its grid was put.
  bool ruling_traced_elsewhere(const TableReading& r) const {
    if (!jv::read_bool(r.aligned.report, "used", false)) return false;
    const Json& grid = jv::member(tmpl_, "grid");
    const long long rows = jv::read_int(grid, "rows", 0), cols = jv::read_int(grid, "cols", 0);
    return rows > 0 && cols > 0 && jv::read_int(r.aligned.report, "x_support", 0) >= cols + 1 &&
           jv::read_int(r.aligned.report, "y_support", 0) >= rows + 1;
  }

  // Whether the copy boxes of nearly every cell show print (their digits, or the
  // marks over them): anchors round a blank or wiped-out area frame no table.
  static bool boxes_printed(const TableReading& r) {
    const Json& grid = jv::member(r.aligned.tmpl, "grid");
    const Json& boxes = jv::member(r.aligned.tmpl, "mark_boxes");
    const long long rows = jv::read_int(grid, "rows", 0), cols = jv::read_int(grid, "cols", 0);
    if (r.normalized.empty() || rows <= 0 || cols <= 0 || !boxes.is_array() || boxes.empty()) return false;
    const cv::Mat flat = flatten_illumination(to_grey(r.normalized), 61);
    const cv::Rect bounds(0, 0, flat.cols, flat.rows);
    long long printed = 0;
    for (int row = 0; row < rows; ++row) {
      for (int col = 0; col < cols; ++col) {
        int inked = 0;
        for (const cv::Rect& b : mark_rects(grid, boxes, cell_rect(grid, row, col))) {
          const cv::Rect in = b & bounds;
          if (in.area() <= 0) continue;
          double lo = 255.0;
          cv::minMaxLoc(flat(in), &lo);
          inked += lo <= 200.0;
        }
        printed += inked * 2 >= static_cast<int>(boxes.size());
      }
    }
    return printed * 10 >= rows * cols * 9;
  }

  // The template's grid read as it lies between the anchors: no tracing or
  // alignment, which would only chase the digits and marks left on the page.
  TableReading read_between_anchors(cv::Mat normalized) const {
    TableReading r;
    if (cfg_.micro_rotate_enabled) normalized = _micro_rotate(normalized, cfg_.micro_rotate_max_angle);
    r.normalized = normalized;
    r.aligned = GridAlignment{tmpl_, Json{{"used", false}, {"reason", "anchor_geometry"}}};
    r.marks = scan_omr(r.normalized, tmpl_, scan_);
    r.by_anchor_geometry = true;
    return r;
  }

  enum class Ways { all, anchors, outline };

  // The anchor squares first, then the table outline (or only one of them). A
  // region whose grid does not lie on printed ruling is not the table (the
  // outline of a cut-out block, a photo frame, a margin): reading boxes there
  // would invent an order, so the next way of finding the table is tried.
  // `worth_reading`, when given, must accept an outline before it is read.
  TableSearch search(const cv::Mat& image, Ways ways = Ways::all,
                     const std::function<bool(const RoiRect&)>& worth_reading = {}) const {
    TableSearch s;
    bool found_unfitting = false;
    if (cfg_.marker_auto_detect_enabled && ways != Ways::outline) {
      // Whether the table between four anchor corners was read.
      // `best`: the quad the search ranked first, which alone may be read by
      // anchor geometry where the grid finds no ruling.
      auto read_anchored = [&](const std::vector<cv::Point>& corners, bool best) {
        PointList pts;
        for (const auto& p : corners) pts.emplace_back(p.x, p.y);
        s.anchors = _roi_from_points(pts, image.size(), 8);
        const cv::Mat between = normalize_page_from_points(image, pts, tmpl_);
        TableReading r = read(between, table_width(pts));
        if (fits(r)) {
          s.reading = std::move(r);
          s.roi = *s.anchors;
          return true;
        }
        if (best && cfg_.omr_anchor_geometry_tolerance > 0.0 && anchors_fit_table(pts) &&
            !(cfg_.omr_anchor_geometry_traced_refuse && ruling_traced_elsewhere(r))) {
          TableReading g = read_between_anchors(between);
          if (boxes_printed(g)) {
            s.reading = std::move(g);
            s.roi = *s.anchors;
            return true;
          }
        }
        found_unfitting = true;
        s.table_like = s.table_like || (!r.ruling_missing && r.ruling_fit >= kSomeRulingFit);
        return false;
      };
      const HalfTurnMemo::Key key = memo_ ? HalfTurnMemo::key_of(image) : HalfTurnMemo::Key{};
      // The best quad first; the next best only where their grid lies on ruling.
      std::vector<std::vector<cv::Point>> tried;
      auto read_quads = [&](const AnchorQuads& found) {
        // A reading through the line dewarp alone, kept while the next best are
        // read for one whose mesh was traced.
        std::optional<TableSearch> untraced;
        for (size_t i = 0; i < found.quads.size(); ++i) {
          const auto& q = found.quads[i];
          if (q.size() != 4 || std::find(tried.begin(), tried.end(), q) != tried.end()) continue;
          tried.push_back(q);
          if (!read_anchored(q, i == 0 && found.first_is_best)) continue;
          if (!cfg_.marker_prefer_traced_quad || traced(*s.reading)) return true;
          if (!untraced) untraced = s;
          s.reading.reset();
        }
        if (!untraced) return false;
        s = std::move(*untraced);
        return true;
      };
      if (read_quads(anchor_quads(image, key, HalfTurnMemo::Found::anchors, scan_))) return s;
      // Defocused anchors that the usual threshold window hollowed out (specks
      // in the table standing in for them), or lost.
      if (cfg_.marker_retry_adaptive_block > 0 &&
          read_quads(anchor_quads(image, key, HalfTurnMemo::Found::anchors_again, retry_scan_))) {
        return s;
      }
    }
    if (ways != Ways::anchors) {
      const auto found = outline_roi(image);
      if (found && (!worth_reading || worth_reading(*found))) {
        s.outline = found;
        TableReading r = read(normalized_in_outline(image, *found), found->w);
        if (fits(r)) {
          s.reading = std::move(r);
          s.roi = *found;
          return s;
        }
        found_unfitting = true;
        s.table_like = s.table_like || (!r.ruling_missing && r.ruling_fit >= kSomeRulingFit);
      }
    }
    if (found_unfitting) {
      s.reason = "ruling_mismatch";
    } else {
      s.reason = cfg_.marker_auto_detect_enabled ? "no_anchor_squares" : "no_table_found";
    }
    return s;
  }

 private:
  // The table outline searched on a copy at most kOutlineSide px on its shorter
  // side: the search's kernels are fractions of the image, so it finds the same
  // outline there, and on a 12-MP photo it costs a tenth. The rectangle is mapped
  // back; the snap to the table's outline refines it at full size.
  std::optional<RoiRect> outline_roi(const cv::Mat& image) const {
    constexpr double kOutlineSide = 800.0;
    const double f = kOutlineSide / std::max(1, std::min(image.cols, image.rows));
    if (f >= 0.9) return auto_detect_table_roi(image, scan_);
    cv::Mat small;
    cv::resize(image, small, cv::Size(), f, f, cv::INTER_AREA);
    const auto found = auto_detect_table_roi(small, scan_);
    if (!found) return std::nullopt;
    const int x0 = std::clamp(static_cast<int>(std::floor(found->x / f)), 0, image.cols - 1);
    const int y0 = std::clamp(static_cast<int>(std::floor(found->y / f)), 0, image.rows - 1);
    const int x1 = std::clamp(static_cast<int>(std::ceil((found->x + found->w) / f)), x0 + 1, image.cols);
    const int y1 = std::clamp(static_cast<int>(std::ceil((found->y + found->h) / f)), y0 + 1, image.rows);
    return RoiRect{x0, y0, x1 - x0, y1 - y0};
  }

  AnchorQuads anchor_quads(const cv::Mat& image, const HalfTurnMemo::Key& key, HalfTurnMemo::Found what,
                           const Json& scan) const {
    if (!memo_) return detect_table_quads_by_markers(image, scan);
    if (auto known = memo_->quads(key, what)) return *known;
    auto found = detect_table_quads_by_markers(image, scan);
    memo_->keep_quads(key, what, found);
    return found;
  }

  // As normalize_page_from_roi, the snapped outline taken from the memo where it is there.
  cv::Mat normalized_in_outline(const cv::Mat& image, const RoiRect& roi) const {
    if (!memo_) return normalize_page_from_roi(image, roi, tmpl_, scan_);
    const PageLocationConfig config = PageLocationConfig::from_scan(scan_);
    const HalfTurnMemo::Key key = HalfTurnMemo::key_of(image);
    std::optional<PointList> quad;
    if (auto known = memo_->snapped(key, roi)) {
      quad = *known;
    } else {
      quad = snap_roi_to_table(image, roi, config);
      memo_->keep_snapped(key, roi, quad);
    }
    const cv::Size out = normalized_size(tmpl_);
    if (quad) {
      return perspective_warp(image, expand_quad(*quad, config.detect_padding, image.size()), out.width, out.height);
    }
    const double x = roi.x, y = roi.y, w = roi.w, h = roi.h;
    return perspective_warp(image, {{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}}, out.width, out.height);
  }

  const Json& tmpl_;
  const Json& scan_;
  PageScanConfig cfg_;
  HalfTurnMemo* memo_ = nullptr;
  Json retry_scan_;  // the anchor search's second chance (marker_retry_adaptive_block)
};

RoiRect shifted(RoiRect r, int dx) {
  r.x += dx;
  return r;
}

// The cut between the two halves of an uncut page, as a line x = x0 + slope * y
// in working-image pixels.
struct CutLine {
  double x0 = 0.0;
  double slope = 0.0;
  double x_at(double y) const { return x0 + slope * y; }
};

// The empty band (first and last column) beside a table, in the rows y0..y1 of `image`,
// searched within `reach` of the table's edge x = `edge`: on an uncut page the two
// tables' ruling leaves a band between them that only the anchor squares and the
// cutting line cross. Thin ink across the band (the cutting line) is bridged.
std::optional<std::pair<double, double>> empty_band(const cv::Mat& image, int edge, int reach, int y0, int y1,
                                                    double table_w) {
  const int x0 = std::clamp(edge - reach, 0, image.cols), x1 = std::clamp(edge + reach, 0, image.cols);
  y0 = std::clamp(y0, 0, image.rows);
  y1 = std::clamp(y1, 0, image.rows);
  if (x1 - x0 < 8 || y1 - y0 < 8) return std::nullopt;
  cv::Mat ink;
  cv::threshold(to_grey(image(cv::Rect(x0, y0, x1 - x0, y1 - y0))), ink, 0, 1, cv::THRESH_BINARY_INV | cv::THRESH_OTSU);
  cv::Mat counts;
  cv::reduce(ink, counts, 0, cv::REDUCE_SUM, CV_32S);
  const int empty_max = std::max(1, (y1 - y0) / 200);
  const int bridge = std::max(3, static_cast<int>(0.012 * table_w));
  const int least = std::max(4, static_cast<int>(0.02 * table_w));
  // Empty runs, joined across ink no wider than `bridge`.
  std::vector<std::pair<int, int>> runs;
  for (int c = 0; c < counts.cols;) {
    if (counts.at<int>(0, c) > empty_max) {
      ++c;
      continue;
    }
    int end = c;
    while (end < counts.cols && counts.at<int>(0, end) <= empty_max) ++end;
    if (!runs.empty() && c - runs.back().second <= bridge) {
      runs.back().second = end;
    } else {
      runs.emplace_back(c, end);
    }
    c = end;
  }
  std::optional<std::pair<double, double>> best;
  double best_distance = 0.0;
  for (const auto& [from, to] : runs) {
    if (to - from < least) continue;
    const double distance = std::abs(x0 + (from + to - 1) / 2.0 - edge);
    if (!best || distance < best_distance) {
      best = std::make_pair(static_cast<double>(x0 + from), static_cast<double>(x0 + to - 1));
      best_distance = distance;
    }
  }
  return best;
}

// Where an uncut page would be cut next to the table at `first`, on the side
// facing `other_left`: the empty band between the tables, measured in the upper
// and the lower half of the table's rows; without one, a line just past the
// table's anchor squares.
CutLine cut_beside(const cv::Mat& working, const RoiRect& first, bool other_left) {
  const int edge = other_left ? first.x : first.x + first.w;
  const int reach = std::max(8, static_cast<int>(0.12 * first.w));
  // Rows well inside the table: its anchor squares, at the corners of a tilted
  // table's bounding box, would break the band.
  const double ya = first.y + 0.325 * first.h, yb = first.y + 0.675 * first.h;
  // The printed halves leave about 7 % of a table's width between the tables;
  // a wider band (the neighbour's ruling lost) is cut that far from this table.
  const double gap = 0.068 * first.w;
  auto centre = [&](int y0, int y1) -> std::optional<double> {
    const auto band = empty_band(working, edge, reach, y0, y1, first.w);
    if (!band) return std::nullopt;
    const auto [from, to] = *band;
    if (to - from <= 1.5 * gap) return (from + to) / 2.0;
    return other_left ? to - gap / 2.0 : from + gap / 2.0;
  };
  const auto a = centre(first.y + first.h / 5, first.y + first.h * 9 / 20);
  const auto b = centre(first.y + first.h * 11 / 20, first.y + first.h * 4 / 5);
  CutLine line;
  if (a && b) {
    line.slope = (*b - *a) / (yb - ya);
    // A sheet is never turned this far on the glass; a wild slope is a misread band.
    if (std::abs(line.slope) > 0.1) line.slope = 0.0;
    const double mid = (*a + *b) / 2.0;
    line.x0 = mid - line.slope * (ya + yb) / 2.0;
  } else {
    line.x0 = edge + (other_left ? -1.0 : 1.0) * 0.03 * first.w;
  }
  return line;
}

// One half of the working image beside `cut`: the part on that side, with
// everything across the line painted white, and where it starts in the working image.
struct HalfImage {
  cv::Mat image;
  int x = 0;
  int y = 0;
};

// Only the rows y0..y1 of it when given; `y` is then where they start.
HalfImage half_beside(const cv::Mat& working, const CutLine& cut, bool left, int y0 = 0, int y1 = -1) {
  if (y1 < 0) y1 = working.rows;
  const double top = cut.x_at(y0), bottom = cut.x_at(y1);
  const int lo = std::clamp(static_cast<int>(std::floor(std::min(top, bottom))), 0, working.cols);
  const int hi = std::clamp(static_cast<int>(std::ceil(std::max(top, bottom))) + 1, 0, working.cols);
  HalfImage h;
  h.x = left ? 0 : lo;
  const int w = left ? hi : working.cols - lo;
  if (w <= 0) return h;
  h.y = y0;
  h.image = working(cv::Rect(h.x, y0, w, y1 - y0)).clone();
  const cv::Point at_top(static_cast<int>(std::lround(top)) - h.x, 0);
  const cv::Point at_bottom(static_cast<int>(std::lround(bottom)) - h.x, y1 - y0);
  const int far = left ? w + 1 : -1;
  const std::vector<cv::Point> across = {at_top, {far, 0}, {far, y1 - y0}, at_bottom};
  cv::fillConvexPoly(h.image, across, cv::Scalar::all(255));
  return h;
}

// The cutting line found on the reduced copy placed at full resolution: its
// middle measured band by band across a few reduced pixels round it (a reduced
// pixel is several full ones, and the anchor squares of both tables sit only a
// little farther from the line), then a straight line fitted through the bands
// that show it. With its width, the line's ink left out of both halves.
struct PlacedCut {
  CutLine line;
  double half_width = 0.0;
};

PlacedCut place_cut(const cv::Mat& working, const CutLine& rough, double reduced_px) {
  PlacedCut out{rough, 2.0 * reduced_px};
  const cv::Mat grey = to_grey(working);
  const int reach = static_cast<int>(std::ceil(3.0 * reduced_px)) + 2;
  constexpr int kBands = 48;
  const int band_h = std::max(4, grey.rows / kBands);
  std::vector<double> ys, xs, widths;
  std::vector<double> profile(static_cast<size_t>(2 * reach + 1));
  for (int y0 = 0; y0 + band_h <= grey.rows; y0 += band_h) {
    std::fill(profile.begin(), profile.end(), 0.0);
    bool inside = true;
    for (int y = y0; y < y0 + band_h && inside; ++y) {
      const int xc = static_cast<int>(std::lround(rough.x_at(y)));
      if (xc - reach < 0 || xc + reach >= grey.cols) {
        inside = false;
        break;
      }
      const uchar* g = grey.ptr<uchar>(y);
      for (int d = -reach; d <= reach; ++d) profile[static_cast<size_t>(d + reach)] += g[xc + d];
    }
    if (!inside) continue;
    for (double& v : profile) v /= band_h;
    const auto darkest = std::min_element(profile.begin(), profile.end());
    std::vector<double> sorted = profile;
    std::sort(sorted.begin(), sorted.end());
    const double paper = sorted[sorted.size() * 3 / 4];
    const double depth = paper - *darkest;
    // Paper on both sides and a clear dip: the line, not a photo or the background.
    if (paper < 96.0 || depth < std::max(14.0, paper / 8.0)) continue;
    const int at = static_cast<int>(darkest - profile.begin());
    int a = at, b = at;
    const double half_depth = *darkest + depth / 2.0;
    while (a > 0 && profile[static_cast<size_t>(a - 1)] <= half_depth) --a;
    while (b + 1 < static_cast<int>(profile.size()) && profile[static_cast<size_t>(b + 1)] <= half_depth) ++b;
    // A dip as wide as the search is a shape beside the line, not the line.
    if (a == 0 || b + 1 == static_cast<int>(profile.size()) || b - a + 1 > reach) continue;
    double sw = 0.0, sx = 0.0;
    for (int k = a; k <= b; ++k) {
      const double wgt = paper - profile[static_cast<size_t>(k)];
      sw += wgt;
      sx += wgt * k;
    }
    const double yc = y0 + (band_h - 1) / 2.0;
    ys.push_back(yc);
    xs.push_back(rough.x_at(yc) + sx / sw - reach);
    widths.push_back(b - a + 1.0);
  }
  if (ys.size() < 6) return out;
  // Least squares through the bands, twice: the second time without the bands
  // farther off than a pixel and a half beyond the typical one.
  std::vector<char> keep(ys.size(), 1);
  CutLine fitted = rough;
  for (int pass = 0; pass < 2; ++pass) {
    double n = 0, sy = 0, sx = 0, syy = 0, sxy = 0;
    for (size_t i = 0; i < ys.size(); ++i) {
      if (!keep[i]) continue;
      n += 1;
      sy += ys[i];
      sx += xs[i];
      syy += ys[i] * ys[i];
      sxy += ys[i] * xs[i];
    }
    const double den = n * syy - sy * sy;
    if (n < 6 || std::abs(den) < 1e-9) return out;
    fitted.slope = (n * sxy - sy * sx) / den;
    fitted.x0 = (sx - fitted.slope * sy) / n;
    std::vector<double> off;
    for (size_t i = 0; i < ys.size(); ++i) off.push_back(std::abs(xs[i] - fitted.x_at(ys[i])));
    std::vector<double> sorted = off;
    std::sort(sorted.begin(), sorted.end());
    const double typical = sorted[sorted.size() / 2];
    for (size_t i = 0; i < ys.size(); ++i) keep[i] = off[i] <= typical + 1.5;
  }
  std::vector<double> kept_widths;
  for (size_t i = 0; i < ys.size(); ++i)
    if (keep[i]) kept_widths.push_back(widths[i]);
  std::sort(kept_widths.begin(), kept_widths.end());
  out.line = fitted;
  out.half_width = kept_widths[kept_widths.size() / 2] / 2.0 + 1.0;
  return out;
}

// The cutting line printed down the middle of an uncut page: a thin dark line,
// straight (a photo's perspective keeps it so) and near upright, with paper on
// both sides, running through most of the image's height in its middle part.
// The search runs on a copy about 800 px high; a half sheet shows no such line
// (its edges are steps from paper to background, its ruling and photo frames far
// shorter), so nothing is found there.
std::optional<PlacedCut> printed_cut(const cv::Mat& working) {
  if (working.empty()) return std::nullopt;
  const double f = std::min(1.0, 800.0 / working.rows);
  // Only the middle of the width can hold the line (where it may lie, below,
  // with its lean).
  const int from = static_cast<int>(0.2 * working.cols), to = static_cast<int>(std::ceil(0.8 * working.cols));
  cv::Mat middle_part = working(cv::Rect(from, 0, to - from, working.rows));
  if (f < 1.0) cv::resize(middle_part, middle_part, cv::Size(), f, f, cv::INTER_AREA);
  const cv::Mat grey = to_grey(middle_part);
  const double offset = from * f;  // where the part starts in the scaled page
  const double w = working.cols * f;
  const int h = grey.rows;
  constexpr int kSide = 3;
  if (grey.cols < 12 * kSide || h < 100) return std::nullopt;
  // A pixel on a thin line is darker than the paper a few pixels to either side.
  cv::Mat on_line(h, grey.cols, CV_8U, cv::Scalar(0));
  for (int y = 0; y < h; ++y) {
    const uchar* g = grey.ptr<uchar>(y);
    uchar* out = on_line.ptr<uchar>(y);
    for (int x = kSide; x < grey.cols - kSide; ++x) {
      const int side = std::min(g[x - kSide], g[x + kSide]);
      if (side >= 96 && side - g[x] >= std::max(14, side / 8)) out[x] = 255;
    }
  }
  // Only what runs on over a few rows (within a pixel of its lean): most of the
  // print's small shapes drop out, and the line search has less to count.
  cv::Mat near_line, running;
  cv::dilate(on_line, near_line, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 1)));
  cv::erode(near_line, running, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(1, 5)));
  on_line &= running;
  // Lines within 0.35 rad (20 degrees) of upright: x = x0 + slope * y, |slope| < 0.37.
  std::vector<cv::Vec2f> lines, other;
  const int votes = static_cast<int>(0.4 * h);
  cv::HoughLines(on_line, lines, 1, CV_PI / 720, votes, 0, 0, 0.0, 0.35);
  cv::HoughLines(on_line, other, 1, CV_PI / 720, votes, 0, 0, CV_PI - 0.35, CV_PI);
  lines.insert(lines.end(), other.begin(), other.end());
  // The share of rows with the line's ink within a pixel of it decides. A
  // table's column lines (a tables-only block filling the image) come several
  // side by side: a line with a like one beside it is no cutting line.
  constexpr double kLeast = 0.5;
  std::optional<CutLine> best;
  double best_share = kLeast;
  std::vector<double> long_lines;  // where each long line crosses the middle row
  for (const cv::Vec2f& l : lines) {
    const double rho = l[0], theta = l[1];
    const double c = std::cos(theta), sn = std::sin(theta);
    if (std::abs(c) < 1e-6) continue;
    const CutLine line{rho / c, -sn / c};  // in the part's pixels
    const double top = offset + line.x_at(0), bottom = offset + line.x_at(h - 1);
    if (std::min(top, bottom) < 0.25 * w || std::max(top, bottom) > 0.75 * w) continue;
    int rows = 0;
    for (int y = 0; y < h; ++y) {
      const int x = static_cast<int>(std::lround(line.x_at(y)));
      if (x < 1 || x + 1 >= on_line.cols) continue;
      const uchar* m = on_line.ptr<uchar>(y);
      if (m[x - 1] || m[x] || m[x + 1]) ++rows;
    }
    const double share = static_cast<double>(rows) / h;
    if (share > kLeast) long_lines.push_back(line.x_at(h / 2.0));
    if (share > best_share) {
      best_share = share;
      best = line;
    }
  }
  if (!best) return std::nullopt;
  const double middle = best->x_at(h / 2.0);
  for (const double x : long_lines) {
    if (std::abs(x - middle) > 0.03 * w) return std::nullopt;
  }
  return place_cut(working, CutLine{(offset + best->x0) / f, best->slope}, 1.0 / f);
}

// The two orders of an uncut page. Each comes with its half of the working
// image, where its QR code is looked for; a table whose anchors (or ruling) were
// seen but which could not be read comes without a reading, and a half that
// shows no table at all (the empty right half of a one-order sheet) is not shown.
struct TwoOrders {
  struct Order {
    std::optional<TableReading> reading;
    RoiRect roi;  // working-image pixels
    HalfImage half;
    bool shown = true;
    std::string reason;  // why a table seen was not read
  };
  Order left, right;
};

// The page cut at its printed cutting line, each half searched on its own as
// a cut half sheet would be: the anchors next to the cut then belong to one
// table only, and each half keeps its own QR code. Nothing when no cutting line
// is printed.
std::optional<TwoOrders> search_cut_halves(const cv::Mat& working, const TableReader& reader) {
  const std::optional<PlacedCut> cut = printed_cut(working);
  if (!cut) return std::nullopt;
  // The line's own ink is left out of both halves.
  const double margin = cut->half_width;
  TwoOrders two;
  for (const bool left : {true, false}) {
    TwoOrders::Order& o = left ? two.left : two.right;
    CutLine side = cut->line;
    side.x0 += left ? -margin : margin;
    o.half = half_beside(working, side, left);
    if (o.half.image.empty()) {
      o.shown = false;
      continue;
    }
    TableSearch found = reader.search(o.half.image);
    // A half with its own order code holds an order, though no table was seen
    // in it; the empty half of a one-order sheet has none.
    o.shown = found.reading || found.anchors || found.table_like || may_hold_qr(o.half.image);
    o.reason = found.reason;
    if (found.reading) {
      o.reading = std::move(found.reading);
      o.roi = shifted(found.roi, o.half.x);
    }
  }
  return two;
}

// The halves of a page whose whole-image search saw anchors but read no table:
// on an uncut page the anchors next to the cut belong to either table, and the
// best four of them may frame neither. Cut at the empty band near the middle,
// each half is searched on its own; the first table read, in working pixels.
std::optional<std::pair<TableReading, RoiRect>> search_halves(const cv::Mat& working, const RoiRect& anchors,
                                                              const TableReader& reader) {
  const int w = working.cols / 2;
  if (w <= 0) return std::nullopt;
  const CutLine cut = cut_beside(working, RoiRect{0, anchors.y, w, anchors.h}, false);
  for (const bool left : {true, false}) {
    HalfImage half = half_beside(working, cut, left);
    if (half.image.empty()) continue;
    TableSearch found = reader.search(half.image);
    if (found.reading) return std::make_pair(std::move(*found.reading), shifted(found.roi, half.x));
  }
  return std::nullopt;
}

// A page image read as far as its (first) table.
struct PageReading {
  cv::Mat working;  // the rectified sheet when sheet rectification was used, else the source
  std::optional<SheetDewarpResult> sheet;
  std::optional<TableReading> reading;
  std::optional<RoiRect> roi;  // in working-image pixels
  bool automatic = false;      // the table was found without the operator's help
  std::string reason;          // why no table was read
  // An uncut page read half by half at its printed cutting line: at least one
  // table read, or both seen and neither read.
  std::optional<TwoOrders> halves;
};

PageReading read_page(const cv::Mat& source, const TableReader& reader, const Json& tmpl, const Json& scan,
                      const std::optional<RoiRect>& roi, const std::optional<std::vector<cv::Point2d>>& manual_points,
                      bool auto_detect, const CancelToken& cancel) {
  PageReading p;
  p.working = source;
  if (source.empty()) {
    p.reason = "image_unreadable";
    return p;
  }
  // Between the ways of finding the table a stop request ends the read unread.
  auto stopped = [&] {
    if (!cancel.stopped()) return false;
    p.reason = kCancelledReason;
    return true;
  };
  // 1. Sheet rectification, only when the table is to be found automatically.
  if (auto_detect && !roi && !manual_points) {
    p.sheet = rectify_sheet(source, tmpl, scan);
    if (p.sheet->used && p.sheet->image) p.working = *p.sheet->image;
  }
  // 2. Location and normalisation.
  if (manual_points && manual_points->size() == 4) {
    p.reading = reader.read(normalize_page_from_points(source, *manual_points, tmpl), table_width(*manual_points));
  } else if (roi) {
    if (roi->w < 50 || roi->h < 50) {
      p.reason = "roi_too_small";
      return p;
    }
    p.roi = roi;
    p.reading = reader.read(normalize_page_from_roi(source, *roi, tmpl, scan), roi->w);
  } else if (auto_detect) {
    p.automatic = true;
    if (stopped()) return p;
    std::optional<TwoOrders> unread_halves;
    std::optional<TwoOrders> cut = search_cut_halves(p.working, reader);
    const bool cut_searched = cut.has_value();
    if (cut && (cut->left.reading || cut->right.reading)) {
      p.halves = std::move(cut);
      return p;
    }
    if (cut && cut->left.shown && cut->right.shown) unread_halves = std::move(cut);
    if (stopped()) return p;
    TableSearch found = reader.search(p.working);
    // (Only where the anchors found leave room for a second table beside them,
    // and the page was not searched half by half already.)
    if (!found.reading && !cut_searched && found.anchors && found.anchors->w < 0.6 * p.working.cols) {
      if (auto half = search_halves(p.working, *found.anchors, reader)) {
        found.reading = std::move(half->first);
        found.roi = half->second;
      }
    }
    // A photographed sheet lying on a darker surface: the surface's edge round
    // the paper can hide the anchors from the contour search, and the paper's own
    // edge (or a cut-out block's outline) can pass for the table. The sheet,
    // straightened on its own, is searched once more, when the first search saw
    // some of a table's ruling (straightening costs several searches).
    if (!found.reading && found.table_like && reader.config().rectify_sheet_on_failure && !(p.sheet && p.sheet->used)) {
      if (stopped()) return p;
      SheetDewarpResult forced = rectify_sheet(source, with_sheet_rectification(tmpl), scan);
      if (forced.used && forced.image) {
        if (auto two = search_cut_halves(*forced.image, reader)) {
          if (two->left.reading || two->right.reading) {
            p.sheet = std::move(forced);
            p.working = *p.sheet->image;
            p.halves = std::move(two);
            return p;
          }
        }
        TableSearch again = reader.search(*forced.image);
        if (again.reading) {
          p.sheet = std::move(forced);
          p.working = *p.sheet->image;
          found = std::move(again);
        } else if (again.reason == "ruling_mismatch") {
          found.reason = again.reason;
        }
      }
    }
    if (!found.reading) {
      p.reason = found.reason;
      // Both tables of an uncut page were seen: each is kept, unread.
      if (unread_halves) p.halves = std::move(unread_halves);
      return p;
    }
    p.reading = std::move(found.reading);
    p.roi = found.roi;
  } else {
    p.reason = "no_table_region";
    return p;
  }
  // An operator's region is read as chosen, but a grid off the ruling is doubted throughout.
  if (!p.automatic && !reader.fits(*p.reading)) doubt_poorly_fitted_page(p.reading->marks, 0.0, 1.0);
  return p;
}

PageResult unread_page(int page_index, std::string reason, int half = -1) {
  PageResult r;
  r.page_index = page_index;
  r.reason = std::move(reason);
  r.half = half;
  return r;
}

// Where one order's QR code is looked for: `part` of the working image (the whole
// of it, or its own half of an uncut page, so that the other order's code is never
// taken), and within it first the rows above its table.
struct QrSearch {
  cv::Rect part;
  std::optional<cv::Rect> likely;
};

QrSearch qr_search(const cv::Mat& working, const cv::Rect& part, const std::optional<RoiRect>& table, bool automatic) {
  QrSearch q{part & cv::Rect(0, 0, working.cols, working.rows), std::nullopt};
  if (table && automatic && table->y > 0) q.likely = cv::Rect(0, 0, q.part.width, table->y);
  return q;
}

// The QR code and the printed numbers name different frames: every ordered cell
// is put to the operator.
void doubt_ordered_cells(std::vector<OrderMark>& marks) {
  for (auto& m : marks) {
    if (m.copies > 0) doubt_cell(m);
  }
}

// Whether a column the print names reads another frame than the code lists.
bool code_list_disagrees_with_print(const std::vector<std::optional<int>>& listed,
                                    const std::vector<std::optional<int>>& printed) {
  for (size_t i = 0; i < listed.size() && i < printed.size(); ++i) {
    if (listed[i] && printed[i] && *listed[i] != *printed[i]) return true;
  }
  return false;
}

// 7-11: the frame numbers of a table read and the page result.
PageResult finish_page(const PageReading& p, TableReading reading, const std::optional<RoiRect>& roi, int page_index,
                       int half, const QrSearch& where, const PageScanConfig& cfg, int settings_start_frame,
                       int columns_per_page) {
  const cv::Mat& normalized = reading.normalized;
  const TableDewarpResult& table = reading.table;
  const GridAlignment& aligned = reading.aligned;
  const Json& rec = aligned.tmpl;
  std::vector<OrderMark> marks = std::move(reading.marks);

  // 7. QR code and printed frame numbers.
  const std::optional<OrderQrPayload> qr = read_start_frame_qr(normalized, p.working(where.part), rec, where.likely);
  const FrameIdReading ocr = read_frame_ids(normalized, rec);

  // 8. Start frame and its source.
  int start_frame = settings_start_frame;
  std::string source_name = "fallback";
  std::optional<std::vector<int>> qr_frames;
  const bool ocr_usable = ocr.is_consistent && ocr.estimated_start.has_value();
  if (qr) {
    start_frame = qr->start_frame;
    if (qr->frame_numbers && !qr->frame_numbers->empty()) {
      qr_frames = qr->frame_numbers;
      start_frame = qr_frames->front();
    }
    source_name = "qr";
  } else if (ocr_usable) {
    start_frame = *ocr.estimated_start;
    source_name = "ocr";
  }
  // Neither the code nor the print named the frames: the operator's start frame
  // is a guess about this sheet, which the operator must confirm.
  bool start_doubtful = source_name == "fallback";

  // 9. Column frames.
  std::vector<std::optional<int>> col_frames;
  if (qr_frames) {
    for (int i = 0; i < columns_per_page; ++i) {
      col_frames.push_back(static_cast<size_t>(i) < qr_frames->size() ? (*qr_frames)[static_cast<size_t>(i)]
                                                                      : start_frame + i);
    }
    // A code can pass its check and still list the wrong frames (a sheet
    // printed from an edited list): legible printed numbers are the check on it.
    if (ocr_usable && code_list_disagrees_with_print(col_frames, ocr.columns)) {
      start_doubtful = true;
      if (cfg.omr_doubt_frame_conflict) doubt_ordered_cells(marks);
    }
  } else if (ocr_usable) {
    const int n = static_cast<int>(std::max(0LL, jv::read_int(rec, "columns_per_page", 6)));
    for (int i = 0; i < n && static_cast<size_t>(i) < ocr.columns.size(); ++i) {
      col_frames.push_back(ocr.columns[static_cast<size_t>(i)]);
    }
    // A misread digit repeated over every column reads consistently too; the
    // code's own start frame is the check on it.
    if (qr && *ocr.estimated_start != start_frame) {
      start_doubtful = true;
      if (cfg.omr_doubt_frame_conflict) doubt_ordered_cells(marks);
    }
  } else if (qr) {
    // A code without a frame list says start, start + 1, ...; numbers printed
    // otherwise (a sheet of photos not numbered in a row) must not be overruled
    // silently, and where they vouch for themselves they name the columns.
    const PrintedAgainstCode printed = printed_against_start(ocr.columns, start_frame, columns_per_page);
    col_frames = printed.columns;
    if (printed.disagree) {
      start_doubtful = true;
      if (cfg.omr_doubt_frame_conflict) doubt_ordered_cells(marks);
    }
  } else {
    for (int i = 0; i < columns_per_page; ++i) col_frames.push_back(start_frame + i);
  }

  // A table placed by its anchors alone is sure only where its order code names
  // as many frames as the template has columns; and what wiped out the ruling may
  // have wiped out a light mark too, so no box read empty is sure.
  if (reading.by_anchor_geometry) {
    // Anchors make the same rectangle upside down: the printed numbers reading in
    // order, or the code's finder patterns, must show the table upright.
    const bool upright = ocr_usable || [&] {
      const PageTurnGuess g = guess_page_turns(p.working(where.part));
      return g.from_code && g.turns.front() == 0;
    }();
    if (!upright || !qr || qr->frames_per_sheet != jv::read_int(jv::member(rec, "grid"), "cols", -1)) {
      doubt_poorly_fitted_page(marks, 0.0, 1.0);
    }
    for (auto& m : marks) {
      if (m.copies == 0) doubt_cell(m);
    }
  }

  // A row line the template does not have runs across one of its rows: the
  // sheet was printed with more product rows, and its cells are read in
  // another table's places.
  if (jv::read_bool(aligned.report, "line_inside_row", false)) doubt_poorly_fitted_page(marks, 0.0, 1.0);

  // 10-11. Marks and the page result.
  PageResult page;
  page.page_index = page_index;
  page.recognized = true;
  page.half = half;
  page.start_frame = start_frame;
  page.start_frame_source = source_name;
  page.start_frame_doubtful = start_doubtful;
  page.col_frames = col_frames;
  page.ocr_columns = ocr.columns;
  page.ocr_valid_count = ocr.valid_count;
  page.ocr_is_consistent = ocr.is_consistent;
  page.ocr_mode = source_name;
  for (auto& m : marks) {
    m.page_index = page_index;
    if (m.col >= 0 && static_cast<size_t>(m.col) < col_frames.size() && col_frames[static_cast<size_t>(m.col)]) {
      m.frame_number = col_frames[static_cast<size_t>(m.col)];
    }
    m.detected_start_frame = start_frame;
    m.start_frame_source = source_name;
    if (m.reason_if_uncertain) page.has_uncertain = true;
    page.marks.push_back(make_mark(std::move(m)));
  }
  page.roi = roi;
  if (p.sheet) {
    if (p.sheet->used) page.sheet_rectified_image = p.working;
    page.sheet_dewarp_confidence = p.sheet->confidence;
    page.sheet_dewarp_used = p.sheet->used;
    page.sheet_dewarp_method = p.sheet->method;
  }
  page.table_dewarp_confidence = table.confidence;
  page.table_dewarp_used = table.used;
  page.table_dewarp_method = table.method;
  if (jv::read_bool(aligned.report, "used", false)) page.table_dewarp_method += "+grid_align";
  if (reading.by_anchor_geometry) page.table_dewarp_method = "anchor_geometry";
  page.normalized_image = normalized;
  page.recognition_grid = jv::member(rec, "grid");
  const Json& boxes = jv::member(rec, "mark_boxes");
  if (boxes.is_array()) {
    for (const auto& b : boxes) page.recognition_mark_boxes.push_back(b);
  }
  return page;
}

// Whether a table found at `r` could be the second order of an uncut page whose
// first table is at `first`: about its size and at its height.
bool beside_like(const RoiRect& r, const RoiRect& first) {
  const double w = static_cast<double>(r.w) / std::max(1, first.w), h = static_cast<double>(r.h) / std::max(1, first.h);
  const int overlap = std::min(r.y + r.h, first.y + first.h) - std::max(r.y, first.y);
  return w > 0.75 && w < 1.33 && h > 0.75 && h < 1.33 && overlap >= 0.5 * std::min(r.h, first.h);
}

// `first_reading` is taken only when two orders are returned.
std::optional<TwoOrders> two_orders(const cv::Mat& working, TableReading& first_reading, const RoiRect& first,
                                    const TableReader& reader) {
  const bool first_left = first.x + first.w / 2.0 < working.cols / 2.0;
  const int room = first_left ? working.cols - (first.x + first.w) : first.x;
  if (first.w <= 0 || room < 0.75 * first.w) return std::nullopt;
  const CutLine cut = cut_beside(working, first, !first_left);

  // The other order by its anchor squares, else by an outline that reads on
  // printed ruling; anchors, or an outline partly on ruling, that give no table
  // still stand for an order, kept unread rather than dropped.
  // Only the rows round the first table's height are searched (the table then
  // sits where the searches expect a table, below the photos).
  int band_y = 0, band_h = working.rows;
  if (first.y - 2 * first.h >= 0 && first.y + 3 * first.h <= working.rows) {
    band_y = first.y - 2 * first.h;
    band_h = 4 * first.h;
  }
  const HalfImage other_band = half_beside(working, cut, !first_left, band_y, band_y + band_h);
  if (other_band.image.empty()) return std::nullopt;
  const cv::Mat& band = other_band.image;
  auto placed = [&](RoiRect r) {
    r.y += other_band.y;
    return shifted(r, other_band.x);
  };
  TableSearch other = reader.search(band, TableReader::Ways::anchors);
  std::optional<TableReading> other_reading;
  RoiRect other_roi;
  if (other.reading && beside_like(placed(other.roi), first)) {
    other_reading = std::move(other.reading);
    other_roi = placed(other.roi);
  } else if (other.anchors && beside_like(placed(*other.anchors), first)) {
    other_roi = placed(*other.anchors);
  } else {
    TableSearch outline = reader.search(band, TableReader::Ways::outline,
                                        [&](const RoiRect& r) { return beside_like(placed(r), first); });
    if (outline.reading && beside_like(placed(outline.roi), first)) {
      other_reading = std::move(outline.reading);
      other_roi = placed(outline.roi);
    } else if (outline.table_like && outline.outline && beside_like(placed(*outline.outline), first)) {
      other_roi = placed(*outline.outline);
    } else {
      return std::nullopt;
    }
  }
  // On the whole page the anchors next to the cut belong to either table, so the
  // first table may have been framed by its neighbour's: it is found again in its
  // own half.
  HalfImage own_half = half_beside(working, cut, first_left);
  TwoOrders::Order own{std::move(first_reading), first, own_half, true, {}};
  if (!own_half.image.empty()) {
    TableSearch again = reader.search(own_half.image);
    if (again.reading) {
      own.reading = std::move(again.reading);
      own.roi = shifted(again.roi, own_half.x);
    }
  }
  TwoOrders::Order second{std::move(other_reading), other_roi, half_beside(working, cut, !first_left), true, {}};
  TwoOrders two;
  two.left = first_left ? std::move(own) : std::move(second);
  two.right = first_left ? std::move(second) : std::move(own);
  return two;
}

// The orders of the page read as it lies.
std::vector<PageResult> scan_orders_upright(const cv::Mat& source, int page_index, const Json& tmpl, const Json& scan,
                                            const std::optional<RoiRect>& roi,
                                            const std::optional<std::vector<cv::Point2d>>& manual_points,
                                            int settings_start_frame, int columns_per_page, bool auto_detect,
                                            HalfTurnMemo* memo, const CancelToken& cancel) {
  const TableReader reader(tmpl, scan, memo);
  PageReading p = read_page(source, reader, tmpl, scan, roi, manual_points, auto_detect, cancel);
  std::optional<TwoOrders> two = std::move(p.halves);
  if (!p.reading && !two) return {unread_page(page_index, p.reason)};
  if (!two && p.automatic && p.roi) two = two_orders(p.working, *p.reading, *p.roi, reader);
  // An order of a page cut in two, read in its own half with its own QR code.
  auto finish_half = [&](TwoOrders::Order& o, int index, int half) {
    PageReading own = p;
    own.working = o.half.image;
    PageResult r = finish_page(
        own, std::move(*o.reading), o.roi, index, half,
        qr_search(own.working, cv::Rect(0, 0, own.working.cols, own.working.rows), shifted(o.roi, -o.half.x), true),
        reader.config(), settings_start_frame, columns_per_page);
    if (p.sheet && p.sheet->used) r.sheet_rectified_image = p.working;
    return r;
  };
  // One half of a page cut at its line shows a table, the other nothing: a
  // one-order sheet, read in its own half.
  if (two && two->left.shown != two->right.shown) {
    TwoOrders::Order& o = two->left.shown ? two->left : two->right;
    if (!o.reading) return {unread_page(page_index, o.reason)};
    return {finish_half(o, page_index, -1)};
  }
  if (!two) {
    const cv::Rect whole(0, 0, p.working.cols, p.working.rows);
    return {finish_page(p, std::move(*p.reading), p.roi, page_index, -1,
                        qr_search(p.working, whole, p.roi, p.automatic), reader.config(), settings_start_frame,
                        columns_per_page)};
  }
  // Left then right, each reading the QR code of its own half only.
  std::vector<PageResult> pages;
  int half = 0;
  for (TwoOrders::Order* o : {&two->left, &two->right}) {
    const int index = page_index + half;
    if (o->reading) {
      pages.push_back(finish_half(*o, index, half));
    } else {
      // Its anchors were found but its table could not be read: the order is kept,
      // unread, for the operator rather than dropped (with its own reason when
      // neither table read).
      const bool other_read = (o == &two->left ? two->right : two->left).reading.has_value();
      pages.push_back(
          unread_page(index, other_read || o->reason.empty() ? "two_tables_one_unreadable" : o->reason, half));
    }
    ++half;
  }
  return pages;
}

// Whether every pixel is black or white (a 1-bit scan, whatever file held it).
bool is_bilevel(const cv::Mat& image) {
  cv::Mat grey = to_grey(image);
  if (grey.empty()) return false;
  cv::Mat mid;
  cv::inRange(grey, cv::Scalar(16), cv::Scalar(239), mid);
  return static_cast<size_t>(cv::countNonZero(mid)) <= grey.total() / 100000;
}

cv::Mat smoothed(const cv::Mat& bilevel) {
  cv::Mat out;
  cv::GaussianBlur(bilevel, out, cv::Size(0, 0), 1.0);
  return out;
}

// Whether the anchor squares of `page` turned a quarter frame a table of the
// template's shape (a sideways table's, which upright they cannot).
bool anchors_frame_table_turned(const cv::Mat& page, const Json& scan) {
  // (Turned as grey: a third of the pixels to move.)
  return detect_table_markers(rotate_image(to_grey8(page), 90), MarkerConfig::from_scan(scan)).tag == "ok";
}

}  // namespace

cv::Mat soften_bilevel(const cv::Mat& image) { return is_bilevel(image) ? smoothed(image) : image; }

namespace {

std::vector<PageResult> read_every_way_up(const cv::Mat& page, int page_index, const Json& tmpl, const Json& scan,
                                          const std::optional<RoiRect>& roi,
                                          const std::optional<std::vector<cv::Point2d>>& manual_points,
                                          int settings_start_frame, int columns_per_page, bool auto_detect,
                                          const CancelToken& cancel) {
  const bool bilevel = is_bilevel(page);
  const cv::Mat source = bilevel ? smoothed(page) : page;
  Json bilevel_scan;
  if (bilevel) {
    bilevel_scan = scan;
    const PageScanConfig cfg = PageScanConfig::from_scan(scan);
    bilevel_scan["omr_ruling_line_min_share"] = cfg.omr_bilevel_ruling_line_min_share;
    bilevel_scan["omr_ruling_along_px"] = std::max(cfg.omr_ruling_along_px, 3);
    bilevel_scan["omr_anchor_geometry_traced_refuse"] = false;
    if (cfg.grid_align_bilevel_max_spacing_deviation > 0.0) {
      bilevel_scan["grid_align_max_spacing_deviation"] = cfg.grid_align_bilevel_max_spacing_deviation;
    }
    if (cfg.grid_align_bilevel_max_neighbour_spacing_change > 0.0) {
      bilevel_scan["grid_align_max_neighbour_spacing_change"] = cfg.grid_align_bilevel_max_neighbour_spacing_change;
    }
    if (cfg.omr_min_ruling_fit > 0.0) {
      bilevel_scan["omr_min_ruling_fit"] = std::min(cfg.omr_min_ruling_fit, cfg.omr_bilevel_min_ruling_fit);
    }
  }
  const Json& page_scan = bilevel ? bilevel_scan : scan;
  const PageScanConfig own = PageScanConfig::from_scan(scan);
  // The safeguards that doubt cells of every reading, in order.
  const PageFacts facts{.bilevel = bilevel};
  const DoubtRules rules = doubt_rules(own, facts);
  // What the page's searches found upright serves its read upside down.
  HalfTurnMemo memo;
  auto read_turned = [&](int turn) {
    // Stopped: no further attempt runs (the caller drops what came of the page).
    if (cancel.stopped()) return std::vector<PageResult>{unread_page(page_index, kCancelledReason)};
    std::vector<PageResult> pages =
        scan_orders_upright(turn ? rotate_image(source, turn) : source, page_index, tmpl, page_scan, roi, manual_points,
                            settings_start_frame, columns_per_page, auto_detect, &memo, cancel);
    for (auto& r : pages) {
      r.rotation = turn;
      apply_doubt_rules(rules, r, facts);
    }
    return pages;
  };
  // An operator's region or corners, or a turn the operator chose, are taken as given.
  if (source.empty() || !PageScanConfig::from_scan(page_scan).auto_orientation || roi || manual_points ||
      !auto_detect) {
    return read_turned(0);
  }
  auto any_read = [](const std::vector<PageResult>& pages) {
    return std::any_of(pages.begin(), pages.end(), [](const PageResult& r) { return r.recognized; });
  };
  // Printed frame numbers that read in order show the table upright: upside
  // down, the digits neither match nor rise along the columns.
  auto shows_upright = [](const std::vector<PageResult>& pages) {
    return std::all_of(pages.begin(), pages.end(), [](const PageResult& r) {
      return !r.recognized || (r.ocr_is_consistent && r.ocr_valid_count >= 3);
    });
  };
  const PageTurnGuess guess = guess_page_turns(source);
  if (guess.from_code) {
    // The code's turn, else the page as it lies.
    std::vector<PageResult> pages = read_turned(guess.turns.front());
    if (any_read(pages) || guess.turns.front() == 0) return pages;
    std::vector<PageResult> upright = read_turned(0);
    return any_read(upright) ? upright : pages;
  }
  // No code to go by: the page as it lies, unless read the other way up it shows
  // its printed numbers where as it lies it does not. A table whose ruling fits
  // both ways and whose numbers say nothing may lie either way: its orders are
  // doubted.
  auto either_way = [&](std::vector<PageResult> one, int other_turn) {
    if (any_read(one) && shows_upright(one)) return one;
    std::vector<PageResult> other = read_turned(other_turn);
    if (!any_read(other)) return one;
    if (shows_upright(other)) return other;
    if (!any_read(one)) return other;
    for (auto& r : one) {
      if (!r.recognized) continue;
      // Read the wrong way up, an untouched cell lands on a marked one and back.
      for (auto& m : r.marks) r.has_uncertain |= doubt_cell(*m);
    }
    return one;
  };
  std::vector<PageResult> upright = read_turned(0);
  // Unread upright, with anchor squares that frame the table once turned a
  // quarter: the page lies sideways (its code unread), and the quarter turns are
  // tried in place of the half turn, so an unread page still costs three reads.
  if (!any_read(upright) && own.sideways_by_anchors && !cancel.stopped() &&
      anchors_frame_table_turned(source, page_scan)) {
    std::vector<PageResult> sideways = either_way(read_turned(90), 270);
    return any_read(sideways) ? sideways : upright;
  }
  return either_way(std::move(upright), 180);
}

}  // namespace

std::optional<std::vector<PageResult>> scan_page_orders_until(
    const cv::Mat& page, int page_index, const Json& tmpl, const Json& scan, const std::optional<RoiRect>& roi,
    const std::optional<std::vector<cv::Point2d>>& manual_points, int settings_start_frame, int columns_per_page,
    bool auto_detect, const CancelToken& cancel) {
  std::vector<PageResult> pages = read_every_way_up(page, page_index, tmpl, scan, roi, manual_points,
                                                    settings_start_frame, columns_per_page, auto_detect, cancel);
  if (cancel.stopped()) return std::nullopt;
  return pages;
}

std::vector<PageResult> scan_page_orders(const cv::Mat& page, int page_index, const Json& tmpl, const Json& scan,
                                         const std::optional<RoiRect>& roi,
                                         const std::optional<std::vector<cv::Point2d>>& manual_points,
                                         int settings_start_frame, int columns_per_page, bool auto_detect) {
  return *scan_page_orders_until(page, page_index, tmpl, scan, roi, manual_points, settings_start_frame,
                                 columns_per_page, auto_detect, CancelToken{});
}

PageResult scan_page(const cv::Mat& source, int page_index, const Json& tmpl, const Json& scan,
                     const std::optional<RoiRect>& roi, const std::optional<std::vector<cv::Point2d>>& manual_points,
                     int settings_start_frame, int columns_per_page, bool auto_detect) {
  return scan_page_orders(source, page_index, tmpl, scan, roi, manual_points, settings_start_frame, columns_per_page,
                          auto_detect)
      .front();
}

}  // namespace pixmerel::recognition
