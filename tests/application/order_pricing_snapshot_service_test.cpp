/*
 * Checks how a priced order summary becomes a pricing snapshot, and how that snapshot is
 * validated, written, read back and compared with a calculated order. Most tests start from
 * example_snapshot(), which joins the example summary with the example catalogue, and then damage
 * a field or two to see which issue codes come back. Building and loading accept imperfect data
 * and leave the judgement to validation, while exporting to a blank path throws.
 */
#include "application/services/order_pricing_snapshot_service.h"

#include <gtest/gtest.h>

#include "application/services/calculated_order_service.h"
#include "application/services/calculated_order_snapshot_service.h"
#include "common/json_file.h"
#include "support/order_records_fixtures.h"
#include "support/temp_dir.h"

namespace pixmerel::application {
namespace {

using testing::TempDir;

OrderPricingSnapshot example_snapshot() {
  return OrderPricingSnapshotService().build_snapshot(testing::example_summary(), testing::example_price_snapshot());
}

TEST(OrderPricingSnapshotService, builds_lines_totals_and_subtotals_from_the_summary) {
  const auto s = example_snapshot();
  ASSERT_EQ(s.lines.size(), 5u);
  EXPECT_EQ(s.total, 2750);
  // The subtotals add up to the total: 2600 + 150 = 2750. The free digital line adds nothing,
  // because sums use line_total and not unit_price.
  EXPECT_EQ(s.subtotals_by_product, (ProductSubtotals{{"print_10x15", 2600}, {"digital", 150}}));
  EXPECT_EQ(s.promo_pages, std::vector<int>{0});
  EXPECT_EQ(s.free_digital_frames, (std::vector<int>{12, 13}));
  EXPECT_EQ(s.profile_version, 3);
  EXPECT_EQ(s.catalog_items.size(), 2u);
  // The free digital line keeps its price while costing nothing.
  const auto& free_line = s.lines[2];
  EXPECT_EQ(free_line.kind, "digital");
  EXPECT_EQ(free_line.unit_price, 150);
  EXPECT_EQ(free_line.line_total, 0);
  EXPECT_TRUE(free_line.is_free_digital);
  EXPECT_EQ(free_line.frame_number, 12);
  EXPECT_EQ(free_line.child_name, "Аня");
  EXPECT_TRUE(OrderPricingSnapshotService().validate_snapshot(s).ok);
}

TEST(OrderPricingSnapshotService, line_without_product_falls_back_to_mark_and_catalogue) {
  OrderSummary summary;
  OrderItem from_catalogue;  // no product: code from the mark, the rest from the catalogue
  // The code is trimmed before the catalogue lookup, which then supplies label, kind and the unit
  // price of 150. The line total is taken from the item itself, here 300 for two copies.
  from_catalogue.mark->product_key = "  digital ";
  from_catalogue.mark->copies = 2;
  from_catalogue.line_total = 300;
  OrderItem unknown;  // neither product nor code
  unknown.mark->copies = 1;
  unknown.line_total = 50;
  // The unknown item appears twice to show that validation reports a missing code once per line
  // and does not merge equal issues.
  summary.items = {from_catalogue, unknown, unknown};
  const auto s = OrderPricingSnapshotService().build_snapshot(summary, testing::example_price_snapshot());
  EXPECT_EQ(s.lines[0].product_code, "digital");
  EXPECT_EQ(s.lines[0].label, "Эл. вид");
  EXPECT_EQ(s.lines[0].kind, "digital");
  EXPECT_EQ(s.lines[0].unit_price, 150);
  EXPECT_EQ(s.lines[1].frame_number, std::nullopt);
  EXPECT_EQ(s.total, 400);  // lines without a code still count
  // The total is 300 + 50 + 50 = 400, but lines without a code have no subtotal to go to. The
  // difference of 100 is not reported as a mismatch; only the missing codes are.
  EXPECT_EQ(s.subtotals_by_product, (ProductSubtotals{{"digital", 300}}));
  const auto v = OrderPricingSnapshotService().validate_snapshot(s);
  EXPECT_EQ(v.issues, (std::vector<std::string>{"line_product_code_missing", "line_product_code_missing"}));
}

TEST(OrderPricingSnapshotService, validation_reports_each_broken_rule_in_order) {
  auto s = example_snapshot();
  // The stored total is compared with the sum of the lines, not of the subtotals: the message says
  // 2750 even though the subtotals are cut to 2600 on the next line.
  s.total = 100;
  s.subtotals_by_product = {{"print_10x15", 2600}};
  s.catalog_items.push_back({"digital", "again", "digital", 1, true});
  // Two blank codes are not counted as duplicates of each other, so the single duplicate issue
  // below comes from the second "digital" entry.
  s.catalog_items.push_back({"", "a", "print", 1, true});
  s.catalog_items.push_back({"", "b", "print", 1, true});
  const auto v = OrderPricingSnapshotService().validate_snapshot(s);
  EXPECT_FALSE(v.ok);
  EXPECT_EQ(v.issues, (std::vector<std::string>{"total_mismatch:100!=2750", "subtotals_by_product_mismatch",
                                                "duplicate_catalog_product_code"}));
}

TEST(OrderPricingSnapshotService, export_matches_golden_file_and_python_reads_the_same_values) {
  TempDir dir;
  const OrderPricingSnapshotService service;
  // The sub folder does not exist yet, so the export has to create it.
  const auto path = service.export_snapshot(example_snapshot(), path_to_utf8(dir / "sub" / "pricing.json"));
  EXPECT_EQ(testing::read_text(path), testing::golden_text(path, "order_pricing_snapshot.json"));
  // The golden file fixes the exact text. This comparison is about values: both sides are brought
  // to canonical form, one by Python and one by the C++ reader.
  EXPECT_EQ(testing::python_canonical_json(path), canonical_json_text(read_json_file(path)));
  const auto loaded = service.load_snapshot(path_to_utf8(path));
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, example_snapshot());
}

TEST(OrderPricingSnapshotService, blank_target_path_is_refused) {
  // A path of two spaces counts as blank, so the refusal does not depend on the string being
  // empty.
  EXPECT_THROW(OrderPricingSnapshotService().export_snapshot(example_snapshot(), "  "), std::invalid_argument);
}

TEST(OrderPricingSnapshotService, loading_is_tolerant_field_by_field) {
  TempDir dir;
  const auto path = dir / "p.json";
  testing::write_text(path, R"({"profile_id": "  a   b ", "profile_version": "x", "total": -5,
    "catalog_items": [1, {"product_code": "p", "unit_price": "12", "is_active": "yes"}, {"is_active": 0}],
    "lines": ["x", {"product_code": "p", "copies": 2.9, "frame_number": null, "is_free_digital": []},
              {"frame_number": "7", "line_total": "abc"}],
    "subtotals_by_product": {" ": 5, " p ": 3.5}, "promo_pages": [1, "2", -3, "z"], "free_digital_frames": {}})");
  const auto s = OrderPricingSnapshotService().load_snapshot(path_to_utf8(path));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->profile_id, "a b");
  EXPECT_EQ(s->bundle_id, "");
  // A version that is present but unusable becomes 0, while an absent one becomes 1, as the last
  // check of this test shows. The negative total is raised to 0.
  EXPECT_EQ(s->profile_version, 0);
  EXPECT_EQ(s->total, 0);
  // The bare number 1 is dropped from the list, but an object with almost no fields is kept. In
  // the same way "x" disappears from the lines below.
  ASSERT_EQ(s->catalog_items.size(), 2u);
  EXPECT_EQ(s->catalog_items[0].unit_price, 12);
  EXPECT_TRUE(s->catalog_items[0].is_active);
  EXPECT_FALSE(s->catalog_items[1].is_active);
  ASSERT_EQ(s->lines.size(), 2u);
  // Fractions are cut off, not rounded: 2.9 copies become 2, and the subtotal 3.5 becomes 3.
  EXPECT_EQ(s->lines[0].copies, 2);
  EXPECT_EQ(s->lines[0].frame_number, std::nullopt);
  EXPECT_FALSE(s->lines[0].is_free_digital);
  EXPECT_EQ(s->lines[1].frame_number, 7);
  EXPECT_EQ(s->lines[1].line_total, 0);
  // The blank key is dropped together with its 5, and " p " is trimmed to "p".
  EXPECT_EQ(s->subtotals_by_product, (ProductSubtotals{{"p", 3}}));
  // Bad page numbers turn into 0 and keep their place, unlike bad catalogue entries and lines, so
  // four values go in and four come out.
  EXPECT_EQ(s->promo_pages, (std::vector<int>{1, 2, 0, 0}));
  EXPECT_TRUE(s->free_digital_frames.empty());

  testing::write_text(path, R"({"profile_id": "a"})");
  EXPECT_EQ(OrderPricingSnapshotService().load_snapshot(path_to_utf8(path))->profile_version, 1);
}

