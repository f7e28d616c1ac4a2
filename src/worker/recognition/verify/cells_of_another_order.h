#pragma once
// Printed frame numbers that read in order but disagree with the order code:
// the table read may be another order's (the other half of an uncut page), so
// not only its marks but every empty cell is in doubt ("omr_doubt_frame_conflict").
#include "worker/recognition/verify/doubt_rule.h"

namespace pixmerel::recognition {

class CellsOfAnotherOrder final : public DoubtRule {
 public:
  std::string_view name() const override { return "cells_of_another_order"; }
  std::string_view looks_at() const override { return "the printed frame numbers against the order code"; }
  std::string_view marks() const override {
    return "every cell, where the numbers read in order name another start frame";
  }
  void apply(PageResult& page, const PageFacts& facts) const override;
};

}  // namespace pixmerel::recognition
