/*
 * Checks how a calculated order that was written to disk is validated, rebuilt, summarised and
 * copied. The service tests start from a fresh WrittenOrder, which runs the artefact export into a
 * temporary folder and hands its stores to the service under test. Many of them then damage a file
 * on disk or edit a parsed bundle and compare the complete issue list, in which the order of the
 * issues counts too. The canonical JSON test at the end needs no files: it pins down the text form
 * on which the bundle's own hash rests.
 */
#include "application/services/calculated_order_service.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "application/services/order_artifact_service.h"
#include "common/json_file.h"
#include "support/order_records_fixtures.h"
#include "support/temp_dir.h"

namespace pixmerel::application {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

// One written order in a temporary output root: report.pdf, the three JSON
// records and the stores, all through the artefact export.
struct WrittenOrder {
  // Declared first because the paths and stores below are initialised from it; it is also
  // destroyed last, after the stores.
  TempDir dir;
  // The space and the Cyrillic letters send every path of the order through the UTF-8 conversions.
  fs::path out = dir / "Заказ 1";
  std::shared_ptr<persistence::CalculatedOrderStore> store =
      std::make_shared<persistence::CalculatedOrderStore>(dir / "config" / "last_calculated_order.json");
  std::shared_ptr<persistence::CalculatedOrderHistoryStore> history =
      std::make_shared<persistence::CalculatedOrderHistoryStore>(dir / "config" / "calculated_order_history.json");
  std::shared_ptr<persistence::ReportArtifactStore> report_store =
      std::make_shared<persistence::ReportArtifactStore>(dir / "config" / "last_report_artifacts.txt");
  OrderArtifactPaths paths;

