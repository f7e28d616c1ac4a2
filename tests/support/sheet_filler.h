#pragma once
// A deterministic "parent" that fills copy boxes the way real sheets come back:
// solid shading, scribbles, crosses, ticks, a circle round the digit, light
// pencil, a mark that strays over the box edge. Used by the recognition tests and
// the accuracy benchmark; every choice comes from a seeded generator.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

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
  std::vector<int> copies;              // rows * cols, 0..4
  std::vector<MarkStyle> styles;        // style used for each marked cell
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
