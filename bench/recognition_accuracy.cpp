// Reads a few hundred generated, parent-filled pages through scan_page and prints,
// per kind of input (clean prints, flatbed scans, phone photos, photos held
// sideways or from afar, 1-bit and grey scans, turned pages, blur, 100 dpi, uncut
// pages), how many cells came out exact, wrong but flagged, and wrong without a
// flag, start and column frames, silently wrong start frames, dropped orders,
// unread pages, the turn found and milliseconds per page against the decode of
// the same page as a JPEG; then one table of every kind against the aims.
//
// usage: bench_recognition_accuracy [--count N] [--kind NAME[,NAME...]|all|new] [--seed S]
//                                   [--template PATH] [--dump DIR] [--verbose] [--stats]
//                                   [--scan KEY=VALUE] [--case I]
// --dump writes each bad page's input, template, normalised table, the copy boxes
// read drawn onto it (red where the cell read wrong) and its grid;
// PIXMEREL_DUMP_ALL=1 dumps every page, not only the bad ones;
// PIXMEREL_SHOW_FLAGGED=1 lists the cells flagged though read right. --case I
// reads case I of each kind alone.
#include <QGuiApplication>
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "common/json_file.h"
#include "support/sheet_filler.h"
#include "support/temp_dir.h"
#include "worker/recognition/grid_geometry.h"
#include "worker/recognition/layout_template.h"
#include "worker/recognition/mark_reading.h"
#include "worker/recognition/page_orientation.h"
#include "worker/recognition/page_scan.h"
#include "worker/recognition/ruling_check.h"

using namespace pixmerel;

