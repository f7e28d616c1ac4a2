#pragma once
// On a 1-bit page, a cell read empty whose box has lost the printed border and
// digit its row's other boxes show (a mean grey difference of at least
// `threshold`, 0..255): whatever covered them may be a mark, a pencil mark the
// threshold turned into no more ink than the printed box, but into another
// shape ("omr_bilevel_box_unlike_doubt").
#include "worker/recognition/verify/doubt_rule.h"

namespace pixmerel::recognition {

class BoxesUnlikeTheirRow final : public DoubtRule {
 public:
  explicit BoxesUnlikeTheirRow(double threshold) : threshold_(threshold) {}
  std::string_view name() const override { return "boxes_unlike_their_row"; }
  std::string_view looks_at() const override {
    return "the shape of each box of an empty cell against the same box of its row (1-bit pages)";
  }
  std::string_view marks() const override { return "empty cells with a box unlike its row's"; }
  void apply(PageResult& page, const PageFacts& facts) const override;

 private:
  double threshold_;
};

}  // namespace pixmerel::recognition
