/*
 * Runs the order export in a temporary folder and checks both the files it leaves and what the
 * stores remember. ArtifactFixture holds the folder, a small report and the three stores; its
 * run() exports first and then records the returned paths. Later tests call
 * price_snapshot_from_settings directly, where the provider supplies the identity and the settings
 * supply the products. Expected provider failures lead to the default identity, while a plain
 * logic error passes through.
 */
#include "application/services/order_artifact_service.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include "application/services/calculated_order_service.h"
#include "common/json_file.h"
#include "infrastructure/config/profile_loader.h"
#include "infrastructure/runtime/storage.h"
#include "support/order_records_fixtures.h"
#include "support/temp_dir.h"
#include "support/unprivileged.h"

namespace pixmerel::application {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

// Members are initialised in declaration order, so dir must stay first: the other paths are built
// from it. The stores live in config, apart from out, so a test can block one and still write the
// other.
struct ArtifactFixture {
  TempDir dir;
  fs::path out = dir / "out";
  std::shared_ptr<persistence::CalculatedOrderStore> store =
      std::make_shared<persistence::CalculatedOrderStore>(dir / "config" / "last_calculated_order.json");
  std::shared_ptr<persistence::CalculatedOrderHistoryStore> history =
      std::make_shared<persistence::CalculatedOrderHistoryStore>(dir / "config" / "calculated_order_history.json");
  std::shared_ptr<persistence::ReportArtifactStore> report_store =
      std::make_shared<persistence::ReportArtifactStore>(dir / "config" / "last_report_artifacts.txt");

  // The service is only handed the path of a report, so a few bytes have to exist there before the
  // export runs.
  ArtifactFixture() { testing::write_text(out / "report.pdf", "%PDF report"); }

  // Each call builds a new service around the same three stores, so what one run recorded is
  // visible to the next.
  OrderArtifactService service(ProfileIdentityProvider identity = [] {
    return std::optional<ProductPriceSnapshot>(testing::example_price_snapshot());
  }) const {
    return OrderArtifactService(std::move(identity), nullptr, nullptr, store, history, report_store);
  }
  std::string report() const { return path_to_utf8(out / "report.pdf"); }
  // The order matters: record_artifacts takes the paths that the export returned. After a failed
  // export these are empty, which is how the report comes to be stored alone. Without with_summary
  // the pipeline's summary stays unset.
  OrderArtifactPaths run(OrderArtifactService s, bool with_summary = true) const {
    PipelineResult pipeline;
    if (with_summary) pipeline.summary = testing::example_summary();
    const auto paths = s.export_order_artifacts(path_to_utf8(out), testing::example_settings(), pipeline,
                                                testing::example_items(), report());
    s.record_artifacts(report(), paths);
    return paths;
  }
  // Only regular files count, so a folder placed under one of these names to block writing is not
  // taken for a leftover record.
  bool any_json_left() const {
    for (const char* name : {PRICING_SNAPSHOT_FILE_NAME, CALCULATED_ORDER_FILE_NAME, SAVED_ORDER_BUNDLE_FILE_NAME}) {
      if (fs::is_regular_file(out / name)) return true;
    }
    return false;
  }
};

TEST(OrderArtifactService, writes_three_records_beside_the_report_and_remembers_them) {
  ArtifactFixture f;
  const auto paths = f.run(f.service());
  EXPECT_EQ(paths.pricing_snapshot_path, path_to_utf8(f.out / "order_pricing_snapshot.json"));
  EXPECT_EQ(paths.calculated_order_path, path_to_utf8(f.out / "calculated_order.json"));
  EXPECT_EQ(paths.saved_order_bundle_path, path_to_utf8(f.out / "saved_order_bundle.json"));
  const auto last = f.store->load();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->report_path, f.report());
  EXPECT_EQ(last->saved_order_bundle_path, paths.saved_order_bundle_path);
  const auto artifacts = f.report_store->load();
  ASSERT_TRUE(artifacts);
  EXPECT_EQ(artifacts->calculated_order_path, paths.calculated_order_path);
  const CalculatedOrderService bundles(f.store, nullptr, nullptr, f.history);
  EXPECT_TRUE(bundles.validate_bundle_by_path(paths.saved_order_bundle_path).ok);
  EXPECT_EQ(bundles.export_last_validation(), Json::parse(R"({"valid": true, "issues": []})"));
  const Json pricing = read_json_file(paths.pricing_snapshot_path);
  EXPECT_EQ(pricing["company_name"], "Фотостудия «Радуга»");
  EXPECT_EQ(pricing["catalog_items"].size(), 2u);
}

