#include "worker/recognition/verify/marks_like_their_column.h"

#include <gtest/gtest.h>

#include "support/doubt_pages.h"

namespace pixmerel::recognition {
namespace {

using test_pages::doubted;

TEST(MarksLikeTheirColumn, a_count_hardly_darker_than_its_columns_empty_boxes_is_doubted) {
  // Column 0 of three rows: two empty cells whose first box is darkened (a halo)
  // to 0.30, and a count read from the same box at 0.33 (8 grey levels above).
  PageResult r;
  r.recognized = true;
  r.marks.push_back(test_pages::cell_mark(0, 0, 0, 0.99, {0.30, 0.1}));
  r.marks.push_back(test_pages::cell_mark(1, 0, 0, 0.99, {0.30, 0.1}));
  r.marks.push_back(test_pages::cell_mark(2, 0, 1, 0.9, {0.33, 0.1}));
  // Column 1: a clear mark far above its column.
  r.marks.push_back(test_pages::cell_mark(0, 1, 0, 0.99, {0.05, 0.1}));
  r.marks.push_back(test_pages::cell_mark(1, 1, 0, 0.99, {0.05, 0.1}));
  r.marks.push_back(test_pages::cell_mark(2, 1, 1, 0.9, {0.60, 0.1}));
  // Column 2, one empty cell only: weighed against every empty cell of the page
  // (median 0.05): 0.09 is within 12 grey levels of it.
  r.marks.push_back(test_pages::cell_mark(0, 2, 0, 0.99, {0.05, 0.1}));
  r.marks.push_back(test_pages::cell_mark(1, 2, 1, 0.9, {0.09, 0.1}));
  MarksLikeTheirColumn(12.0).apply(r, {});
  EXPECT_EQ(doubted(r), (std::vector<bool>{false, false, true, false, false, false, false, true}));
  EXPECT_TRUE(r.has_uncertain);
}

}  // namespace
}  // namespace pixmerel::recognition
