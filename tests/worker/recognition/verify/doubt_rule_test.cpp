/*
 * Checks how the configuration and the page kind together select the doubt rules and their order,
 * and how a doubt is recorded on a cell. Rules are compared by name, so a reordered list fails as
 * surely as a missing rule.
 */
#include "worker/recognition/verify/doubt_rule.h"

#include <gtest/gtest.h>

#include <string>

#include "support/doubt_pages.h"
#include "worker/recognition/page_scan.h"

namespace pixmerel::recognition {
namespace {

std::vector<std::string> names(const DoubtRules& rules) {
  std::vector<std::string> out;
  for (const auto& r : rules) out.emplace_back(r->name());
  return out;
}

TEST(DoubtRules, the_configuration_chooses_the_rules_and_their_order) {
  PageScanConfig off;
  EXPECT_TRUE(doubt_rules(off, {}).empty());
  // A bilevel page brings in this rule with no option switched on.
  EXPECT_EQ(names(doubt_rules(off, {.bilevel = true})), std::vector<std::string>{"bilevel_faint_marks"});

  PageScanConfig all;
  all.omr_cell_ruling_doubt = true;
  all.omr_doubt_frame_conflict = true;
  all.omr_ink_on_side_doubt = 60.0;
  all.omr_mark_above_column_min = 12.0;
  all.omr_bilevel_box_deviation_doubt = 40.0;
  all.omr_bilevel_box_unlike_doubt = 30.0;
  // The two box options are set here too, but their rules stay out until the page is bilevel.
  EXPECT_EQ(names(doubt_rules(all, {})), (std::vector<std::string>{"cells_off_ruling", "cells_of_another_order",
                                                                   "inked_cell_sides", "marks_like_their_column"}));
  EXPECT_EQ(names(doubt_rules(all, {.bilevel = true})),
            (std::vector<std::string>{"cells_off_ruling", "cells_of_another_order", "inked_cell_sides",
                                      "marks_like_their_column", "bilevel_faint_marks", "boxes_unlike_the_page",
                                      "boxes_unlike_their_row"}));
  for (const auto& rule : doubt_rules(all, {.bilevel = true})) {
    EXPECT_FALSE(rule->looks_at().empty()) << rule->name();
    EXPECT_FALSE(rule->marks().empty()) << rule->name();
  }
}

TEST(DoubtRules, a_cell_is_doubted_once_and_an_unread_page_is_left_alone) {
  OrderMark m;
  m.confidence = 0.9;
  EXPECT_TRUE(doubt_cell(m));
  EXPECT_EQ(m.reason_if_uncertain, "low_margin");
  EXPECT_DOUBLE_EQ(m.confidence, 0.5);
  // A different reason is put in by hand, so that a second call overwriting it with "low_margin"
  // would show.
  m.reason_if_uncertain = "flat_signal";
  EXPECT_FALSE(doubt_cell(m));
  EXPECT_EQ(m.reason_if_uncertain, "flat_signal");

  PageScanConfig c;
  // Built for a bilevel page, this list holds bilevel_faint_marks, so the mark below stays
  // undoubted because of the page's state and not for want of a rule.
  const DoubtRules rules = doubt_rules(c, {.bilevel = true});
  PageResult unread;
  unread.marks.push_back(test_pages::cell_mark(0, 0, 1, 0.6));
  apply_doubt_rules(rules, unread, {.bilevel = true});
  EXPECT_FALSE(unread.marks[0]->reason_if_uncertain);
  EXPECT_FALSE(unread.has_uncertain);
}

}  // namespace
}  // namespace pixmerel::recognition
