/*
 * These tests check the JSON support report that DiagnosticsService builds from the settings,
 * audit, order, history, artifact and update stores. Sandbox gives each test its own folder with
 * stores rooted there; write_order fills them through the real order export, and payload builds a
 * report from whatever they hold at that moment. A test therefore sets up or damages files first
 * and asks for a payload afterwards, sometimes several times to compare states. The cases cover
 * empty stores, recorded orders, lost files, masking of audit details and writing the report to
 * disk.
 */
#include "application/services/diagnostics_service.h"

#include <gtest/gtest.h>

#include "application/services/order_artifact_service.h"
#include "common/json_file.h"
#include "support/order_records_fixtures.h"
#include "support/temp_dir.h"

namespace pixmerel::diagnostics {
namespace {

namespace fs = std::filesystem;
using pixmerel::testing::TempDir;

// A configuration folder of its own, with every store the export reads.
struct Sandbox {
  // Members are initialised in declaration order, and config is computed from dir, so dir has to
  // stay first.
  TempDir dir;
  fs::path config = dir / "config";
  DiagnosticsDependencies deps;

  // The stores are shared pointers kept in deps, so write_order and the services made by payload
  // work on the same objects and files.
  Sandbox() {
    deps.config_store = std::make_shared<updates::CommercialConfigStore>(config / "commercial_settings.json");
    deps.audit_store = std::make_shared<audit::AuditEventStore>(config / "audit_events.jsonl");
    deps.calculated_order_store =
        std::make_shared<persistence::CalculatedOrderStore>(config / "last_calculated_order.json");
    deps.history_store =
        std::make_shared<persistence::CalculatedOrderHistoryStore>(config / "calculated_order_history.json");
    deps.report_artifact_store =
        std::make_shared<persistence::ReportArtifactStore>(config / "last_report_artifacts.txt");
    // The update service gets a fixed version and channel, and its three record files do not exist
    // yet, so a new sandbox reports no update history.
    deps.update_view_service = std::make_shared<updates::UpdateViewService>(
        std::make_shared<updates::UpdateService>(),
        std::make_shared<updates::UpdateResultStore>(config / "last_update_result.txt", dir / "none.txt"),
        std::make_shared<updates::UpdateHealthStore>(config / "last_update_health.txt"), "2026.04.17", "stable");
  }

  // Writes report.pdf and the three records for one order, as a sort run does.
  application::OrderArtifactPaths write_order(const std::string& name) {
    const fs::path out = dir / name;
    // The name goes into the text so that each order's report has different content. The report is
    // written before the export, which records facts about that file in the bundle.
    pixmerel::testing::write_text(out / "report.pdf", "%PDF-1.4 " + name + "\n");
    // Prices come from the callback, which returns the example snapshot. The three order stores
    // are the ones in deps, so the export also feeds the last-order and history records.
    application::OrderArtifactService artifacts(
        [] { return std::optional<ProductPriceSnapshot>(pixmerel::testing::example_price_snapshot()); }, nullptr,
        nullptr, deps.calculated_order_store, deps.history_store, deps.report_artifact_store);
    PipelineResult pipeline;
    pipeline.summary = pixmerel::testing::example_summary();
    const std::string report = path_to_utf8(out / "report.pdf");
    auto paths = artifacts.export_order_artifacts(path_to_utf8(out), pixmerel::testing::example_settings(), pipeline,
                                                  pixmerel::testing::example_items(), report);
    // Export alone does not finish the run: this call records the report and its artifact paths,
    // which the last_report_artifacts section later reads.
    artifacts.record_artifacts(report, paths);
    return paths;
  }

