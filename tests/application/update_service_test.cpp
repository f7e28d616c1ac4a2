/*
 * Covers the path from version comparison through the cached update check to its two users, the
 * gate that may refuse an operation and the view that words the result for the user. Both go
 * through a shared UpdateService, so what one of them fetches decides what the other sees. Results
 * are cached per version and channel, failed ones included, and only a forced check replaces an
 * entry. Most cases use an in-memory gateway whose fetch counter shows whether the cache answered.
 * The update history is read separately, from small text files.
 */
#include "application/services/update_service.h"

#include <gtest/gtest.h>

#include "application/services/update_view_service.h"
#include "application/services/version_gate.h"
#include "support/temp_dir.h"
#include "support/update_test_server.h"

namespace pixmerel::updates {
namespace {

using pixmerel::testing::LocalHttpServer;
using pixmerel::testing::TempDir;
using pixmerel::testing::write_text;

// A gateway that answers from memory and counts its fetches.
class FakeGateway : public UpdateGateway {
 public:
  // Left empty, it stands for a failed fetch. A case can set it later to let the next fetch
  // succeed.
  std::optional<UpdateManifestData> manifest;
  // Mutable because fetch_latest is const in the interface but has to count its calls.
  mutable int fetches = 0;
  mutable std::string last_channel;
  std::optional<UpdateManifestData> fetch_latest(const std::string& channel) const override {
    ++fetches;
    last_channel = channel;
    return manifest;
  }
};

// Builds a complete manifest, so a check can succeed. Its channel is "stable" whatever channel was
// asked for, and an empty min_supported means that no minimum applies.
UpdateManifestData manifest(const std::string& version, const std::string& min_supported = {}) {
  UpdateManifestData m;
  m.version = version;
  m.channel = "stable";
  m.archive_url = "https://downloads.example.com/release-" + version + ".zip";
  m.archive_sha256 = "ab";
  m.archive_size_bytes = 10;
  m.notes_url = "https://example.com/notes";
  m.min_supported_version = min_supported;
  return m;
}

TEST(VersionComparison, compares_parts_as_numbers) {
  struct Case {
    std::string a;
    std::string b;
    int expected;
  };
  // Parts compare as numbers, so 1.10 is above 1.9, and missing parts count as zero, so an empty
  // text equals 0. Within a pre-release, numbers also compare by value (beta.2 before beta.11) and
  // come before words (alpha.1 before alpha.beta). Build data after a plus sign is ignored. The
  // long row of nines does not fit a 64-bit integer, so parts cannot simply be converted to one.
  const Case cases[] = {
      {"2026.04.17", "2026.4.17", 0},
      {"1.10", "1.9", 1},
      // A pre-release orders below its release, above the one before.
      {"2.0-rc1", "2.0", -1},
      {"2026.04.17-rc1", "2026.04.17", -1},
      {"2026.04.17-rc1", "2026.04.16", 1},
      {"1.0-alpha", "1.0-alpha.1", -1},
      {"1.0-alpha.1", "1.0-alpha.beta", -1},
      {"1.0-beta.2", "1.0-beta.11", -1},
      {"1.0-rc.1", "1.0-beta", 1},
      {"1.0+build.7", "1.0", 0},
      {"2026-04-17", "2026.04.17", 0},
      {"v3", "3", 0},
      {"", "0", 0},
      {"  ", "0.0.0", 0},
      {"2026.04.17", "2026.05.01", -1},
      {"1_2", "1.2", 0},
      {"1..2", "1.2", 0},
      {"99999999999999999999999.1", "99999999999999999999999.2", -1},
      {"1.0.0.1", "1", 1},
      {"beta", "0", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compare_versions(c.a, c.b), c.expected) << c.a << " vs " << c.b;
    // Swapping the sides must flip the sign, which catches a rule applied to one side only.
    EXPECT_EQ(compare_versions(c.b, c.a), -c.expected) << c.b << " vs " << c.a;
  }
}

// The fetch counter is the real measure here: it goes up for the first check, for the forced one
// and for a new channel, and stays put otherwise.
TEST(UpdateService, caches_per_version_and_channel_until_forced) {
  auto gateway = std::make_shared<FakeGateway>();
  UpdateService service(gateway);
  // Reading the cache does not fetch. With no entry it returns an unchecked result.
  EXPECT_FALSE(service.current_cached_result("2026.04.17").checked);
  EXPECT_EQ(gateway->fetches, 0);

  // The version is trimmed before use, so the later call without spaces finds the same entry.
  const UpdateCheckResult failed = service.check_for_updates(" 2026.04.17 ", "stable");
  EXPECT_FALSE(failed.checked);
  EXPECT_EQ(failed.current_version, "2026.04.17");
  EXPECT_EQ(failed.channel, "stable");
  gateway->manifest = manifest("2026.05.01");
  // A failed check is cached too: only a forced check asks again.
  EXPECT_FALSE(service.check_for_updates("2026.04.17", "stable").checked);
  EXPECT_EQ(gateway->fetches, 1);

  // The third argument forces a new fetch, and its result replaces the cached failure.
  const UpdateCheckResult forced = service.check_for_updates("2026.04.17", "stable", true);
  EXPECT_TRUE(forced.checked);
  EXPECT_TRUE(forced.update_available);
  EXPECT_EQ(forced.latest_version, "2026.05.01");
  EXPECT_EQ(forced.archive_size_bytes, 10);
  EXPECT_EQ(gateway->fetches, 2);
  EXPECT_TRUE(service.current_cached_result("2026.04.17", "stable").checked);
  // Channels have separate entries, so a successful stable check says nothing about beta.
  EXPECT_FALSE(service.current_cached_result("2026.04.17", "beta").checked);

  service.check_for_updates("2026.04.17", "nightly");  // normalised to stable: cached
  EXPECT_EQ(gateway->fetches, 2);
  service.check_for_updates("2026.04.17", "beta");
  EXPECT_EQ(gateway->fetches, 3);
  EXPECT_EQ(gateway->last_channel, "beta");
}

// 2026.4.17 and 2026.04.17 are equal as numbers, so a plain text comparison would wrongly offer an
// update here.
TEST(UpdateService, same_or_older_release_is_no_update) {
  auto gateway = std::make_shared<FakeGateway>();
  gateway->manifest = manifest("2026.4.17");
  UpdateService service(gateway);
  const UpdateCheckResult r = service.check_for_updates("2026.04.17");
  EXPECT_TRUE(r.checked);
  EXPECT_FALSE(r.update_available);
  EXPECT_FALSE(r.minimum_version_blocked);
}

// The gate compares the running version with the manifest's minimum, not with its newest version.
// A newer release alone does not block, as the second and third cases show.
TEST(VersionGate, blocks_below_minimum_and_records_the_refusal) {
  TempDir tmp;
  auto audit_store = std::make_shared<audit::AuditEventStore>(tmp / "audit_events.jsonl");
  struct Case {
    std::string min_supported;
    bool allowed;
  };
  // The running version is 2026.04.17: below the first minimum, equal to the second, which is
  // enough, and free of any minimum in the third.
  const Case cases[] = {{"2026.05.01", false}, {"2026.04.17", true}, {"", true}};
  for (const Case& c : cases) {
    auto gateway = std::make_shared<FakeGateway>();
    gateway->manifest = manifest("2026.05.01", c.min_supported);
    // Each case gets a fresh service and so an empty cache, but all of them share one audit store.
    VersionGate gate(std::make_shared<UpdateService>(gateway), "2026.04.17", "stable", audit_store);
    const VersionGateDecision d = gate.check("Сортировка");
    EXPECT_EQ(d.allowed, c.allowed) << c.min_supported;
    if (!c.allowed) {
      EXPECT_EQ(d.message,
                "Текущая версия программы больше не поддерживается. Нужно обновить приложение минимум до "
                "2026.05.01.");
    } else {
      EXPECT_EQ(d.message, "");
    }
    gate.check("Контрольные листы");
    EXPECT_EQ(gateway->fetches, 1);  // later checks use the cache
  }
  // Only refusals are recorded. The first case refuses two checks and the other two none, which
  // makes two events, listed oldest first.
  const auto events = audit_store->recent();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].event_type, "operation_access");
  EXPECT_EQ(events[0].status, "minimum_version_blocked");
  EXPECT_EQ(
      events[0].details,
      (Json{{"feature", "Сортировка"}, {"current_version", "2026.04.17"}, {"min_supported_version", "2026.05.01"}}));
  EXPECT_EQ(events[1].details["feature"], "Контрольные листы");
}

