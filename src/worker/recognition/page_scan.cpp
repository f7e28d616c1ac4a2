#include "worker/recognition/page_scan.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <opencv2/imgproc.hpp>
#include <opencv2/imgcodecs.hpp>

#include "common/json_values.h"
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
  return c;
}

namespace {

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

// The page read as it lies.
PageResult scan_upright(const cv::Mat& source, int page_index, const Json& tmpl, const Json& scan,
                        const std::optional<RoiRect>& roi,
                        const std::optional<std::vector<cv::Point2d>>& manual_points, int settings_start_frame,
                        int columns_per_page, bool auto_detect) {
  const PageScanConfig cfg = PageScanConfig::from_scan(scan);
  PageResult unrecognised;
  unrecognised.page_index = page_index;

  // 1. Sheet rectification, only when the table is to be found automatically.
  cv::Mat working = source;
  std::optional<SheetDewarpResult> sheet;
  if (auto_detect && !roi && !manual_points) {
    sheet = rectify_sheet(source, tmpl, scan);
    if (sheet->used && sheet->image) working = *sheet->image;
  }

  // 3-6. From a normalised table: micro-rotation, grid rectification with the
  // legacy dewarp as fallback, grid alignment, mark reading.
  struct Reading {
    cv::Mat normalized;
    TableDewarpResult table;
    GridAlignment aligned;
    std::vector<OrderMark> marks;
    bool ruling_missing = false;  // neither line tracing nor alignment found the ruling
    double ruling_fit = 1.0;
  };
  auto read_table = [&](cv::Mat normalized) {
    Reading r;
    if (cfg.micro_rotate_enabled) normalized = _micro_rotate(normalized, cfg.micro_rotate_max_angle);
    r.table = rectify_table_grid(normalized, tmpl, scan, dewarp_grid_lines);
    r.normalized = r.table.image ? *r.table.image : normalized;
    r.aligned = align_template_to_grid_lines(r.normalized, tmpl, scan);
    const bool trace_failed = jv::read_string(r.table.debug, "reason", "") == "trace_mesh_failed";
    const std::string align_reason = jv::read_string(r.aligned.report, "reason", "");
    r.ruling_missing = trace_failed && (align_reason == "low_support" || align_reason == "bad_spacing");
    if (cfg.omr_min_ruling_fit > 0.0) r.ruling_fit = grid_ruling_fit(r.normalized, jv::member(r.aligned.tmpl, "grid"));
    r.marks = scan_omr(r.normalized, r.aligned.tmpl, scan);
    if (r.table.used && r.table.method == "trace_mesh") {
      doubt_poorly_fitted_page(r.marks, r.table.confidence, cfg.omr_min_mesh_confidence);
    }
    return r;
  };
  auto fits = [&](const Reading& r) { return !r.ruling_missing && r.ruling_fit >= cfg.omr_min_ruling_fit; };

  // 2. Location and normalisation.
  std::optional<Reading> reading;
  std::optional<RoiRect> reported_roi;
  bool located_automatically = false;
  if (manual_points && manual_points->size() == 4) {
    reading = read_table(normalize_page_from_points(source, *manual_points, tmpl));
  } else if (roi) {
    if (roi->w < 50 || roi->h < 50) return unrecognised;
    reported_roi = roi;
    reading = read_table(normalize_page_from_roi(source, *roi, tmpl, scan));
  } else if (auto_detect) {
    located_automatically = true;
    // The anchor squares first, then the table outline. A region whose grid does
    // not lie on printed ruling is not the table (the outline of a cut-out block,
    // a photo frame, a margin): reading boxes there would invent an order, so the
    // next way of finding the table is tried, and when none fits, the page goes
    // to the operator.
    auto accept = [&](Reading r, const RoiRect& where) {
      if (std::getenv("PIXMEREL_DEBUG_SCAN")) std::fprintf(stderr, "DBG accept? missing %d fit %.3f table %s conf %.2f align %s\n", r.ruling_missing, r.ruling_fit, r.table.method.c_str(), r.table.confidence, jv::read_string(r.aligned.report, "reason", "used").c_str());
      if (std::getenv("PIXMEREL_DEBUG_SCAN")) { static int k = 0; cv::imwrite("/tmp/rb/n_" + std::to_string(k++) + ".png", r.normalized); }
      if (!fits(r)) return false;
      reported_roi = where;
      reading = std::move(r);
      return true;
    };
    auto try_markers = [&](const cv::Mat& image) {
      if (!cfg.marker_auto_detect_enabled) return false;
      const auto corners = detect_table_corners_by_markers(image, scan);
      if (!corners || corners->size() != 4) return false;
      PointList pts;
      for (const auto& p : *corners) pts.emplace_back(p.x, p.y);
      if (std::getenv("PIXMEREL_DEBUG_SCAN")) { std::fprintf(stderr, "DBG markers on %dx%d:", image.cols, image.rows); for (auto& p : pts) std::fprintf(stderr, " (%.0f,%.0f)", p.x, p.y); std::fprintf(stderr, "\n"); }
      return accept(read_table(normalize_page_from_points(image, pts, tmpl)), _roi_from_points(pts, image.size(), 8));
    };
    auto try_outline = [&](const cv::Mat& image) {
      const auto found = auto_detect_table_roi(image, scan);
      return found && accept(read_table(normalize_page_from_roi(image, *found, tmpl, scan)), *found);
    };
    if (!try_markers(working) && !try_outline(working)) {
      // A photographed sheet lying on a darker surface: the surface's edge round
      // the paper can hide the anchors from the contour search, and the paper's
      // own edge (or a cut-out block's outline) can pass for the table. The sheet,
      // straightened on its own, is searched once more.
      if (cfg.rectify_sheet_on_failure && !(sheet && sheet->used)) {
        SheetDewarpResult forced = rectify_sheet(source, with_sheet_rectification(tmpl), scan);
        if (forced.used && forced.image && (try_markers(*forced.image) || try_outline(*forced.image))) {
          sheet = std::move(forced);
          working = *sheet->image;
        }
      }
    }
    if (!reading) return unrecognised;
  } else {
    return unrecognised;
  }
  // An operator's region is read as chosen, but a grid off the ruling is doubted throughout.
  if (!located_automatically && !fits(*reading)) doubt_poorly_fitted_page(reading->marks, 0.0, 1.0);

  cv::Mat normalized = reading->normalized;
  const TableDewarpResult& table = reading->table;
  const GridAlignment& aligned = reading->aligned;
  const Json& rec = aligned.tmpl;
  std::vector<OrderMark> marks = std::move(reading->marks);

  // 7. QR code and printed frame numbers.
  std::optional<cv::Rect> qr_area;
  if (reported_roi && located_automatically && reported_roi->y > 0) {
    qr_area = cv::Rect(0, 0, working.cols, reported_roi->y);
  }
  const std::optional<OrderQrPayload> qr = read_start_frame_qr(normalized, working, rec, qr_area);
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

  // 9. Column frames.
  std::vector<std::optional<int>> col_frames;
  if (qr_frames) {
    for (int i = 0; i < columns_per_page; ++i) {
      col_frames.push_back(static_cast<size_t>(i) < qr_frames->size() ? (*qr_frames)[static_cast<size_t>(i)]
                                                                      : start_frame + i);
    }
  } else if (ocr_usable) {
    const int n = static_cast<int>(std::max(0LL, jv::read_int(rec, "columns_per_page", 6)));
    for (int i = 0; i < n && static_cast<size_t>(i) < ocr.columns.size(); ++i) {
      col_frames.push_back(ocr.columns[static_cast<size_t>(i)]);
    }
    // A misread digit repeated over every column reads consistently too; the
    // code's own start frame is the check on it.
    if (qr && cfg.omr_doubt_frame_conflict && *ocr.estimated_start != start_frame) {
      for (auto& m : marks) {
        if (m.copies <= 0 || m.reason_if_uncertain) continue;
        m.reason_if_uncertain = std::string("low_margin");
        m.confidence = std::min(m.confidence, 0.5);
      }
    }
  } else {
    for (int i = 0; i < columns_per_page; ++i) col_frames.push_back(start_frame + i);
  }

  // 10-11. Marks and the page result.
  PageResult page;
  page.page_index = page_index;
  page.recognized = true;
  page.start_frame = start_frame;
  page.start_frame_source = source_name;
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
  page.roi = reported_roi;
  if (sheet) {
    if (sheet->used) page.sheet_rectified_image = working;
    page.sheet_dewarp_confidence = sheet->confidence;
    page.sheet_dewarp_used = sheet->used;
    page.sheet_dewarp_method = sheet->method;
  }
  page.table_dewarp_confidence = table.confidence;
  page.table_dewarp_used = table.used;
  page.table_dewarp_method = table.method;
  if (jv::read_bool(aligned.report, "used", false)) page.table_dewarp_method += "+grid_align";
  page.normalized_image = normalized;
  page.recognition_grid = jv::member(rec, "grid");
  const Json& boxes = jv::member(rec, "mark_boxes");
  if (boxes.is_array()) {
    for (const auto& b : boxes) page.recognition_mark_boxes.push_back(b);
  }
  return page;
}

// Whether every pixel is black or white (a 1-bit scan, whatever file held it).
bool is_bilevel(const cv::Mat& image) {
  cv::Mat grey = to_grey(image);
  if (grey.empty()) return false;
  cv::Mat mid;
  cv::inRange(grey, cv::Scalar(16), cv::Scalar(239), mid);
  return static_cast<size_t>(cv::countNonZero(mid)) <= grey.total() / 2000;
}

}  // namespace

