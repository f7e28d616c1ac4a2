#include "worker/recognition/verify/boxes_unlike_the_page.h"

#include <gtest/gtest.h>

#include "support/doubt_pages.h"

namespace pixmerel::recognition {
namespace {

// One row of cells, one per column; `densities` per cell (share of ink, 0..1).
PageResult page_of(const std::vector<std::pair<int, std::vector<double>>>& cells) {
  PageResult r;
  r.recognized = true;
  int col = 0;
  for (const auto& [copies, d] : cells) {
    r.marks.push_back(test_pages::cell_mark(0, col++, copies, 0.99, d));
  }
  return r;
}

std::vector<bool> doubted(const PageResult& r) {
  std::vector<bool> out;
  for (const auto& m : r.marks) out.push_back(m->reason_if_uncertain.has_value());
  return out;
}

TEST(BoxesUnlikeThePage, an_empty_cell_with_a_box_far_from_the_pages_is_doubted) {
  // Empty boxes read 0.20 (the printed digit); one reads 0.38 (46 levels above),
  // one 0.05 (38 below: the digit covered by white-out), one 0.25 (13 above).
  PageResult r = page_of(
      {{0, {0.20, 0.2}}, {0, {0.20, 0.2}}, {0, {0.38, 0.2}}, {0, {0.20, 0.05}}, {0, {0.25, 0.2}}, {1, {0.9, 0.2}}});
  BoxesUnlikeThePage(35.0).apply(r, {.bilevel = true});
  EXPECT_EQ(doubted(r), (std::vector<bool>{false, false, true, true, false, false}));
}

}  // namespace
}  // namespace pixmerel::recognition