TEST(OrderPricingSnapshotService, unreadable_files_give_nothing_and_unavailable_issues) {
  TempDir dir;
  testing::write_text(dir / "array.json", "[1]");
  testing::write_text(dir / "broken.json", "{");
  const OrderPricingSnapshotService service;
  // An empty path, a missing file, a valid array instead of an object, and broken JSON are treated
  // alike. Loading and the summary give no value, but validation still answers with an issue.
  for (const std::string& p : {std::string(), path_to_utf8(dir / "missing.json"), path_to_utf8(dir / "array.json"),
                               path_to_utf8(dir / "broken.json")}) {
    SCOPED_TRACE(p);
    EXPECT_FALSE(service.load_snapshot(p));
    EXPECT_FALSE(service.export_summary_by_path(p));
    EXPECT_EQ(service.export_validation_by_path(p),
              Json::parse(R"({"valid": false, "issues": ["snapshot_unavailable"]})"));
  }
}

TEST(OrderPricingSnapshotService, summary_counts_and_own_validation) {
  auto s = example_snapshot();
  // The summary passes on the stored total of 100 unchanged and carries the validation result
  // beside it, so a reader sees both the wrong figure and the computed 2750.
  s.total = 100;
  const Json j = OrderPricingSnapshotService().export_summary(s);
  EXPECT_EQ(j.dump(), Json::parse(R"({"profile_id": "default", "bundle_id": "default_bundle",
    "company_name": "Фотостудия «Радуга»", "profile_version": 3, "line_count": 5, "catalog_count": 2, "total": 100,
    "promo_page_count": 1, "free_digital_count": 2, "valid": false, "issues": ["total_mismatch:100!=2750"]})")
                          .dump());
}