TEST(OrderArtifactService, a_second_run_replaces_the_files_and_keeps_one_history_entry) {
  ArtifactFixture f;
  // An unrelated older entry comes first. The two runs that follow share one output path, so the
  // history must end with two entries, not three, the newest in front.
  f.history->append("/older/calculated_order.json");
  f.run(f.service());
  // This run has no summary in its pipeline, yet it must still export: an empty returned path
  // would not match the first history entry below.
  const auto paths = f.run(f.service(), /*with_summary=*/false);
  const auto entries = f.history->load();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].calculated_order_path, paths.calculated_order_path);
  EXPECT_EQ(entries[1].calculated_order_path, "/older/calculated_order.json");
  EXPECT_TRUE(CalculatedOrderService(f.store, nullptr, nullptr, f.history)
                  .validate_bundle_by_path(paths.saved_order_bundle_path)
                  .ok);
}

TEST(OrderArtifactService, failed_json_write_leaves_no_record_and_stores_the_report_alone) {
  ArtifactFixture f;
  // The bundle cannot be written over a folder of the same name, after the two
  // snapshots were already written.
  fs::create_directories(f.out / SAVED_ORDER_BUNDLE_FILE_NAME / "keep");
  const auto paths = f.run(f.service());
  EXPECT_EQ(paths.pricing_snapshot_path, "");
  EXPECT_EQ(paths.calculated_order_path, "");
  EXPECT_EQ(paths.saved_order_bundle_path, "");
  EXPECT_FALSE(f.any_json_left());
  std::vector<std::string> left;
  // Listing the whole folder also catches leftovers under other names, such as temporary files.
  // Directory order is unspecified, hence the sort before comparing.
  for (const auto& e : fs::directory_iterator(f.out)) left.push_back(path_to_utf8(e.path().filename()));
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"report.pdf", SAVED_ORDER_BUNDLE_FILE_NAME}));
  EXPECT_FALSE(f.store->load());
  EXPECT_TRUE(f.history->load().empty());
  const auto artifacts = f.report_store->load();
  ASSERT_TRUE(artifacts);
  EXPECT_EQ(artifacts->report_path, f.report());
  EXPECT_EQ(artifacts->calculated_order_path, "");
}