// The minimum in this manifest would block 2026.04.17, but without a digest the manifest is
// rejected as a whole. The check counts as failed, and a failed check does not block the user.
TEST(VersionGate, manifest_without_digest_allows) {
  TempDir tmp;
  LocalHttpServer server(tmp / "server");
  server.route("/m.json", {200, R"({"version": "2026.06.01", "archive_url": "https://x/a.zip",
                                    "min_supported_version": "2026.05.01"})"});
  ASSERT_TRUE(server.start());
  CommercialConfig config;
  config.update_manifest_url = server.url("/m.json");
  auto service = build_update_service(config);
  VersionGate gate(service, "2026.04.17", "stable",
                   std::make_shared<audit::AuditEventStore>(tmp / "audit_events.jsonl"));
  EXPECT_TRUE(gate.check("Сортировка").allowed);
  EXPECT_FALSE(service->current_cached_result("2026.04.17").checked);
}

// With default settings even a forced check gives an unchecked result, and the gate lets the
// operation through.
TEST(VersionGate, default_configuration_never_touches_the_network) {
  TempDir tmp;
  auto service = build_update_service(CommercialConfig{});
  VersionGate gate(service, "2026.04.17", "stable",
                   std::make_shared<audit::AuditEventStore>(tmp / "audit_events.jsonl"));
  EXPECT_TRUE(gate.check("Сортировка").allowed);
  EXPECT_FALSE(service->check_for_updates("2026.04.17", "stable", true).checked);
}