namespace {

struct Tally {
  int pages = 0, not_located = 0, start_exact = 0, cols_exact = 0;
  int orders = 0, dropped = 0, start_silent = 0, turn_exact = 0, heavy_pages = 0, heavy_unread = 0;
  double decode_ms = 0.0;
  long cells = 0, exact = 0, exact_flagged = 0, wrong_flagged = 0, wrong_silent = 0;
  long marked = 0, marked_exact = 0;
  // Ordered cells given a wrong frame number without a doubt (the settings start
  // frame, which the operator chose, aside).
  long frame_silent = 0;
  double ms = 0.0;
  std::map<std::string, int> silent_by_style;
};

// Whether any cell of the page was read wrong.
bool fit_page_bad(const testing::AccuracyCase& c, const PageResult& r) {
  for (const auto& m : r.marks)
    if (m->copies != c.plan.at(m->row, m->col)) return true;
  return false;
}

Json edges_json(const std::vector<double>& v) {
  Json a = Json::array();
  for (const double x : v) a.push_back(x);
  return a;
}

std::vector<double> spread(double from, double to, size_t lines) {
  std::vector<double> v;
  for (size_t i = 0; i < lines; ++i) v.push_back(from + (to - from) * static_cast<double>(i) / (lines - 1));
  return v;
}

// Grids near the true one that do not lie on the table's ruling.
std::vector<std::pair<std::string, Json>> misplaced_grids(const Json& grid) {
  const std::vector<double> xs = recognition::grid_edges(grid, true), ys = recognition::grid_edges(grid, false);
  std::vector<std::pair<std::string, Json>> out;
  if (xs.size() < 2 || ys.size() < 2) return out;
  auto make = [&](std::vector<double> x, std::vector<double> y) {
    Json g = grid;
    g.erase("row_x_edges");
    g.erase("col_y_edges");
    g["x_edges"] = edges_json(x);
    g["y_edges"] = edges_json(y);
    return g;
  };
  out.emplace_back("shift_x_half", recognition::moved_grid(grid, 0.5, 0.0));
  out.emplace_back("shift_y_half", recognition::moved_grid(grid, 0.0, 0.5));
  out.emplace_back("shift_x_quarter", recognition::moved_grid(grid, 0.25, 0.0));
  out.emplace_back("shift_y_third", recognition::moved_grid(grid, 0.0, 1.0 / 3.0));
  out.emplace_back("cols_plus", make(spread(xs.front(), xs.back(), xs.size() + 1), ys));
  if (xs.size() > 2) out.emplace_back("cols_minus", make(spread(xs.front(), xs.back(), xs.size() - 1), ys));
  out.emplace_back("rows_plus", make(xs, spread(ys.front(), ys.back(), ys.size() + 1)));
  if (ys.size() > 2) out.emplace_back("rows_minus", make(xs, spread(ys.front(), ys.back(), ys.size() - 1)));
  return out;
}

void print(const char* kind, const Tally& t) {
  std::printf(
      "%-6s pages %4d | cells %6ld exact %6ld (%.2f%%) [marked %ld exact %ld] | wrong+flagged %4ld | "
      "WRONG SILENT %3ld | flagged but right %4ld | start exact %d/%d | col frames exact %d/%d | not located %d | "
      "%.1f ms/page | frames WRONG SILENT %ld\n",
      kind, t.pages, t.cells, t.exact, t.cells ? 100.0 * t.exact / t.cells : 0.0, t.marked, t.marked_exact,
      t.wrong_flagged, t.wrong_silent, t.exact_flagged, t.start_exact, t.pages, t.cols_exact, t.pages, t.not_located,
      t.pages ? t.ms / t.pages : 0.0, t.frame_silent);
  for (const auto& [style, n] : t.silent_by_style) std::printf("         silent wrong with %s: %d\n", style.c_str(), n);
}

// One line of the closing table: the kind against the aims (no silent wrong cell
// or start frame, no dropped order, at most 1 % unread, 5 % where blur or
// resolution is heavy; a page within 4x its decode).
void print_aims_header() {
  std::printf(
      "\n| kind | pages | orders | cells exact | wrong, flagged | WRONG SILENT | start WRONG SILENT | dropped | "
      "unread (light / heavy) | turn right | ms/page | x decode | aims |\n"
      "|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
}

void print_aims(const std::string& kind, const Tally& t) {
  const int light_pages = t.orders - t.heavy_pages, light_unread = t.not_located - t.heavy_unread;
  const double light_pct = light_pages ? 100.0 * light_unread / light_pages : 0.0;
  const double heavy_pct = t.heavy_pages ? 100.0 * t.heavy_unread / t.heavy_pages : 0.0;
  const double ratio = t.decode_ms > 0 ? t.ms / t.decode_ms : 0.0;
  const bool ok = t.wrong_silent == 0 && t.start_silent == 0 && t.dropped == 0 && light_pct <= 1.0 &&
                  heavy_pct <= 5.0 && ratio <= 4.0;
  std::printf(
      "| %s | %d | %d | %.2f %% | %ld | %ld | %d | %d | %d/%d (%.1f %%) / %d/%d (%.1f %%) | %d/%d | %.0f | %.1f | %s "
      "|\n",
      kind.c_str(), t.pages, t.orders, t.cells ? 100.0 * t.exact / t.cells : 0.0, t.wrong_flagged, t.wrong_silent,
      t.start_silent, t.dropped, light_unread, light_pages, light_pct, t.heavy_unread, t.heavy_pages, heavy_pct,
      t.turn_exact, t.pages, t.pages ? t.ms / t.pages : 0.0, ratio, ok ? "met" : "MISSED");
}

// Every order the scan gave for one image (an uncut page gives two).
std::vector<PageResult> scan_all(const testing::AccuracyCase& c) {
  return recognition::scan_page_orders(c.image, 0, c.tmpl, c.tmpl["scan"], std::nullopt, std::nullopt, 1,
                                       static_cast<int>(c.col_frames.size()));
}

double decode_ms(const cv::Mat& image) {
  std::vector<uchar> bytes;
  cv::imencode(".jpg", image, bytes, {cv::IMWRITE_JPEG_QUALITY, 90});
  const auto t0 = std::chrono::steady_clock::now();
  const cv::Mat back = cv::imdecode(bytes, cv::IMREAD_COLOR);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  return back.empty() ? 0.0 : ms;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  int count = 100;
  int only_case = -1;  // --case: that one case of each kind
  std::string kinds = "all";
  std::uint32_t seed = 2026;
  std::string tmpl_path = path_to_utf8(testing::source_dir() / "resources/profiles/default/order_sheet_template.json");
  std::string dump;
  bool verbose = false;
  bool stats = false;
  Json scan_overrides = Json::object();
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
    if (a == "--count")
      count = std::stoi(next());
    else if (a == "--kind")
      kinds = next();
    else if (a == "--seed")
      seed = static_cast<std::uint32_t>(std::stoul(next()));
    else if (a == "--template")
      tmpl_path = next();
    else if (a == "--dump")
      dump = next();
    else if (a == "--case")
      only_case = std::stoi(next());
    else if (a == "--verbose")
      verbose = true;
    else if (a == "--stats")
      stats = true;
    else if (a == "--inset")
      recognition::MARK_BOX_INSET = std::stoi(next());
    else if (a == "--scan") {
      const std::string kv = next();
      const auto eq = kv.find('=');
      scan_overrides[kv.substr(0, eq)] = Json::parse(kv.substr(eq + 1));
    }
  }
  const Json base = read_json_object_file(path_from_utf8(tmpl_path));
  // The images are written with cv::imwrite, which makes no folders.
  if (!dump.empty()) std::filesystem::create_directories(path_from_utf8(dump));
  std::vector<testing::CaptureKind> list;
  if (kinds == "all") {
    list = testing::all_capture_kinds();
  } else if (kinds == "new") {
    list = testing::all_capture_kinds();
    list.erase(list.begin(), list.begin() + 3);
  } else {
    size_t from = 0;
    while (from <= kinds.size()) {
      const size_t comma = std::min(kinds.find(',', from), kinds.size());
      const auto k = testing::capture_kind_from_name(kinds.substr(from, comma - from));
      if (!k) {
        std::fprintf(stderr, "unknown kind %s\n", kinds.substr(from, comma - from).c_str());
        return 2;
      }
      list.push_back(*k);
      from = comma + 1;
    }
  }
  std::vector<std::pair<std::string, Tally>> totals;
  for (const auto kind : list) {
    Tally t;
    std::map<std::string, std::vector<double>> samples;  // --stats: density samples (0..255)
    for (int i = only_case >= 0 ? only_case : 0; i < (only_case >= 0 ? only_case + 1 : count); ++i) {
      const testing::AccuracyCase whole = [&] {
        testing::AccuracyCase c = testing::make_accuracy_case(kind, i, base, seed);
        for (auto it = scan_overrides.begin(); it != scan_overrides.end(); ++it) c.tmpl["scan"][it.key()] = it.value();
        return c;
      }();
      t.decode_ms += decode_ms(whole.image);
      if (verbose) {
        const recognition::PageTurnGuess g = recognition::guess_page_turns(whole.image);
        std::printf("  %s: turn guess %d%s (truth %d)\n", whole.name.c_str(), g.turns.front(),
                    g.from_code ? " from code" : "", whole.rotation);
      }
      const auto t0 = std::chrono::steady_clock::now();
      const std::vector<PageResult> results = scan_all(whole);
      const double page_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      t.ms += page_ms;
      ++t.pages;
      // The orders of the page, each with the result read for it (an uncut page's
      // halves by their "half"; a single result of an uncut page stands for the left).
      std::vector<std::pair<testing::AccuracyCase, const PageResult*>> orders;
      orders.emplace_back(whole, nullptr);
      if (whole.right) {
        testing::AccuracyCase right = whole;
        right.plan = whole.right->plan;
        right.start_frame = whole.right->start_frame;
        right.col_frames = whole.right->col_frames;
        right.name += "_right";
        orders.emplace_back(right, nullptr);
      }
      for (const auto& res : results) {
        // A result that does not say its half stands for the order whose frames it names.
        const size_t slot =
            whole.right &&
                    (res.half == 1 || (res.half < 0 && res.recognized && res.start_frame == whole.right->start_frame))
                ? 1
                : 0;
        if (!orders[slot].second || (!orders[slot].second->recognized && res.recognized)) orders[slot].second = &res;
      }
      bool turn_ok = true;
      for (const auto& [c, found] : orders) {
        ++t.orders;
        if (c.heavy) ++t.heavy_pages;
        if (!found) {
          ++t.dropped;
          if (verbose) std::printf("  %s: order DROPPED\n", c.name.c_str());
          if (!dump.empty()) cv::imwrite(dump + "/" + c.name + "_input.png", whole.image);
          continue;
        }
        const PageResult& r = *found;
        const double share_min = recognition::PageScanConfig::from_scan(c.tmpl["scan"]).omr_ruling_line_min_share;
        if (r.recognized && r.rotation != c.rotation) turn_ok = false;
        const long cells = static_cast<long>(c.plan.rows) * c.plan.cols;
        t.cells += cells;
        for (int r0 = 0; r0 < c.plan.rows; ++r0)
          for (int c0 = 0; c0 < c.plan.cols; ++c0) t.marked += c.plan.at(r0, c0) > 0;
        if (!r.recognized) {
          ++t.not_located;
          t.wrong_flagged += cells;
          if (verbose) {
            std::printf("  %s: not located (%s) %s, %.0f ms\n", c.name.c_str(), r.reason.c_str(), c.variant.c_str(),
                        page_ms);
          }
          if (!dump.empty()) {
            cv::imwrite(dump + "/" + c.name + "_input.png", c.image);
            write_json_file_atomic(path_from_utf8(dump + "/" + c.name + "_tmpl.json"), c.tmpl, 2, true);
          }
          if (c.heavy) ++t.heavy_unread;
          continue;
        }
        const double fit =
            r.normalized_image ? recognition::grid_ruling_fit(*r.normalized_image, r.recognition_grid, share_min) : 1.0;
        if (stats) samples[std::string(fit_page_bad(c, r) ? "fit_bad_page" : "fit_good_page")].push_back(fit * 100);
        if (stats && r.normalized_image && !fit_page_bad(c, r)) {
          // Grids that miss the table on purpose: shifted by half a cell, or with
          // one column or row more or less over the same extent (a wrong template).
          for (const auto& [name, grid] : misplaced_grids(r.recognition_grid)) {
            samples["fit_" + name].push_back(recognition::grid_ruling_fit(*r.normalized_image, grid, share_min) * 100);
          }
        }
        if (r.start_frame == c.start_frame) ++t.start_exact;
        if (r.start_frame != c.start_frame && !r.start_frame_doubtful) ++t.start_silent;
        bool cols_ok = r.col_frames.size() == c.col_frames.size();
        for (size_t k = 0; cols_ok && k < c.col_frames.size(); ++k) cols_ok = r.col_frames[k] == c.col_frames[k];
        t.cols_exact += cols_ok;
        bool page_bad = false;
        // --stats: each box's darkness against the page's median for that box.
        std::array<double, 4> box_base{};
        if (stats) {
          for (size_t k = 0; k < 4; ++k) {
            std::vector<double> v;
            for (const auto& m : r.marks)
              if (m->densities.size() == 4) v.push_back(m->densities[k] * 255);
            if (!v.empty()) {
              std::sort(v.begin(), v.end());
              box_base[k] = v[v.size() / 2];
            }
          }
        }
        std::vector<std::vector<double>> unlike;
        if (stats && r.normalized_image) {
          unlike = recognition::box_unlikeness(*r.normalized_image, r.recognition_grid, c.tmpl["mark_boxes"]);
        }
        for (const auto& m : r.marks) {
          const int truth = c.plan.at(m->row, m->col);
          const size_t at = static_cast<size_t>(m->row * c.plan.cols + m->col);
          // --stats: how unlike its row the boxes of a cell read empty are (the
          // truth's box for a missed mark, the most unlike box for an untouched cell).
          if (at < unlike.size() && m->copies == 0) {
            const auto& u = unlike[at];
            const double most = *std::max_element(u.begin(), u.end());
            samples[std::string(truth == 0 ? "unlike_untouched" : "unlike_missed") +
                    (m->reason_if_uncertain ? "_flagged" : "_sure")]
                .push_back(truth == 0 ? most : u[static_cast<size_t>(truth - 1)]);
          }
          if (r.start_frame_source != "fallback" && m->copies > 0 && !m->reason_if_uncertain &&
              static_cast<size_t>(m->col) < c.col_frames.size() &&
              m->frame_number != c.col_frames[static_cast<size_t>(m->col)]) {
            ++t.frame_silent;
          }
          if (stats && m->densities.size() == 4) {
            std::vector<double> d = m->densities;
            std::vector<double> sorted = d;
            std::sort(sorted.begin(), sorted.end());
            const double med = (sorted[1] + sorted[2]) / 2 * 255;
            double excess = -1e9;
            for (size_t k = 0; k < 4; ++k) excess = std::max(excess, d[k] * 255 - box_base[k]);
            if (truth == 0) {
              samples["untouched_max_excess"].push_back(excess);
              samples["untouched_max"].push_back(sorted[3] * 255);
              samples["untouched_max_minus_median"].push_back(sorted[3] * 255 - med);
            } else {
              const std::string st =
                  testing::mark_style_name(c.plan.styles[static_cast<size_t>(m->row * c.plan.cols + m->col)]);
              samples["mark_" + st].push_back(d[static_cast<size_t>(truth - 1)] * 255);
              samples["mark_" + st + "_excess"].push_back(d[static_cast<size_t>(truth - 1)] * 255 -
                                                          box_base[static_cast<size_t>(truth - 1)]);
              double other = 0;
              for (int k = 0; k < 4; ++k)
                if (k != truth - 1) other = std::max(other, d[static_cast<size_t>(k)] * 255);
              samples["mark_" + st + "_lead"].push_back(d[static_cast<size_t>(truth - 1)] * 255 - other);
            }
          }
          const bool flagged = m->reason_if_uncertain.has_value();
          if (m->copies == truth) {
            ++t.exact;
            if (truth > 0) ++t.marked_exact;
            if (flagged) ++t.exact_flagged;
            if (flagged && std::getenv("PIXMEREL_SHOW_FLAGGED"))
              std::printf("  %s cell %d,%d flagged %s (%s)\n", c.name.c_str(), m->row, m->col,
                          m->reason_if_uncertain->c_str(), r.table_dewarp_method.c_str());
          } else {
            page_bad = true;
            if (flagged) {
              ++t.wrong_flagged;
            } else {
              ++t.wrong_silent;
              const std::string style =
                  truth > 0
                      ? testing::mark_style_name(c.plan.styles[static_cast<size_t>(m->row * c.plan.cols + m->col)])
                      : "untouched";
              ++t.silent_by_style[style];
            }
            if (verbose) {
              std::printf("  %s cell %d,%d truth %d read %d %s dens", c.name.c_str(), m->row, m->col, truth, m->copies,
                          flagged ? m->reason_if_uncertain->c_str() : "SILENT");
              for (const double d : m->densities) std::printf(" %.0f", d * 255);
              std::printf("\n");
            }
          }
        }
        if (verbose && (!cols_ok || r.start_frame != c.start_frame || r.start_frame_doubtful)) {
          std::printf("  %s: start %d (%s) truth %d; columns", c.name.c_str(), r.start_frame,
                      r.start_frame_source.c_str(), c.start_frame);
          for (const auto& f : r.col_frames) std::printf(" %s", f ? std::to_string(*f).c_str() : "-");
          std::printf("; printed");
          for (const auto& f : r.ocr_columns) std::printf(" %s", f ? std::to_string(*f).c_str() : "-");
          std::printf("\n");
        }
        if (!dump.empty() &&
            (page_bad || !cols_ok || r.start_frame != c.start_frame || r.start_frame_doubtful ||
             std::getenv("PIXMEREL_DUMP_ALL")) &&
            r.normalized_image) {
          cv::imwrite(dump + "/" + c.name + "_norm.png", *r.normalized_image);
          // The boxes read, drawn over the table (red where the cell read wrong).
          cv::Mat boxes = r.normalized_image->clone();
          if (boxes.channels() == 1) cv::cvtColor(boxes, boxes, cv::COLOR_GRAY2BGR);
          for (const auto& m : r.marks) {
            const bool wrong = m->copies != c.plan.at(m->row, m->col);
            for (const auto& b : recognition::mark_rects(r.recognition_grid, Json(r.recognition_mark_boxes),
                                                         recognition::cell_rect(r.recognition_grid, m->row, m->col))) {
              cv::rectangle(boxes, b, wrong ? cv::Scalar(0, 0, 255) : cv::Scalar(255, 160, 0), 1);
            }
          }
          cv::imwrite(dump + "/" + c.name + "_boxes.png", boxes);
          Json how = {{"table_dewarp_method", r.table_dewarp_method}, {"grid", r.recognition_grid}};
          write_json_file_atomic(path_from_utf8(dump + "/" + c.name + "_grid.json"), how, 1, true);
          cv::imwrite(dump + "/" + c.name + "_input.png", c.image);
          write_json_file_atomic(path_from_utf8(dump + "/" + c.name + "_tmpl.json"), c.tmpl, 2, true);
        }
      }
      bool any = false;
      for (const auto& o : orders) any = any || (o.second && o.second->recognized);
      if (any && turn_ok) ++t.turn_exact;
      if (verbose && any && !turn_ok) std::printf("  %s: turn WRONG (truth %d)\n", whole.name.c_str(), whole.rotation);
    }
    print(testing::capture_kind_name(kind), t);
    totals.emplace_back(testing::capture_kind_name(kind), t);
    for (auto& [name, v] : samples) {
      std::sort(v.begin(), v.end());
      auto q = [&](double f) { return v[static_cast<size_t>(f * (v.size() - 1))]; };
      std::printf("   %-28s n %5zu  min %6.1f  p1 %6.1f  p5 %6.1f  p50 %6.1f  p95 %6.1f  p99 %6.1f  max %6.1f\n",
                  name.c_str(), v.size(), v.front(), q(0.01), q(0.05), q(0.5), q(0.95), q(0.99), v.back());
    }
  }
  print_aims_header();
  for (const auto& [name, t] : totals) print_aims(name, t);
  return 0;
}
