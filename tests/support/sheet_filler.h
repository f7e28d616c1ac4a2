#pragma once
// A deterministic "parent" that fills copy boxes the way real sheets come back:
// solid shading, scribbles, crosses, ticks, a circle round the digit, light
// pencil, a mark that strays over the box edge. Used by the recognition tests and
// the accuracy benchmark; every choice comes from a seeded generator.
#include <cstdint>
#include <opencv2/core.hpp>
#include <random>
#include <string>
#include <vector>

#include "common/json.h"

namespace pixmerel::testing {

enum class MarkStyle { solid, scribble, cross, tick, circle, pencil, stray };

const char* mark_style_name(MarkStyle s);
std::vector<MarkStyle> all_mark_styles();

// Draws one parent mark over `box` (page pixels). `scale` is page pixels per
// 300-dpi pixel (1 for a 300-dpi page).
void draw_parent_mark(cv::Mat& page, const cv::Rect& box, MarkStyle style, std::mt19937& rng, double scale = 1.0);

// What a parent ordered: copies per cell (0 = untouched), row by row.
struct FillPlan {
  int rows = 0;
  int cols = 0;
  std::vector<int> copies;        // rows * cols, 0..4
  std::vector<MarkStyle> styles;  // style used for each marked cell
  int at(int r, int c) const { return copies[static_cast<size_t>(r * cols + c)]; }
};

// A plausible order: most cells untouched, a few marked with 1..4 copies, several
// marks in some rows. `mark_ratio` is the share of marked cells.
FillPlan random_fill_plan(int rows, int cols, std::mt19937& rng, double mark_ratio = 0.25,
                          const std::vector<MarkStyle>& styles = all_mark_styles());

// Fills the plan into the page: `box_of(r, c, k)` gives the page rectangle of copy
// box k (0..3) of cell (r, c).
template <typename BoxOf>
void apply_fill_plan(cv::Mat& page, const FillPlan& plan, BoxOf box_of, std::mt19937& rng, double scale = 1.0) {
  for (int r = 0; r < plan.rows; ++r) {
    for (int c = 0; c < plan.cols; ++c) {
      const int n = plan.at(r, c);
      if (n <= 0) continue;
      draw_parent_mark(page, box_of(r, c, n - 1), plan.styles[static_cast<size_t>(r * plan.cols + c)], rng, scale);
    }
  }
}

}  // namespace pixmerel::testing

// ---- Accuracy generator: filled pages of our own sheet code, degraded ----

namespace pixmerel::testing {

enum class CaptureKind { clean, scan, photo };
const char* capture_kind_name(CaptureKind k);

struct AccuracyCase {
  std::string name;     // e.g. "scan_17_n8_r5"
  cv::Mat image;        // what the sorting mode receives (BGR)
  Json tmpl;            // recognition template of the printed layout
  FillPlan plan;        // the truth: copies per cell
  int start_frame = 1;  // frame of column 0
  std::vector<int> col_frames;
  bool tables_only = false;  // a tables-only block cut from its page
};

// Case `index` of a deterministic sequence: layouts cycle through 3..12 frames
// and 1..12 product rows (every fifth case a tables-only block), fills and
// degradations are drawn from a generator seeded with (seed, index).
// `base` supplies the tuning objects (the shipped template).
AccuracyCase make_accuracy_case(CaptureKind kind, int index, const Json& base, std::uint32_t seed = 2026);

}  // namespace pixmerel::testing