TEST(OrderPricingSnapshotService, consistency_with_a_calculated_order) {
  TempDir dir;
  const OrderPricingSnapshotService service;
  const auto pricing = example_snapshot();
  auto order = CalculatedOrderSnapshotService().build_snapshot(pricing, testing::example_items(), "r.pdf", "p.json");
  // An order built from this very pricing snapshot must agree with it. The five edits that follow
  // each break one compared field and give one issue, in a fixed order.
  EXPECT_TRUE(service.validate_against_calculated_order(pricing, order).ok);
  order.profile_id = "other";
  order.profile_version = 9;
  order.total = 1;
  order.line_count = 1;
  order.catalog_count = 0;
  EXPECT_EQ(
      service.validate_against_calculated_order(pricing, order).issues,
      (std::vector<std::string>{"calculated_order_profile_id_mismatch", "calculated_order_profile_version_mismatch",
                                "calculated_order_total_mismatch", "calculated_order_line_count_mismatch",
                                "calculated_order_catalog_count_mismatch"}));
  EXPECT_EQ(service.export_consistency_by_path(pricing, path_to_utf8(dir / "nope.json")),
            Json::parse(R"({"valid": false, "issues": ["calculated_order_unavailable"]})"));
  // The export does not refuse an order that disagrees with its pricing. The same five issues must
  // come back after the fields have gone through the file.
  const auto written = CalculatedOrderSnapshotService().export_snapshot(order, path_to_utf8(dir / "co.json"));
  EXPECT_EQ(service.validate_against_calculated_order_by_path(pricing, path_to_utf8(written)).issues.size(), 5u);
}

}  // namespace
}  // namespace pixmerel::application