  // The report has to exist before the export, because the bundle records its size and hash. The
  // artefacts are recorded afterwards, since that step needs the paths the export returns.
  WrittenOrder() {
    testing::write_text(out / "report.pdf", "%PDF-1.4 example report\n");
    OrderArtifactService artifacts(
        [] { return std::optional<ProductPriceSnapshot>(testing::example_price_snapshot()); }, nullptr, nullptr, store,
        history, report_store);
    PipelineResult pipeline;
    pipeline.summary = testing::example_summary();
    paths = artifacts.export_order_artifacts(path_to_utf8(out), testing::example_settings(), pipeline,
                                             testing::example_items(), report());
    artifacts.record_artifacts(report(), paths);
  }
  std::string report() const { return path_to_utf8(out / "report.pdf"); }
  // Builds a new service on each call over the same store and history objects, so a test can
  // change files or append to the history and ask again.
  CalculatedOrderService service() const { return CalculatedOrderService(store, nullptr, nullptr, history); }
};

// A missing list or one with entries other than text throws here, so a wrong shape fails the test
// and cannot pass for an empty list.
std::vector<std::string> issues_of(const Json& j) { return j.at("issues").get<std::vector<std::string>>(); }

// The bundle must already agree with the files beside it when the export returns, without a second
// write.
TEST(CalculatedOrderService, written_bundle_validates_right_away) {
  WrittenOrder order;
  ASSERT_FALSE(order.paths.saved_order_bundle_path.empty());
  const auto service = order.service();
  const auto v = service.validate_bundle_by_path(order.paths.saved_order_bundle_path);
  EXPECT_TRUE(v.ok) << ::testing::PrintToString(v.issues);
  const Json bundle = read_json_file(order.paths.saved_order_bundle_path);
  EXPECT_TRUE(bundle["valid"].get<bool>());
  EXPECT_EQ(bundle["paths"]["saved_order_bundle"], order.paths.saved_order_bundle_path);
  // "%PDF-1.4 example report" has 23 characters and the newline makes 24.
  EXPECT_EQ(bundle["artifacts"]["report"]["size_bytes"], 24);
  EXPECT_EQ(bundle["artifacts"]["report"]["sha256"], sha256_hex("%PDF-1.4 example report\n"));
  const auto last = service.export_last_bundle();
  ASSERT_TRUE(last);
  // "file" says that the saved bundle itself was returned; the tests below get "rebuilt" when it
  // is missing or no longer matches.
  EXPECT_EQ((*last)["source"], "file");
  EXPECT_EQ((*last)["source_issues"], Json::array());
}

// A file cannot contain the hash of its own final bytes. The bundle's own entry is therefore
// hashed in a blank form, while its size is that of the finished file.
TEST(CalculatedOrderService, self_digest_holds_the_final_size_and_the_canonical_hash) {
  WrittenOrder order;
  const fs::path bundle_path = path_from_utf8(order.paths.saved_order_bundle_path);
  const Json bundle = read_json_file(bundle_path);
  const Json& own = bundle["artifacts"]["saved_order_bundle"];
  EXPECT_EQ(own["exists"], true);
  // The size counts the whole file, including the digits of this number and the hash stored next
  // to it.
  EXPECT_EQ(own["size_bytes"].get<long long>(), static_cast<long long>(fs::file_size(bundle_path)));
  // Python's json module with sorted keys and compact separators is the canonical form.
  const std::string python_hash = testing::run_python(
      "import hashlib, json, sys\n"
      "b = json.load(open(sys.argv[1], encoding='utf-8'))\n"
      "b['artifacts']['saved_order_bundle'] = {'exists': False, 'size_bytes': 0, 'sha256': ''}\n"
      "t = json.dumps(b, sort_keys=True, separators=(',', ':'), ensure_ascii=False)\n"
      "print(hashlib.sha256(t.encode('utf-8')).hexdigest(), end='')\n",
      bundle_path);
  // Python computes the hash independently after setting the bundle's own entry to exists false,
  // size 0 and an empty hash, so both sides must agree on the blank form as well as on the text
  // form.
  EXPECT_EQ(own["sha256"], python_hash);
  // Compares the whole canonical text too, here with the own entry filled in, so a difference in
  // formatting shows up as text and not just as an unequal hash.
  EXPECT_EQ(testing::python_canonical_json(bundle_path), canonical_json_text(bundle));
}

TEST(CalculatedOrderService, bundle_has_the_documented_key_order) {
  WrittenOrder order;
  const Json bundle = read_json_file(order.paths.saved_order_bundle_path);
  std::vector<std::string> keys;
  // items() walks the keys in the order they have in the file, which is not alphabetical:
  // schema_version comes before created_at_utc.
  for (const auto& [k, v] : bundle.items()) keys.push_back(k);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"schema_version", "created_at_utc", "profile_id", "bundle_id", "company_name",
                                      "profile_version", "valid", "issues", "paths", "calculated_order",
                                      "pricing_snapshot", "validation", "consistency", "artifacts"}));
  std::vector<std::string> summary_keys;
  for (const auto& [k, v] : bundle["calculated_order"].items()) summary_keys.push_back(k);
  EXPECT_EQ(summary_keys,
            (std::vector<std::string>{"schema_version", "calculated_order_path", "report_path", "pricing_snapshot_path",
                                      "saved_order_bundle_path", "created_at_utc", "total", "profile_id", "bundle_id",
                                      "company_name", "profile_version", "line_count", "catalog_count", "page_count",
                                      "missing_frame_count", "conflict_count", "valid", "issues"}));
  // Comparing the dumped text makes the order of the digest's keys count as well as their values.
  EXPECT_EQ(bundle["artifacts"]["pricing_snapshot"].dump(),
            to_json(file_fingerprint(order.paths.pricing_snapshot_path)).dump());
  EXPECT_EQ(bundle["calculated_order"]["page_count"], 2);
  // The same total has to appear in the order summary and in the pricing snapshot.
  EXPECT_EQ(bundle["calculated_order"]["total"], 2750);
  EXPECT_EQ(bundle["pricing_snapshot"]["total"], 2750);
}

