#pragma once
// A deterministic "parent" that fills copy boxes the way real sheets come back:
// solid shading, scribbles, crosses, ticks, a circle round the digit, light
// pencil, a mark that strays over the box edge. Used by the recognition tests and
// the accuracy benchmark; every choice comes from a seeded generator.
#include <cstdint>
#include <opencv2/core.hpp>
#include <optional>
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

// How a filled page reaches the sorting mode. The first three are the long-standing
// kinds; the others are what photographers really feed it: phones held sideways or
// far from the paper, black-and-white and grey office scans, pages fed turned,
// feeder and hand blur, 100-dpi scans and whole uncut A4 pages.
enum class CaptureKind {
  clean,
  scan,
  photo,
  landscape,    // phone held sideways (4000 x 3000), the half sheet upright in it, 50-95 % of the height
  far_photo,    // phone held upright (3000 x 4000), the sheet small in the frame (table down to ~500 px)
  bilevel_200,  // 1-bit scan at 200 dpi, stored as 1-bit PNG, CCITT G4 TIFF or 1-bit BMP
  bilevel_300,  // the same at 300 dpi
  grey,         // greyscale scan at 200-600 dpi, grey JPEG or PNG
  turn_90,      // a scan or photo of a page turned 90 degrees clockwise
  turn_180,
  turn_270,
  motion_blur,  // a moving feeder or a shaky hand: 3-12 px of linear smear, a colour cast
  defocus,      // a photo or scan out of focus: a disc of 1-4.5 px
  dpi_100,      // a 100-dpi colour scan
  uncut,        // a whole A4 page with both orders, scanned or photographed
};
const char* capture_kind_name(CaptureKind k);
std::optional<CaptureKind> capture_kind_from_name(const std::string& name);
std::vector<CaptureKind> all_capture_kinds();

// What one order of a page holds: the copies per cell and its frames.
struct OrderTruth {
  FillPlan plan;
  int start_frame = 1;
  std::vector<int> col_frames;
};

struct AccuracyCase {
  std::string name;     // e.g. "scan_17_n8_r5"
  cv::Mat image;        // what the sorting mode receives (BGR)
  Json tmpl;            // recognition template of the printed layout
  FillPlan plan;        // the truth: copies per cell
  int start_frame = 1;  // frame of column 0
  std::vector<int> col_frames;
  bool tables_only = false;  // a tables-only block cut from its page
  // Clockwise quarter turn that puts the page upright again (0 for an upright page).
  int rotation = 0;
  // The right-hand order of an uncut page (the fields above are the left one's).
  std::optional<OrderTruth> right;
  // Blur or resolution at the limit of what can be read (a higher share of
  // unread pages is accepted).
  bool heavy = false;
  std::string variant;  // what the degradation was, e.g. "tiff_g4", "blur 9px"
};

// Case `index` of a deterministic sequence: layouts cycle through 3..12 frames
// and 1..12 product rows (every fifth case a tables-only block, never on uncut
// pages), fills and degradations are drawn from a generator seeded with (seed,
// index). `base` supplies the tuning objects (the shipped template).
// `defocus_disc`, for a defocus case, replaces the drawn disc radius (300-dpi
// page pixels), everything else drawn as usual.
AccuracyCase make_accuracy_case(CaptureKind kind, int index, const Json& base, std::uint32_t seed = 2026,
                                std::optional<double> defocus_disc = std::nullopt);

}  // namespace pixmerel::testing
