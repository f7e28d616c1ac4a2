#pragma once
// Cells whose own sides do not lie on ruling, though the table as a whole fits
// (a curled sheet's grid bent away from its lines in one corner): their boxes
// may have been read off the printed ones (scan key "omr_cell_ruling_doubt"). A
// 1-bit page has lost the grey row bands that stand for row lines, so only its
// column lines are judged; a table placed by its anchors alone is not judged.
#include "worker/recognition/verify/doubt_rule.h"

namespace pixmerel::recognition {

class CellsOffRuling final : public DoubtRule {
 public:
  std::string_view name() const override { return "cells_off_ruling"; }
  std::string_view looks_at() const override { return "the printed ruling along each cell's own sides"; }
  std::string_view marks() const override { return "every cell whose sides do not lie on ruling"; }
  void apply(PageResult& page, const PageFacts& facts) const override;
};

}  // namespace pixmerel::recognition
