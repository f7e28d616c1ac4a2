#include "worker/recognition/verify/bilevel_faint_marks.h"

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

TEST(BilevelFaintMarks, only_a_clear_count_is_sure_on_a_one_bit_page) {
  PageResult r = page_of({{1, {}}, {2, {}}, {0, {}}});
  r.marks[0]->confidence = 0.94;
  r.marks[1]->confidence = 0.95;
  r.marks[2]->confidence = 0.2;  // an empty cell is judged by the other rules
  BilevelFaintMarks().apply(r, {.bilevel = true});
  EXPECT_EQ(doubted(r), (std::vector<bool>{true, false, false}));
}

}  // namespace
}  // namespace pixmerel::recognition
