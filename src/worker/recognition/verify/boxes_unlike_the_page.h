#pragma once
// On a 1-bit page a light mark (pencil, a pale pen) may be lost to the
// threshold, or leave no more than a box a little darker or lighter than the
// same box of every other cell, which only shows its printed digit. A cell read
// empty with a box at least `threshold` (0..255) from the page's median of that
// box is doubted ("omr_bilevel_box_deviation_doubt").
#include "worker/recognition/verify/doubt_rule.h"

namespace pixmerel::recognition {

class BoxesUnlikeThePage final : public DoubtRule {
 public:
  explicit BoxesUnlikeThePage(double threshold) : threshold_(threshold) {}
  std::string_view name() const override { return "boxes_unlike_the_page"; }
  std::string_view looks_at() const override {
    return "each box of an empty cell against the page's median of that box (1-bit pages)";
  }
  std::string_view marks() const override { return "empty cells with a box that far from the page's"; }
  void apply(PageResult& page, const PageFacts& facts) const override;

 private:
  double threshold_;
};

}  // namespace pixmerel::recognition
