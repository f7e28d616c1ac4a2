#include "worker/recognition/verify/cells_off_ruling.h"

#include "worker/recognition/ruling_check.h"

namespace pixmerel::recognition {

void CellsOffRuling::apply(PageResult& r, const PageFacts& facts) const {
  // (A table placed by its anchors alone has no ruling left to judge its cells by.)
  if (!r.normalized_image || r.table_dewarp_method == "anchor_geometry") return;
  const auto cells =
      cells_on_ruling(*r.normalized_image, r.recognition_grid, !facts.bilevel, 0.7, facts.bilevel ? 3 : 0);
  for (auto& m : r.marks) {
    if (!m || m->reason_if_uncertain || m->row < 0 || m->col < 0) continue;
    const auto row = static_cast<size_t>(m->row), col = static_cast<size_t>(m->col);
    if (row >= cells.size() || col >= cells[row].size() || cells[row][col]) continue;
    r.has_uncertain |= doubt_cell(*m);
  }
}

}  // namespace pixmerel::recognition
