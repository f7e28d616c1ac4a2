/*
 * These tests pin how CalculatedOrderSnapshotService joins a pricing snapshot with the list of
 * resolved order items, then validates, exports and reloads the result. Pricing sets the number of
 * lines and the amounts, while the item at the same index supplies placement and source file.
 * Building, loading and validating are separate steps: a snapshot with bad content can still be
 * built or loaded, and validate_snapshot then lists what is wrong as issue codes. Most cases
 * change a copy of the shared example items before building, so the expected numbers follow from
 * those fixtures.
 */
#include "application/services/calculated_order_snapshot_service.h"

#include <gtest/gtest.h>

#include "application/services/calculated_order_service.h"
#include "common/json_file.h"
#include "support/order_records_fixtures.h"
#include "support/temp_dir.h"

namespace pixmerel::application {
namespace {

using testing::TempDir;

OrderPricingSnapshot example_pricing() {
  return OrderPricingSnapshotService().build_snapshot(testing::example_summary(), testing::example_price_snapshot());
}

TEST(CalculatedOrderSnapshotService, pairs_pricing_lines_with_items) {
  auto items = testing::example_items();
  items[3].resolved->is_missing = true;
  items[3].resolved->source_path.reset();
  items[1].resolved->conflict_paths = {"/a/IMG_13.jpg", "  ", "/b/IMG_13.jpg"};
  items[4].resolved->is_missing = true;
  const auto s = CalculatedOrderSnapshotService().build_snapshot(example_pricing(), items, " /out/report.pdf ",
                                                                 "/out/order_pricing_snapshot.json");
  EXPECT_EQ(s.schema_version, 1);
  // The service stamps the current time, so only the length is compared: 25 characters, meaning
  // whole seconds with a numeric UTC offset.
  EXPECT_EQ(s.created_at_utc.size(), std::string("2026-04-17T09:30:00+00:00").size());
  EXPECT_EQ(s.report_path, "/out/report.pdf");
  ASSERT_EQ(s.lines.size(), 5u);
  const auto& l = s.lines[4];
  EXPECT_EQ(l.row, 1);
  EXPECT_EQ(l.col, 1);
  EXPECT_EQ(l.slot_id, "row_2_digital");
  EXPECT_EQ(l.output_folder, "Электронный вид");
  EXPECT_EQ(l.source_path, "/photos/Группа 1/Боря/IMG_21.jpg");
  EXPECT_EQ(l.group_name, "Группа 1");
  EXPECT_EQ(l.resolved_child_name, "Боря");
  EXPECT_TRUE(l.source_missing);
  EXPECT_EQ(s.lines[3].source_path, "");
  // The blank middle entry of conflict_paths is dropped and the order of the others is kept.
  EXPECT_EQ(s.lines[1].conflict_paths, (std::vector<std::string>{"/a/IMG_13.jpg", "/b/IMG_13.jpg"}));
  EXPECT_EQ(s.subtotals_by_page, (PageSubtotals{{0, 2200}, {1, 550}}));
  EXPECT_EQ(s.missing_frames, (std::vector<int>{20, 21}));
  ASSERT_EQ(s.conflicts.size(), 1u);
  EXPECT_EQ(s.conflicts[0].frame_number, 13);
  EXPECT_EQ(s.line_count, 5);
  EXPECT_EQ(s.catalog_count, 2);
  EXPECT_TRUE(CalculatedOrderSnapshotService().validate_snapshot(s).ok);
}

TEST(CalculatedOrderSnapshotService, lines_beyond_the_items_have_no_placement) {
  auto items = testing::example_items();
  items.resize(2);
  const auto s = CalculatedOrderSnapshotService().build_snapshot(example_pricing(), items, "r", "p");
  ASSERT_EQ(s.lines.size(), 5u);
  for (std::size_t i = 2; i < 5; ++i) {
    EXPECT_EQ(s.lines[i].row, 0);
    EXPECT_EQ(s.lines[i].col, 0);
    EXPECT_EQ(s.lines[i].slot_id, "");
    EXPECT_EQ(s.lines[i].output_folder, "");
    EXPECT_EQ(s.lines[i].source_path, "");
    EXPECT_EQ(s.lines[i].copies, example_pricing().lines[i].copies);
  }
}

TEST(CalculatedOrderSnapshotService, two_lines_of_one_conflicting_frame_give_two_entries) {
  auto items = testing::example_items();
  items[0].resolved->conflict_paths = {"/x/IMG_12.jpg", "/y/IMG_12.jpg"};
  items[2].resolved->conflict_paths = {"/x/IMG_12.jpg", "/y/IMG_12.jpg"};
  const auto s = CalculatedOrderSnapshotService().build_snapshot(example_pricing(), items, "r", "p");
  ASSERT_EQ(s.conflicts.size(), 2u);
  EXPECT_EQ(s.conflicts[0], s.conflicts[1]);
}

TEST(CalculatedOrderSnapshotService, empty_report_path_is_the_only_issue) {
  const auto s =
      CalculatedOrderSnapshotService().build_snapshot(example_pricing(), testing::example_items(), "", "/out/p.json");
  EXPECT_EQ(CalculatedOrderSnapshotService().validate_snapshot(s).issues,
            std::vector<std::string>{"report_path_missing"});
}

// The issue list is compared as a whole, so both the codes and their order are fixed. The totals
// are staggered to trip separate rules: 11 by product and 12 by page both exceed the total of 10.
TEST(CalculatedOrderSnapshotService, validation_reports_each_broken_rule_in_order) {
  CalculatedOrderSnapshot s;
  s.schema_version = 2;
  s.total = 10;
  s.subtotals_by_product = {{"a", 11}};
  s.subtotals_by_page = {{0, 12}};
  // One line is added while line_count keeps its default, which causes line_count_mismatch.
  s.lines.resize(1);
  s.catalog_count = 3;
  EXPECT_EQ(CalculatedOrderSnapshotService().validate_snapshot(s).issues,
            (std::vector<std::string>{"unsupported_schema_version:2", "created_at_utc_missing", "profile_id_missing",
                                      "report_path_missing", "pricing_snapshot_path_missing", "subtotal_exceeds_total",
                                      "page_subtotal_exceeds_total", "line_count_mismatch", "catalog_count_mismatch"}));
}

TEST(CalculatedOrderSnapshotService, export_matches_golden_file_and_reads_back) {
  TempDir dir;
  const CalculatedOrderSnapshotService service;
  auto items = testing::example_items();
  items[1].resolved->conflict_paths = {"/a/IMG_13.jpg", "/b/IMG_13.jpg"};
  items[3].resolved->is_missing = true;
  auto s = service.build_snapshot(example_pricing(), items, "/out/report.pdf", "/out/order_pricing_snapshot.json");
  // A fixed time replaces the generated one, since the golden file is compared as exact text.
  s.created_at_utc = "2026-04-17T09:30:00+00:00";
  const auto path = service.export_snapshot(s, path_to_utf8(dir / "calculated_order.json"));
  EXPECT_EQ(testing::read_text(path), testing::golden_text(path, "calculated_order.json"));
  EXPECT_EQ(testing::python_canonical_json(path), canonical_json_text(read_json_file(path)));
  const auto loaded = service.load_snapshot(path_to_utf8(path));
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, s);
  // JSON object keys are strings, so the integer pages 0 and 1 are written as "0" and "1"; the
  // equality check above shows they come back as integers.
  EXPECT_EQ(read_json_file(path)["subtotals_by_page"], Json::parse(R"({"0": 2200, "1": 550})"));
}

// A wrong value costs only its own field or entry, not the whole load. The text "v" gives
// profile_version 1, the number 1 counts as true for source_missing, and the conflict entry 7 is
// skipped.
TEST(CalculatedOrderSnapshotService, loading_is_tolerant_field_by_field) {
  TempDir dir;
  const auto path = dir / "co.json";
  testing::write_text(path,
                      R"({"schema_version": 2, "profile_version": "v", "lines": [{"conflict_paths": [" a ", 1, ""],
    "source_missing": 1}], "subtotals_by_page": {"0": 5, "-2": 3, "x": 9, "1": "4"},
    "conflicts": [{"paths": ["p"]}, 7]})");
  const auto s = CalculatedOrderSnapshotService().load_snapshot(path_to_utf8(path));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->schema_version, 2);
  EXPECT_EQ(s->profile_version, 1);
  EXPECT_EQ(s->lines[0].conflict_paths, std::vector<std::string>{"a"});
  EXPECT_TRUE(s->lines[0].source_missing);
  // Page "-2" is clamped to page 0 and, coming after "0", replaces its 5 with 3 instead of adding
  // up to 8. The key "x" is no page and is dropped, and the text "4" is read as a number.
  EXPECT_EQ(s->subtotals_by_page, (PageSubtotals{{0, 3}, {1, 4}}));
  ASSERT_EQ(s->conflicts.size(), 1u);
  EXPECT_EQ(s->conflicts[0].frame_number, 0);
  // The absent line_count loads as 0 and is not derived from the one line present, so validation
  // can still report the mismatch.
  EXPECT_EQ(s->line_count, 0);
  const auto issues = CalculatedOrderSnapshotService().validate_snapshot(*s).issues;
  EXPECT_EQ(issues.front(), "unsupported_schema_version:2");
  EXPECT_NE(std::find(issues.begin(), issues.end(), "line_count_mismatch"), issues.end());
}

// Loading answers an empty path, an absent file and a root that is not an object with an empty
// optional, whereas exporting to a blank path throws.
TEST(CalculatedOrderSnapshotService, unreadable_files_give_nothing) {
  TempDir dir;
  testing::write_text(dir / "list.json", "[]");
  const CalculatedOrderSnapshotService service;
  EXPECT_FALSE(service.load_snapshot(""));
  EXPECT_FALSE(service.load_snapshot(path_to_utf8(dir / "none.json")));
  EXPECT_FALSE(service.load_snapshot(path_to_utf8(dir / "list.json")));
  EXPECT_THROW(service.export_snapshot({}, " "), std::invalid_argument);
}

}  // namespace
}  // namespace pixmerel::application
