#include "worker/recognition/verify/boxes_unlike_the_page.h"

#include <gtest/gtest.h>

#include "support/doubt_pages.h"

namespace pixmerel::recognition {
namespace {

using test_pages::doubted;
using test_pages::row_page;

TEST(BoxesUnlikeThePage, an_empty_cell_with_a_box_far_from_the_pages_is_doubted) {
  // Empty boxes read 0.20 (the printed digit); one reads 0.38 (46 levels above),
  // one 0.05 (38 below: the digit covered by white-out), one 0.25 (13 above).
  PageResult r = row_page(
      {{0, {0.20, 0.2}}, {0, {0.20, 0.2}}, {0, {0.38, 0.2}}, {0, {0.20, 0.05}}, {0, {0.25, 0.2}}, {1, {0.9, 0.2}}});
  BoxesUnlikeThePage(35.0).apply(r, {.bilevel = true});
  EXPECT_EQ(doubted(r), (std::vector<bool>{false, false, true, true, false, false}));
}

}  // namespace
}  // namespace pixmerel::recognition