// The gate reads the cached entry for its own version and channel. The first check stores a
// failure, so the manifest that arrives afterwards has no effect until a forced stable check
// replaces that entry, and then the same gate refuses.
TEST(VersionGate, keeps_allowing_after_failed_start_check_until_forced) {
  TempDir tmp;
  auto gateway = std::make_shared<FakeGateway>();
  auto service = std::make_shared<UpdateService>(gateway);
  VersionGate gate(service, "2026.04.17", "stable",
                   std::make_shared<audit::AuditEventStore>(tmp / "audit_events.jsonl"));
  EXPECT_TRUE(gate.check("Сортировка").allowed);
  gateway->manifest = manifest("2026.05.01", "2026.05.01");
  EXPECT_TRUE(gate.check("Сортировка").allowed);
  // A forced check of another channel leaves the gate's entry alone.
  UpdateViewService beta_view(service, nullptr, nullptr, "2026.04.17", "beta");
  EXPECT_TRUE(beta_view.check_for_updates().checked);
  EXPECT_TRUE(gate.check("Сортировка").allowed);
  // Shares the service with the gate, so its forced check writes to the entry the gate reads.
  UpdateViewService stable_view(service, nullptr, nullptr, "2026.04.17", "stable");
  stable_view.check_for_updates();
  EXPECT_FALSE(gate.check("Сортировка").allowed);
}

// One view is taken through the states never checked, newer version and same version. Asking for
// the current view only reads the cache, while check_for_updates fetches each time.
TEST(UpdateViewService, maps_check_results_and_history) {
  TempDir tmp;
  auto gateway = std::make_shared<FakeGateway>();
  auto results = std::make_shared<UpdateResultStore>(tmp / "last_update_result.txt", tmp / "none.txt");
  auto health = std::make_shared<UpdateHealthStore>(tmp / "last_update_health.txt");
  UpdateViewService views(std::make_shared<UpdateService>(gateway), results, health, "2026.04.17", "beta");

  const UpdateViewData before = views.current_update_view();
  EXPECT_EQ(before.status_label, "Проверка не выполнена");
  EXPECT_EQ(before.release_channel, "beta");
  EXPECT_EQ(gateway->fetches, 0);
  gateway->manifest = manifest("2026.05.01");
  const UpdateViewData after = views.check_for_updates();
  EXPECT_EQ(after.status_label, "Доступна версия 2026.05.01");
  EXPECT_EQ(after.release_channel, "stable");  // the manifest's channel
  // The stored result is found under the requested channel "beta", although the view shows the
  // manifest's "stable".
  EXPECT_EQ(views.current_update_view().archive_url, after.archive_url);
  gateway->manifest = manifest("2026.04.17");
  EXPECT_EQ(views.check_for_updates().status_label, "Установлена актуальная версия");

  struct Case {
    std::string body;
    std::string status;
    std::string label;
  };
  // The stage is named in the label only when the file gives one. A status that is not known, such
  // as "broken", is shown as a failure.
  const Case cases[] = {
      {"", "none", "История обновления отсутствует"},
      {"status=applied\npackage=p\n", "applied", "Последняя установка завершилась копированием файлов"},
      {"status=failed\nstage=backup\n", "failed", "Последняя установка завершилась ошибкой на этапе backup"},
      {"status=broken\n", "failed", "Последняя установка завершилась ошибкой"},
  };
  for (const Case& c : cases) {
    // Removing the file first makes the empty body mean "no file" and keeps one case's text out of
    // the next.
    std::filesystem::remove(tmp / "last_update_result.txt");
    if (!c.body.empty()) write_text(tmp / "last_update_result.txt", c.body);
    const UpdateHistoryViewData h = views.current_update_history_view();
    EXPECT_EQ(h.last_result_status, c.status) << c.body;
    EXPECT_EQ(h.last_result_label, c.label) << c.body;
  }
  // Confirmations are kept in a file of their own, so they appear in the history next to the last
  // result and do not replace it.
  health->record_confirmed("p", "2026.05.01", "stable");
  const UpdateHistoryViewData h = views.current_update_history_view();
  EXPECT_EQ(h.last_confirmed_package, "p");
  EXPECT_EQ(h.last_confirmed_channel, "stable");
  EXPECT_FALSE(h.last_confirmed_at_utc.empty());
  EXPECT_TRUE(std::filesystem::exists(tmp / "last_update_result.txt"));  // read, not consumed
}

}  // namespace
}  // namespace pixmerel::updates
