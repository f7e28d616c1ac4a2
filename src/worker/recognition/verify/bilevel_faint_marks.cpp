/*
 * Counts above zero go to doubt_cell when their confidence is below 0.95; exactly 0.95 passes.
 */
#include "worker/recognition/verify/bilevel_faint_marks.h"

namespace pixmerel::recognition {

void BilevelFaintMarks::apply(PageResult& r, const PageFacts&) const {
  for (auto& m : r.marks) {
    if (m && m->copies > 0 && m->confidence < 0.95) r.has_uncertain |= doubt_cell(*m);
  }
}

}  // namespace pixmerel::recognition
