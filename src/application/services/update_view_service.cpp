/*
 * Turns update check results and the stored update records into display data with Russian status
 * texts. The view of a check comes from the shared update service, either out of its cache or
 * through a forced fetch, and both ways end in the same conversion. The history view reads the two
 * record stores instead and does not involve the service. The channel is resolved anew on each
 * call, so a changed setting selects a different cached result.
 */
#include "application/services/update_view_service.h"

#include "common/text_rules.h"
#include "infrastructure/packaging/version.h"

namespace pixmerel::updates {

UpdateViewData to_update_view(const UpdateCheckResult& r, const std::string& fallback_channel) {
  UpdateViewData v;
  v.current_version = text::trim(r.current_version);
  const std::string channel = text::trim(r.channel);
  // A blank channel in the result, for example from a manifest without one, shows the channel that
  // was asked for.
  v.release_channel = channel.empty() ? fallback_channel : channel;
  v.checked = r.checked;
  v.update_available = r.update_available;
  v.latest_version = text::trim(r.latest_version);
  // This test has to come first: an unchecked result also has update_available false and would
  // otherwise be shown as up to date.
  if (!r.checked) {
    v.status_label = "Проверка не выполнена";
  } else if (r.update_available) {
    v.status_label = "Доступна версия " + v.latest_version;
  } else {
    v.status_label = "Установлена актуальная версия";
  }
  v.archive_url = text::trim(r.archive_url);
  v.archive_sha256 = text::trim(r.archive_sha256);
  v.archive_size_bytes = r.archive_size_bytes;
  v.notes_url = text::trim(r.notes_url);
  v.min_supported_version = text::trim(r.min_supported_version);
  v.published_at_utc = text::trim(r.published_at_utc);
  return v;
}

// Null collaborators are replaced with default ones, so the methods can use them without checks. A
// blank version falls back to APP_VERSION.
UpdateViewService::UpdateViewService(std::shared_ptr<UpdateService> update_service,
                                     std::shared_ptr<UpdateResultStore> result_store,
                                     std::shared_ptr<UpdateHealthStore> health_store, std::string current_version,
                                     std::string release_channel, std::function<std::string()> channel_source)
    : update_service_(std::move(update_service)),
      result_store_(std::move(result_store)),
      health_store_(std::move(health_store)),
      current_version_(text::trim(current_version).empty() ? std::string(APP_VERSION) : std::move(current_version)),
      release_channel_(normalize_channel(release_channel)),
      channel_source_(std::move(channel_source)) {
  if (!update_service_) update_service_ = std::make_shared<UpdateService>();
  if (!result_store_) result_store_ = std::make_shared<UpdateResultStore>();
  if (!health_store_) health_store_ = std::make_shared<UpdateHealthStore>();
}

// The channel source, when given, takes precedence over the channel passed to the constructor;
// both are normalized.
std::string UpdateViewService::release_channel() const {
  return channel_source_ ? normalize_channel(channel_source_()) : release_channel_;
}

UpdateViewData UpdateViewService::current_update_view() const {
  // Read once per call, so the lookup and the fallback label use the same channel even if the
  // setting changes meanwhile.
  const std::string channel = release_channel();
  return to_update_view(update_service_->current_cached_result(current_version_, channel), channel);
}

UpdateViewData UpdateViewService::check_for_updates() {
  const std::string channel = release_channel();
  // Passing true forces a fetch past the cache; its outcome then becomes what current_update_view
  // shows.
  return to_update_view(update_service_->check_for_updates(current_version_, channel, true), channel);
}

UpdateHistoryViewData UpdateViewService::current_update_history_view() const {
  UpdateHistoryViewData h;
  const std::optional<UpdateResult> r = result_store_->load();
  if (!r) {
    h.last_result_status = "none";
    h.last_result_label = "История обновления отсутствует";
  } else if (r->status == "applied") {
    h.last_result_status = "applied";
    h.last_result_label = "Последняя установка завершилась копированием файлов";
  } else {
    // Any status other than "applied" gets an error label. The status text itself passes through,
    // an empty one becomes "failed", and the stage is appended to the label when recorded.
    h.last_result_status = r->status.empty() ? "failed" : r->status;
    h.last_result_label = r->stage.empty() ? std::string("Последняя установка завершилась ошибкой")
                                           : "Последняя установка завершилась ошибкой на этапе " + r->stage;
  }
  // Copied for successful and failed results alike, so the backup and rollback script stay
  // available after either.
  if (r) {
    h.last_result_package = r->package;
    h.last_result_stage = r->stage;
    h.last_result_backup = r->backup;
    h.last_result_rollback_script = r->rollback_script;
  }
  // The confirmation is independent of the result record: it can be present when the history is
  // "none", and its fields keep their defaults when nothing was confirmed.
  if (const std::optional<UpdateHealthRecord> c = health_store_->load()) {
    h.last_confirmed_package = c->package;
    h.last_confirmed_version = c->app_version;
    h.last_confirmed_channel = c->release_channel;
    h.last_confirmed_at_utc = c->confirmed_at_utc;
  }
  return h;
}

}  // namespace pixmerel::updates