// Compares the complete bundle with a stored text after the values that differ between runs have
// been replaced by placeholders.
TEST(CalculatedOrderService, bundle_file_matches_the_golden_layout) {
  WrittenOrder order;
  const fs::path path = path_from_utf8(order.paths.saved_order_bundle_path);
  Json bundle = read_json_file(path);
  // Written with two-space indentation in its own key order.
  EXPECT_EQ(testing::read_text(path), dump_json(bundle, 2));
  // Times, folders and digests differ per run; the layout must not.
  const std::string root = path_to_utf8(order.out);
  // A std::function, because the lambda has to call itself for nested values.
  std::function<void(Json&)> normalise = [&](Json& v) {
    if (v.is_object()) {
      for (auto& [key, value] : v.items()) {
        // Values are replaced by key, and the rest is searched further down. An empty hash and a
        // size of 0 are kept, so an entry for a file that was not found would still differ from
        // the golden text.
        if (key == "created_at_utc")
          value = "<time>";
        else if (key == "sha256" && !value.get<std::string>().empty())
          value = "<sha256>";
        else if (key == "size_bytes" && value != 0)
          value = "<size>";
        else
          normalise(value);
      }
    } else if (v.is_array()) {
      for (auto& e : v) normalise(e);
    } else if (v.is_string() && v.get<std::string>().rfind(root, 0) == 0) {
      // Replaces only the leading output folder and keeps the rest, so "<folder>/report.pdf"
      // becomes "<out>/report.pdf".
      v = "<out>" + v.get<std::string>().substr(root.size());
    }
  };
  normalise(bundle);
  // Placed beside the output folder, not in it, so the order's own files stay as exported.
  const fs::path normalised = order.dir / "normalised.json";
  write_json_file_atomic(normalised, bundle, 2);
  EXPECT_EQ(testing::read_text(normalised), testing::golden_text(normalised, "saved_order_bundle.json"));
}

TEST(CalculatedOrderService, one_changed_byte_in_the_report_is_a_fingerprint_mismatch) {
  WrittenOrder order;
  // Only the last letter differs and the length stays 24 bytes, so the size still matches and the
  // hash alone gives the change away.
  testing::write_text(order.out / "report.pdf", "%PDF-1.4 example reporT\n");
  EXPECT_EQ(order.service().validate_bundle_by_path(order.paths.saved_order_bundle_path).issues,
            std::vector<std::string>{"bundle_report_fingerprint_mismatch"});
}

// Moving leaves the bytes as they were, so the digests still hold. The one thing wrong is that the
// bundle names its old location as its own path.
TEST(CalculatedOrderService, moved_bundle_is_a_path_mismatch_of_its_own_path) {
  WrittenOrder order;
  const fs::path moved = order.dir / "elsewhere" / "saved_order_bundle.json";
  // rename does not create folders, so the target folder has to be there first.
  fs::create_directories(moved.parent_path());
  fs::rename(path_from_utf8(order.paths.saved_order_bundle_path), moved);
  EXPECT_EQ(order.service().validate_bundle_by_path(path_to_utf8(moved)).issues,
            std::vector<std::string>{"bundle_saved_order_bundle_path_mismatch"});
}

// The edit is made in memory only; the path argument tells the validator where the bundle belongs.
// One changed field gives two issues: the name differs from the order's, and the hash over the
// bundle's content no longer fits.
TEST(CalculatedOrderService, edited_bundle_content_breaks_its_self_digest) {
  WrittenOrder order;
  Json bundle = read_json_file(order.paths.saved_order_bundle_path);
  bundle["company_name"] = "Другая";
  const auto v = order.service().validate_bundle(bundle, order.paths.saved_order_bundle_path);
  EXPECT_EQ(v.issues, (std::vector<std::string>{"bundle_company_name_mismatch",
                                                "bundle_saved_order_bundle_fingerprint_mismatch"}));
}