  // A new service is built on each call, so a payload reflects the files as they are now. Empty
  // arguments mean that no explicit snapshot paths are given, in which case the recorded order's
  // paths are used if there are any.
  Json payload(std::string pricing = {}, std::string calculated = {}) const {
    return DiagnosticsService(deps, std::move(pricing), std::move(calculated)).build_payload();
  }
};

TEST(DiagnosticsService, no_order_ever_calculated_gives_absent_markers) {
  Sandbox s;
  const Json p = s.payload();
  std::vector<std::string> keys;
  // Keys are collected by iteration because their order in the report is part of what is checked,
  // not just their presence.
  for (auto it = p.begin(); it != p.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"schema_version", "generated_at", "runtime", "commercial_config",
                                            "security", "updates", "last_report_artifacts", "last_calculated_order",
                                            "last_calculated_order_bundle", "recent_calculated_orders",
                                            "recent_calculated_order_bundles", "order_pricing_snapshot",
                                            "calculated_order"}));
  EXPECT_EQ(p["schema_version"], 1);
  const std::string generated = p["generated_at"];
  // 32 characters are 26 for date and time with six decimals plus 6 for the offset, which is why
  // the offset is read from position 26.
  EXPECT_EQ(generated.size(), 32u);
  EXPECT_EQ(generated.substr(26), "+00:00");
  EXPECT_EQ(p["runtime"].size(), 3u);
  EXPECT_TRUE(p["runtime"].contains("platform"));
  EXPECT_TRUE(p["runtime"]["frozen"].is_boolean());
  EXPECT_EQ(p["commercial_config"],
            (Json{{"backend_enabled", false}, {"api_base_url_configured", false}, {"request_timeout_seconds", 15}}));
  EXPECT_EQ(p["security"]["signals"], (Json{{"rollback_available", false}, {"startup_confirmed", false}}));
  EXPECT_EQ(p["updates"]["last_result_status"], "none");
  EXPECT_EQ(p["updates"]["last_result_label"], "История обновления отсутствует");
  EXPECT_EQ(p["last_report_artifacts"], (Json{{"present", false}}));
  EXPECT_EQ(p["last_calculated_order"], (Json{{"present", false}}));
  EXPECT_EQ(p["last_calculated_order_bundle"], (Json{{"present", false}}));
  // The comparison goes through dump(), so key order and exact text count as well as the values.
  const Json empty_recent = Json{{"count", 0}, {"items", Json::array()}, {"present", false}};
  EXPECT_EQ(p["recent_calculated_orders"].dump(), empty_recent.dump());
  EXPECT_EQ(p["recent_calculated_order_bundles"].dump(), empty_recent.dump());
  // Here "configured" says whether a path is known at all and "present" whether the snapshot was
  // read; with no order recorded, both are false.
  EXPECT_EQ(p["order_pricing_snapshot"].dump(), R"({"configured":false,"present":false})");
  EXPECT_EQ(p["calculated_order"].dump(), R"({"configured":false,"present":false})");
}

TEST(DiagnosticsService, reports_health_of_recorded_orders) {
  Sandbox s;
  application::OrderArtifactPaths last;
  // Seven orders exceed the five that the recent lists show, so count and items can be told apart
  // below. After the loop, last holds the paths of the seventh.
  for (int i = 1; i <= 7; ++i) last = s.write_order("Заказ " + std::to_string(i));
  const Json p = s.payload();

  const Json& artifacts = p["last_report_artifacts"];
  EXPECT_EQ(artifacts["present"], true);
  EXPECT_EQ(artifacts["report_exists"], true);
  EXPECT_EQ(artifacts["saved_order_bundle_valid"], true) << artifacts.dump(2);
  EXPECT_EQ(artifacts["saved_order_bundle_issues"], Json::array());

  const Json& order = p["last_calculated_order"];
  EXPECT_EQ(order["present"], true);
  EXPECT_EQ(order["valid"], true) << order.dump(2);
  EXPECT_EQ(order["total"], 2750);
  EXPECT_EQ(order["calculated_order_path"], last.calculated_order_path);
  EXPECT_EQ(order["calculated_order_exists"], true);

  const Json& bundle = p["last_calculated_order_bundle"];
  EXPECT_EQ(bundle["present"], true);
  EXPECT_EQ(bundle["source"], "file");
  EXPECT_EQ(bundle["artifacts"]["report"]["sha256_present"], true);
  EXPECT_EQ(bundle["calculated_order"]["total"], 2750);

  // The count covers all seven recorded orders, while the items array stops at five.
  EXPECT_EQ(p["recent_calculated_orders"]["count"], 7);
  EXPECT_EQ(p["recent_calculated_orders"]["items"].size(), 5u);
  EXPECT_EQ(p["recent_calculated_order_bundles"]["count"], 7);
  EXPECT_EQ(p["recent_calculated_order_bundles"]["items"].size(), 5u);

  // No explicit paths were passed to payload, so these two sections show the fallback to the
  // recorded order.
  const Json& pricing = p["order_pricing_snapshot"];
  EXPECT_EQ(pricing["configured"], true);
  EXPECT_EQ(pricing["valid"], true) << pricing.dump(2);
  EXPECT_EQ(pricing["total"], 2750);
  const Json& calculated = p["calculated_order"];
  EXPECT_EQ(calculated["present"], true);
  EXPECT_EQ(calculated["schema_version"], 1);
  EXPECT_EQ(calculated["valid"], true);
}

