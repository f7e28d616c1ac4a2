/*
 * Two passes over the cells read empty: the first gathers each box position's densities and takes
 * their median, the second doubts cells with a box too far from it.
 */
#include "worker/recognition/verify/boxes_unlike_the_page.h"

#include <cmath>

#include "common/numeric.h"

namespace pixmerel::recognition {

void BoxesUnlikeThePage::apply(PageResult& r, const PageFacts&) const {
  std::vector<std::vector<double>> seen;
  for (const auto& m : r.marks) {
    // Cells already in doubt still feed the medians; only the second pass skips them.
    if (!m || m->copies != 0 || m->densities.empty()) continue;
    if (seen.size() < m->densities.size()) seen.resize(m->densities.size());
    for (size_t k = 0; k < m->densities.size(); ++k) seen[k].push_back(m->densities[k] * 255.0);
  }
  std::vector<double> base;
  for (auto& v : seen) base.push_back(v.empty() ? 0.0 : num::median(v));
  for (auto& m : r.marks) {
    if (!m || m->copies != 0 || m->reason_if_uncertain || m->densities.size() > base.size()) continue;
    bool unlike = false;
    // With a median of 51 and a threshold of 20, a density of 0.3 becomes 76.5 and is doubted.
    for (size_t k = 0; k < m->densities.size(); ++k)
      unlike = unlike || std::abs(m->densities[k] * 255.0 - base[k]) >= threshold_;
    if (unlike) r.has_uncertain |= doubt_cell(*m);
  }
}

}  // namespace pixmerel::recognition
