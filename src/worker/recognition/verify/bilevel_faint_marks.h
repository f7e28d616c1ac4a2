#pragma once
// On a 1-bit page a threshold leaves no grey to weigh a mark against the
// printed digit and the speckle round it: only a clear, dark mark is sure.
#include "worker/recognition/verify/doubt_rule.h"

namespace pixmerel::recognition {

class BilevelFaintMarks final : public DoubtRule {
 public:
  std::string_view name() const override { return "bilevel_faint_marks"; }
  std::string_view looks_at() const override { return "the confidence of each count on a 1-bit page"; }
  std::string_view marks() const override { return "counts below a confidence of 0.95"; }
  void apply(PageResult& page, const PageFacts& facts) const override;
};

}  // namespace pixmerel::recognition
