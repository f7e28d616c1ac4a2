#pragma once
// A cell read empty beside a column side that runs through ink at least
// `threshold` (0..255) darker than the row's other sides: the grid may have
// slipped onto a mark, read as ruling ("omr_ink_on_side_doubt").
#include "worker/recognition/verify/doubt_rule.h"

namespace pixmerel::recognition {

class InkedCellSides final : public DoubtRule {
 public:
  explicit InkedCellSides(double threshold) : threshold_(threshold) {}
  std::string_view name() const override { return "inked_cell_sides"; }
  std::string_view looks_at() const override { return "the ink on each cell's column sides"; }
  std::string_view marks() const override { return "cells read empty beside a side that runs through a mark"; }
  void apply(PageResult& page, const PageFacts& facts) const override;

 private:
  double threshold_;
};

}  // namespace pixmerel::recognition