// Without the pricing snapshot the order itself can still be read, so a bundle is rebuilt and
// marked invalid instead of nothing being returned.
TEST(CalculatedOrderService, deleted_pricing_snapshot_makes_the_rebuilt_bundle_invalid) {
  WrittenOrder order;
  fs::remove(path_from_utf8(order.paths.pricing_snapshot_path));
  const auto rebuilt = order.service().export_last_bundle();
  ASSERT_TRUE(rebuilt);
  const Json& b = *rebuilt;
  EXPECT_EQ(b["source"], "rebuilt");
  EXPECT_EQ(b["valid"], false);
  EXPECT_EQ(issues_of(b), std::vector<std::string>{"pricing_snapshot_unavailable"});
  EXPECT_EQ(b["pricing_snapshot"], Json::parse(R"({"valid": false, "issues": ["pricing_snapshot_unavailable"]})"));
  EXPECT_EQ(b["consistency"], Json::parse(R"({"valid": false, "issues": ["pricing_snapshot_unavailable"]})"));
  // A missing file is described by a default FileFingerprint, not by leaving its entry out.
  EXPECT_EQ(b["artifacts"]["pricing_snapshot"], to_json(FileFingerprint{}));
  // The saved bundle no longer matches what the files say now.
  const auto source_issues = b["source_issues"].get<std::vector<std::string>>();
  // Looks for this one issue only, since the saved bundle may disagree with the rebuilt one in
  // other points too.
  EXPECT_NE(std::find(source_issues.begin(), source_issues.end(), "bundle_validity_mismatch"), source_issues.end());
}

TEST(CalculatedOrderService, missing_saved_bundle_is_rebuilt_with_the_reason) {
  WrittenOrder order;
  fs::remove(path_from_utf8(order.paths.saved_order_bundle_path));
  const auto b = order.service().export_last_bundle();
  ASSERT_TRUE(b);
  EXPECT_EQ((*b)["source"], "rebuilt");
  // The reason for rebuilding is kept apart from the bundle's own issues, so the rebuilt bundle
  // can be valid while source_issues is not empty.
  EXPECT_EQ((*b)["source_issues"], Json::array({"bundle_unavailable"}));
  EXPECT_EQ((*b)["valid"], true);
  // The bundle is still unavailable on disk: exporting it returned the rebuilt content without
  // writing the file.
  EXPECT_EQ(order.service().validate_bundle_by_path(order.paths.saved_order_bundle_path).issues,
            std::vector<std::string>{"bundle_unavailable"});
}

// The edits also spoil the bundle's own hash, yet no mismatch is listed: shape issues end the
// validation before anything is compared with the files.
TEST(CalculatedOrderService, malformed_bundles_report_shape_issues_without_comparing) {
  WrittenOrder order;
  const Json good = read_json_file(order.paths.saved_order_bundle_path);
  struct Case {
    const char* name;
    // A plain function pointer, so the edits cannot capture anything and depend on the bundle
    // alone.
    void (*edit)(Json&);
    std::vector<std::string> issues;
  };
  const Case cases[] = {
      {"schema_as_text", [](Json& b) { b["schema_version"] = "1"; }, {"unsupported_bundle_schema_version"}},
      {"no_paths", [](Json& b) { b.erase("paths"); }, {"bundle_paths_missing", "bundle_calculated_order_path_missing"}},
      {"blank_order_path",
       [](Json& b) { b["paths"]["calculated_order"] = " "; },
       {"bundle_calculated_order_path_missing"}},
      {"wrong_types",
       [](Json& b) {
         b["company_name"] = 1;
         // A number written as text counts as missing, as does the text "true" for valid below.
         b["profile_version"] = "3";
         b["validation"] = Json::array();
         b["valid"] = "true";
         b["issues"] = nullptr;
       },
       {"bundle_company_name_missing", "bundle_profile_version_missing", "bundle_validation_missing",
        "bundle_valid_missing", "bundle_issues_missing"}},
      {"digests",
       [](Json& b) {
         // A digest that is not an object is reported as missing as a whole; the edits below keep
         // the object and are reported per field.
         b["artifacts"]["report"] = 1;
         // The number 1 is not accepted for a boolean.
         b["artifacts"]["pricing_snapshot"]["exists"] = 1;
         // A size has to be a whole number, so 1.5 is invalid.
         b["artifacts"]["pricing_snapshot"]["size_bytes"] = 1.5;
         b["artifacts"]["saved_order_bundle"].erase("sha256");
       },
       {"bundle_report_fingerprint_missing", "bundle_pricing_snapshot_fingerprint_exists_invalid",
        "bundle_pricing_snapshot_fingerprint_size_invalid", "bundle_saved_order_bundle_fingerprint_sha256_invalid"}},
  };
  const auto service = order.service();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each case, so the edits do not add up.
    Json b = good;
    c.edit(b);
    EXPECT_EQ(service.validate_bundle(b, order.paths.saved_order_bundle_path).issues, c.issues);
  }
  // Here the shape is right but the order file does not exist, so there is nothing to compare with
  // and this is the only issue, although the changed path would break other checks.
  Json gone = good;
  gone["paths"]["calculated_order"] = path_to_utf8(order.dir / "gone.json");
  EXPECT_EQ(service.validate_bundle(gone, order.paths.saved_order_bundle_path).issues,
            std::vector<std::string>{"calculated_order_unavailable"});
}