TEST(DiagnosticsService, missing_files_give_unreadable_and_unavailable_markers) {
  Sandbox s;
  const auto paths = s.write_order("Заказ");
  // The file is removed after it was recorded, so the stores still point to it. The path is
  // configured but unreadable, and the two sections name the problem with different codes.
  fs::remove(path_from_utf8(paths.calculated_order_path));
  const Json p = s.payload();
  EXPECT_EQ(p["calculated_order"].dump(),
            R"({"configured":true,"present":false,"valid":false,"issues":["snapshot_unreadable"]})");
  EXPECT_EQ(p["last_calculated_order"]["issues"], Json::array({"snapshot_unavailable"}));

  // A report record without a saved bundle.
  s.deps.report_artifact_store->record(paths.calculated_order_path + ".pdf", paths.pricing_snapshot_path);
  const Json q = s.payload();
  EXPECT_EQ(q["last_report_artifacts"]["saved_order_bundle_valid"], false);
  EXPECT_EQ(q["last_report_artifacts"]["saved_order_bundle_issues"], Json::array({"saved_order_bundle_unavailable"}));

  // An explicit calculated-order path that cannot be read marks the pricing snapshot.
  const Json r = s.payload("", path_to_utf8(s.dir / "gone.json"));
  EXPECT_EQ(r["order_pricing_snapshot"]["issues"], Json::array({"calculated_order_reference_unreadable"}));
  EXPECT_EQ(r["order_pricing_snapshot"]["valid"], false);
}

TEST(DiagnosticsService, audit_details_are_masked_and_shortened) {
  Sandbox s;
  s.deps.audit_store->append(
      "operation_access", "minimum_version_blocked",
      Json{{"feature", "Сортировка"}, {"profile_id", "0123456789"}, {"note", std::string(300, 'n')}});
  // A hand-written line with a secret the log itself would have masked.
  std::string log = pixmerel::testing::read_text(s.deps.audit_store->path());
  log += R"({"event_type": "x", "status": "y", "created_at_utc": "t", "details": {"refresh_token": "abc"}})"
         "\n";
  pixmerel::testing::write_text(s.deps.audit_store->path(), log);
  s.deps.update_view_service = std::make_shared<updates::UpdateViewService>(
      std::make_shared<updates::UpdateService>(),
      std::make_shared<updates::UpdateResultStore>(s.config / "last_update_result.txt", s.dir / "none.txt"),
      std::make_shared<updates::UpdateHealthStore>(s.config / "last_update_health.txt"), "2026.04.17", "stable");
  pixmerel::testing::write_text(s.config / "last_update_result.txt",
                                "status=failed\nstage=copy\nrollback_script=/x/rollback_update.cmd\n");

  const Json p = s.payload();
  const Json& events = p["security"]["recent_events"];
  ASSERT_EQ(events.size(), 2u);
  // The ten characters "0123456789" keep their first three and last three, with three asterisks
  // between.
  EXPECT_EQ(events[0]["details"]["profile_id"], "012***789");
  EXPECT_EQ(events[0]["details"]["feature"], "Сортировка");
  // The note of 300 characters is cut to 160 in total: 157 characters and three dots.
  EXPECT_EQ(events[0]["details"]["note"], std::string(157, 'n') + "...");
  EXPECT_EQ(events[1]["details"]["refresh_token"], "***");
  // The script's path stays out of the report; it only turns the two availability flags to true.
  EXPECT_EQ(p["security"]["signals"]["rollback_available"], true);
  EXPECT_EQ(p["updates"]["last_result_rollback_available"], true);
  EXPECT_EQ(p["updates"]["last_result_label"], "Последняя установка завершилась ошибкой на этапе copy");
  EXPECT_FALSE(p["updates"].contains("last_result_rollback_script"));
}

TEST(DiagnosticsService, export_writes_the_file_or_requires_a_path) {
  Sandbox s;
  const DiagnosticsService service(s.deps);
  // The try block lets the test check the message as well as the exception type; FAIL catches the
  // case where nothing is thrown.
  try {
    service.export_to("  ");
    FAIL() << "a blank path was accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "path_required");
  }
  // The folder "out" has not been created, so the export has to make it.
  const DiagnosticsExportResult r = service.export_to(s.dir / "out" / "pixmerel_diagnostics.json");
  const std::string text = pixmerel::testing::read_text(r.path);
  // Only the start of the text is compared, since the value of generated_at changes on each run.
  // It fixes the four-space indent and the order of the first two keys.
  EXPECT_EQ(text.rfind("{\n    \"schema_version\": 1,\n    \"generated_at\": ", 0), 0u);
  EXPECT_EQ(read_json_file(r.path), r.payload);
}

}  // namespace
}  // namespace pixmerel::diagnostics