TEST(OrderArtifactService, read_only_output_folder_leaves_no_json_file) {
  ArtifactFixture f;
  fs::permissions(f.out, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  // The records folder stays writable for whoever runs the check (root drops to an
  // ordinary user, for whom the read-only output folder really is read-only).
  fs::create_directories(f.dir / "config");
  // The callback may run as a user who owns none of these folders. It needs read and execute on
  // the parent to reach config and out, and write access in config to store the report path.
  fs::permissions(f.dir.path(), fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
  fs::permissions(f.dir / "config", fs::perms::all, fs::perm_options::add);
  const int result = testing::run_unprivileged([&] {
    const auto paths = f.run(f.service());
    if (!paths.calculated_order_path.empty()) return 1;
    if (f.any_json_left()) return 2;
    const auto stored = f.report_store->load();
    return stored && stored->report_path == f.report() ? 0 : 3;
  });
  EXPECT_EQ(result, 0) << "1: a record path was returned, 2: a JSON file was left, 3: the report was not recorded";
}

TEST(OrderArtifactService, unreadable_profile_gives_the_default_identity) {
  struct Case {
    const char* name;
    ProfileIdentityProvider identity;
  };
  // The providers fail in different ways: no value, an I/O error, a parse error, invalid data and
  // an empty provider. Each must end in the same default identity, with both products still taken
  // from the settings.
  const Case cases[] = {
      {"none", [] { return std::optional<ProductPriceSnapshot>(); }},
      {"filesystem",
       []() -> std::optional<ProductPriceSnapshot> {
         throw fs::filesystem_error("read", std::make_error_code(std::errc::io_error));
       }},
      {"decoding",
       []() -> std::optional<ProductPriceSnapshot> {
         // The unterminated object makes parse throw, so the return after it is not reached.
         const Json broken = Json::parse("{");
         return ProductPriceSnapshot{broken.dump(), "", "", 1, {}, 0};
       }},
      {"data", []() -> std::optional<ProductPriceSnapshot> { throw std::invalid_argument("row 1: label_required"); }},
      {"no_provider", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto s = price_snapshot_from_settings(testing::example_settings(), c.identity);
    EXPECT_EQ(s.profile_id, "default");
    EXPECT_EQ(s.bundle_id, "default_bundle");
    EXPECT_EQ(s.company_name, "default");
    EXPECT_EQ(s.profile_version, 1);
    EXPECT_EQ(s.items.size(), 2u);
  }
  ArtifactFixture f;
  // std::invalid_argument derives from std::logic_error and is absorbed in the data case above. A
  // plain std::logic_error must still escape, so a handler widened to the base class would fail
  // here.
  EXPECT_THROW(f.run(f.service([]() -> std::optional<ProductPriceSnapshot> { throw std::logic_error("bug"); })),
               std::logic_error);
}

TEST(OrderArtifactService, identity_comes_from_the_profile_files_and_falls_back_when_damaged) {
  TempDir dir;
  // The overrides have to be set before profile_dir() is called, because they decide where the
  // profile folder lies.
  storage::set_overrides({dir / "data", dir / "install", false});
  const fs::path folder = profiles::profile_dir("studio");
  testing::write_text(folder / "company_profile.json", R"({"company_profile_id": "c", "company_name": "Радуга"})");
  testing::write_text(folder / "profile_bundle.json", R"({"bundle_id": "studio_main"})");
  testing::write_text(folder / "product_profile.json", R"({"version": 4, "products": []})");
  const auto identity = price_snapshot_from_settings(testing::example_settings(), profile_identity_provider("studio"));
  EXPECT_EQ(identity.profile_id, "studio");
  EXPECT_EQ(identity.bundle_id, "studio_main");
  EXPECT_EQ(identity.company_name, "Радуга");
  EXPECT_EQ(identity.profile_version, 4);
  // The first text is not JSON; the second parses but uses the code "a" twice. Both discard the
  // whole identity, although the company and bundle files are still intact, so studio and default
  // values are not mixed.
  const char* damaged_products[] = {
      "{ broken",
      R"({"version": 2, "products": [{"product_code": "a", "label": "A", "kind": "print"},
                                     {"product_code": "a", "label": "B", "kind": "print"}]})",
  };
  for (const char* content : damaged_products) {
    SCOPED_TRACE(content);
    testing::write_text(folder / "product_profile.json", content);
    const auto damaged = price_snapshot_from_settings(testing::example_settings(), profile_identity_provider("studio"));
    EXPECT_EQ(damaged.profile_id, "default");
    EXPECT_EQ(damaged.bundle_id, "default_bundle");
    EXPECT_EQ(damaged.company_name, "default");
    EXPECT_EQ(damaged.profile_version, 1);
    EXPECT_EQ(damaged.items.size(), 2u);
  }
  // The overrides outlive the test body, so they are cleared before later tests resolve paths
  // inside a folder that dir has removed.
  storage::set_overrides({});
}

TEST(OrderArtifactService, catalogue_is_the_products_the_order_was_priced_with) {
  AppSettings settings;
  // "  a   b " becomes "a b", the tab in the label becomes a space, and the price -5 is raised to
  // 0. The active total is therefore 0 + 70 = 70.
  settings.products = {{"  a   b ", " Фото\t10x15 ", "f", -5, "print"}, {"c", "C", "c", 70, "digital"}};
  auto identity = testing::example_price_snapshot();
  // The provider's extra item must not reach the result: version 3 comes from the provider, but
  // the items come from the settings.
  identity.items.push_back({"extra", "Extra", "print", 1, false});
  const auto s = price_snapshot_from_settings(settings, [&] { return std::optional(identity); });
  EXPECT_EQ(s.profile_version, 3);
  EXPECT_EQ(s.items, (std::vector<ProductPriceSnapshotItem>{{"a b", "Фото 10x15", "print", 0, true},
                                                            {"c", "C", "digital", 70, true}}));
  EXPECT_EQ(s.active_total_price, 70);
}

}  // namespace
}  // namespace pixmerel::application