// Seven edits give eight issues: each edit has its own, and together they break the bundle's own
// hash, which is reported last.
TEST(CalculatedOrderService, comparison_names_every_changed_field) {
  WrittenOrder order;
  Json b = read_json_file(order.paths.saved_order_bundle_path);
  b["paths"]["report"] = "/elsewhere/report.pdf";
  b["valid"] = false;
  b["issues"] = Json::array({"x"});
  b["profile_version"] = 4;
  // A field that is gone from the nested summary is reported as a mismatch, not as a missing
  // field.
  b["calculated_order"].erase("total");
  b["pricing_snapshot"]["total"] = 1;
  b["artifacts"]["calculated_order"]["size_bytes"] = 1;
  EXPECT_EQ(order.service().validate_bundle(b, order.paths.saved_order_bundle_path).issues,
            (std::vector<std::string>{
                "bundle_report_path_mismatch", "bundle_validity_mismatch", "bundle_issues_mismatch",
                "bundle_profile_version_mismatch", "bundle_calculated_order_total_mismatch",
                "bundle_pricing_snapshot_total_mismatch", "bundle_calculated_order_fingerprint_mismatch",
                "bundle_saved_order_bundle_fingerprint_mismatch"}));
}

TEST(CalculatedOrderService, summaries_of_the_last_and_recent_orders) {
  WrittenOrder order;
  const auto service = order.service();
  const auto last = service.export_last_summary();
  ASSERT_TRUE(last);
  EXPECT_EQ((*last)["valid"], true);
  EXPECT_EQ((*last)["saved_order_bundle_path"], order.paths.saved_order_bundle_path);
  EXPECT_EQ((*last)["line_count"], 5);
  // A limit of 0 gives an empty list and does not mean "no limit".
  EXPECT_EQ(service.export_recent_summaries(0), Json::array());
  // Adds an order whose file does not exist, which becomes the newest entry and so comes first in
  // the list below.
  order.history->append(path_to_utf8(order.dir / "gone.json"));
  // true does not count as the number 1, since that would return a single entry.
  const Json recent = service.export_recent_summaries(true);
  ASSERT_EQ(recent.size(), 2u);
  // An unreadable order keeps its place in the summaries, with schema version 0 and the reason.
  EXPECT_EQ(recent[0]["schema_version"], 0);
  EXPECT_EQ(recent[0]["issues"], Json::array({"snapshot_unavailable"}));
  EXPECT_EQ(recent[1]["total"], 2750);
  EXPECT_EQ(service.export_recent_summaries("2").size(), 2u);  // a non-number reads as 5
  EXPECT_EQ(service.export_recent_summaries(1).size(), 1u);
  // Snapshots and bundles leave the unreadable order out, so one remains of the two history
  // entries.
  EXPECT_EQ(service.load_recent_snapshots().size(), 1u);
  EXPECT_EQ(service.export_recent_bundles().size(), 1u);
}