// A 1-bit scan turned back into the grey a scanner saw: thin ruling that the
// threshold broke into dashes and the edges of marks become grey runs again,
// which every later step reads as it reads a grey scan.
cv::Mat soften_bilevel(const cv::Mat& image) {
  if (!is_bilevel(image)) return image;
  cv::Mat out;
  cv::GaussianBlur(image, out, cv::Size(0, 0), 1.0);
  return out;
}

PageResult scan_page(const cv::Mat& page, int page_index, const Json& tmpl, const Json& scan,
                     const std::optional<RoiRect>& roi, const std::optional<std::vector<cv::Point2d>>& manual_points,
                     int settings_start_frame, int columns_per_page, bool auto_detect) {
  const cv::Mat source = soften_bilevel(page);
  auto read_turned = [&](int turn) {
    PageResult r = scan_upright(turn ? rotate_image(source, turn) : source, page_index, tmpl, scan, roi,
                                manual_points, settings_start_frame, columns_per_page, auto_detect);
    r.rotation = turn;
    return r;
  };
  // An operator's region or corners, or a turn the operator chose, are taken as given.
  if (!PageScanConfig::from_scan(scan).auto_orientation || roi || manual_points || !auto_detect) {
    return read_turned(0);
  }
  // The turn the order code shows, else upright first; at most two turns are
  // tried, so that an unreadable page stays cheap.
  const PageTurnGuess guess = guess_page_turns(source);
  std::vector<int> turns = {guess.turns.front()};
  if (guess.from_code) {
    if (turns.front() != 0) turns.push_back(0);
  } else if (guess.turns.size() > 1) {
    turns.push_back(guess.turns[1]);
  }
  PageResult first;
  for (size_t i = 0; i < turns.size(); ++i) {
    PageResult r = read_turned(turns[i]);
    if (r.recognized) return r;
    if (i == 0) first = std::move(r);
  }
  return first;
}

}  // namespace pixmerel::recognition
