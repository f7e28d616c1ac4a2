#include "worker/recognition/verify/bilevel_faint_marks.h"

#include <gtest/gtest.h>

#include "support/doubt_pages.h"

namespace pixmerel::recognition {
namespace {

using test_pages::doubted;
using test_pages::row_page;

TEST(BilevelFaintMarks, only_a_clear_count_is_sure_on_a_one_bit_page) {
  PageResult r = row_page({{1, {}}, {2, {}}, {0, {}}});
  r.marks[0]->confidence = 0.94;
  r.marks[1]->confidence = 0.95;
  r.marks[2]->confidence = 0.2;  // an empty cell is judged by the other rules
  BilevelFaintMarks().apply(r, {.bilevel = true});
  EXPECT_EQ(doubted(r), (std::vector<bool>{true, false, false}));
}

}  // namespace
}  // namespace pixmerel::recognition
