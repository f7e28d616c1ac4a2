/*
 * Once the start frame came from "qr" and at least three consistent printed numbers contradict it,
 * filled and empty cells alike are doubted.
 */
#include "worker/recognition/verify/cells_of_another_order.h"

namespace pixmerel::recognition {

void CellsOfAnotherOrder::apply(PageResult& r, const PageFacts&) const {
  if (r.start_frame_source != "qr" || !r.ocr_is_consistent || r.ocr_valid_count < 3 || r.ocr_columns.empty() ||
      !r.ocr_columns.front() || *r.ocr_columns.front() == r.start_frame) {
    return;
  }
  for (auto& m : r.marks) {
    if (m) r.has_uncertain |= doubt_cell(*m);
  }
}

}  // namespace pixmerel::recognition
