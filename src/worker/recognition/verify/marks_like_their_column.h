#pragma once
// A count read from a box less than `threshold` (0..255) darker than the same box
// of the column's empty cells: what darkens it (the halo of the frame beside
// it, a shadow along the column) darkens it in every row. A column of too few
// empty cells is weighed against the same box of every empty cell of the page:
// in a distant photo a box whose printed outline falls on whole pixels reads
// that dark in any column ("omr_mark_above_column_min").
#include "worker/recognition/verify/doubt_rule.h"

namespace pixmerel::recognition {

class MarksLikeTheirColumn final : public DoubtRule {
 public:
  explicit MarksLikeTheirColumn(double threshold) : threshold_(threshold) {}
  std::string_view name() const override { return "marks_like_their_column"; }
  std::string_view looks_at() const override {
    return "a counted box against the same box of the column's empty cells";
  }
  std::string_view marks() const override { return "counts hardly darker than what every row of the column shows"; }
  void apply(PageResult& page, const PageFacts& facts) const override;

 private:
  double threshold_;
};

}  // namespace pixmerel::recognition