TEST(CalculatedOrderService, validations_by_path_and_of_the_last_order) {
  WrittenOrder order;
  const auto service = order.service();
  EXPECT_TRUE(service.validate_last_snapshot().ok);
  EXPECT_EQ(service.export_last_validation(), Json::parse(R"({"valid": true, "issues": []})"));
  EXPECT_EQ(service.export_validation_by_path(path_to_utf8(order.dir / "none.json")),
            Json::parse(R"({"valid": false, "issues": ["snapshot_unavailable"]})"));
  auto snapshot = *service.load_last_snapshot();
  // Changed in memory only, so the values 1 and 1 meet 2750 and 5 in the files.
  snapshot.total = 1;
  snapshot.line_count = 1;
  EXPECT_EQ(service.validate_snapshot_consistency(snapshot).issues,
            (std::vector<std::string>{"pricing_snapshot_total_mismatch", "pricing_snapshot_line_count_mismatch"}));
  // The snapshot still has its wrong total and line count, but without a pricing snapshot to
  // compare them with only the missing file is reported.
  EXPECT_EQ(service.export_consistency_by_path(path_to_utf8(order.dir / "none.json"), snapshot),
            Json::parse(R"({"valid": false, "issues": ["pricing_snapshot_unavailable"]})"));
  // A store over a file that was not written stands for a program without a last order: exports
  // return nothing, while the validation names the reason.
  const CalculatedOrderService empty(std::make_shared<persistence::CalculatedOrderStore>(order.dir / "no.json"));
  EXPECT_FALSE(empty.export_last_summary());
  EXPECT_FALSE(empty.export_last_bundle());
  EXPECT_FALSE(empty.write_last_bundle(path_to_utf8(order.dir / "b.json")));
  EXPECT_EQ(empty.validate_last_snapshot_consistency().issues, std::vector<std::string>{"snapshot_unavailable"});
}

// A bundle records its own path and digest, so writing it elsewhere has to renew both; a plain
// copy would fail like the moved bundle above.
TEST(CalculatedOrderService, bundle_written_to_another_file_is_valid_there) {
  WrittenOrder order;
  const auto target = order.dir / "export" / "bundle.json";
  const auto written = order.service().write_last_bundle(path_to_utf8(target));
  ASSERT_TRUE(written);
  EXPECT_TRUE(order.service().validate_bundle_by_path(path_to_utf8(*written)).ok);
  // A blank target gives an empty result, whereas a target that is one of the order's own files
  // throws.
  EXPECT_FALSE(order.service().write_bundle_by_path(order.paths.calculated_order_path, "  "));
  // Kept to show at the end that the refused writes left the order file unchanged.
  const std::string before = testing::read_text(path_from_utf8(order.paths.calculated_order_path));
  for (const std::string& record :
       {order.paths.calculated_order_path, order.paths.pricing_snapshot_path, order.report()}) {
    SCOPED_TRACE(record);
    EXPECT_THROW(order.service().write_bundle_by_path(order.paths.calculated_order_path, record),
                 std::invalid_argument);
  }
  // The extra "." gives a different text for the same file, so comparing the paths as plain
  // strings would let this write through.
  const std::string dotted = path_to_utf8(order.out / "." / "calculated_order.json");
  EXPECT_THROW(order.service().write_bundle_by_path(order.paths.calculated_order_path, dotted), std::invalid_argument);
  EXPECT_EQ(testing::read_text(path_from_utf8(order.paths.calculated_order_path)), before);
  // An order that cannot be read gives an empty result and no exception.
  EXPECT_FALSE(order.service().write_bundle_by_path(path_to_utf8(order.dir / "none.json"), path_to_utf8(target)));
}

// Keys are inserted out of order and come out as B, a, b, я, since capital letters have lower code
// points than small ones.
TEST(CanonicalJson, sorts_keys_by_code_point_and_escapes_only_what_it_must) {
  Json j = Json::object();
  j["я"] = 1;
  j["b"] = Json::array({true, nullptr, -3});
  j["B"] = "q\"\\\n\r\t\b\f\x01\x1f/é€😀\x7f";
  // The nested object is sorted as well, so y comes before z, while the array above keeps its
  // order.
  j["a"] = Json::object({{"z", 0}, {"y", ""}});
  EXPECT_EQ(canonical_json_text(j),
            "{\"B\":\"q\\\"\\\\\\n\\r\\t\\b\\f\\u0001\\u001f/é€😀\x7f\",\"a\":{\"y\":\"\",\"z\":0},"
            "\"b\":[true,null,-3],\"я\":1}");
}

}  // namespace
}  // namespace pixmerel::application
