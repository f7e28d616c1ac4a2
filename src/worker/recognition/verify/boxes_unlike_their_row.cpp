/*
 * Scores every box of the normalized image with box_unlikeness, then doubts each empty, not yet
 * doubted cell having a box at or above the threshold; without that image nothing changes.
 */
#include "worker/recognition/verify/boxes_unlike_their_row.h"

#include <algorithm>

#include "common/json_values.h"
#include "worker/recognition/mark_reading.h"

namespace pixmerel::recognition {

void BoxesUnlikeTheirRow::apply(PageResult& r, const PageFacts&) const {
  if (!r.normalized_image) return;
  const std::vector<std::vector<double>> unlike =
      box_unlikeness(*r.normalized_image, r.recognition_grid, Json(r.recognition_mark_boxes));
  // If this falls back to 0, the column test below skips every cell.
  const int cols = static_cast<int>(jv::read_real(r.recognition_grid, "cols", 0.0));
  for (auto& m : r.marks) {
    if (!m || m->copies != 0 || m->reason_if_uncertain || m->row < 0 || m->col < 0 || m->col >= cols) continue;
    // Scores are looked up row by row: with 8 columns, row 2, column 3 is entry 19.
    const size_t at = static_cast<size_t>(m->row) * static_cast<size_t>(cols) + static_cast<size_t>(m->col);
    if (at >= unlike.size()) continue;
    const auto& u = unlike[at];
    if (std::any_of(u.begin(), u.end(), [&](double d) { return d >= threshold_; })) r.has_uncertain |= doubt_cell(*m);
  }
}

}  // namespace pixmerel::recognition
