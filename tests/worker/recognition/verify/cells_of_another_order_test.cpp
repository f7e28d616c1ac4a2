/*
 * Runs the rule on a three-cell page whose start frame is 41 and checks that it doubts the whole
 * page or nothing. The first case meets every condition for doubt, and each later case changes one
 * of them, which alone must keep all cells undoubted.
 */
#include "worker/recognition/verify/cells_of_another_order.h"

#include <gtest/gtest.h>

#include "support/doubt_pages.h"

namespace pixmerel::recognition {
namespace {

using test_pages::doubted;
using test_pages::row_page;

TEST(CellsOfAnotherOrder, numbers_in_order_naming_another_start_doubt_every_cell) {
  struct Case {
    const char* name;
    std::string source;
    bool consistent;
    int valid;
    std::optional<int> first;
    bool doubt;
  };
  const Case cases[] = {
      {"another_order", "qr", true, 4, 73, true},
      {"same_order", "qr", true, 4, 41, false},
      {"numbers_out_of_order", "qr", false, 4, 73, false},
      {"too_few_numbers", "qr", true, 2, 73, false},
      {"no_code", "ocr", true, 4, 73, false},
      {"first_column_unread", "qr", true, 4, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PageResult r = row_page({{0, {}}, {2, {}}, {0, {}}});
    r.start_frame = 41;
    r.start_frame_source = c.source;
    r.ocr_is_consistent = c.consistent;
    r.ocr_valid_count = c.valid;
    // Only the first column varies: 73 disagrees with start frame 41, while an unread first column
    // prevents doubt even though 74 and 75 remain.
    r.ocr_columns = {c.first, 74, 75};
    CellsOfAnotherOrder().apply(r, {});
    EXPECT_EQ(doubted(r), std::vector<bool>(3, c.doubt));
    EXPECT_EQ(r.has_uncertain, c.doubt);
  }
}

}  // namespace
}  // namespace pixmerel::recognition
