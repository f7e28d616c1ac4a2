/*
 * Drives the review of sheets: it shows the current page, starts recognitions for the operator or
 * in the background, and applies what comes back. Requests are built from the session and the
 * sheets tab, go to the runner, and return through on_finished, which drops those whose sheet has
 * gone or changed. A sheet's generation is the shared key: raising it makes earlier requests stale
 * and lets the sheet be tried again. At most one operator job runs at a time, while unread sheets
 * pass through a queue in automatic mode. Session and widgets are touched only here, not in the
 * worker lambdas.
 */
#include "app/sorting/page_review.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFutureWatcher>
#include <QLabel>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>

#include "app/app_services.h"
#include "app/sorting/image_preview_widget.h"
#include "app/sorting/page_checks.h"
#include "app/sorting/review_controls.h"
#include "app/sorting/review_tab.h"
#include "app/sorting/review_texts.h"
#include "app/sorting/sheets_tab.h"
#include "app/sorting/sorting_dialogs.h"
#include "app/sorting/sorting_session.h"
#include "app/sorting/sorting_texts.h"
#include "app/sorting/widget_names.h"

namespace pixmerel::app::sorting {

PageReview::PageReview(SortingSession& session, ReviewTab& review, SheetsTab& sheets, Prompter& prompter,
                       SortingDialogs& dialogs, QWidget* window, int threads, QObject* parent)
    : QObject(parent),
      session_(session),
      review_(review),
      sheets_(sheets),
      prompter_(prompter),
      dialogs_(dialogs),
      window_(window),
      preview_(session, review),
      runner_(std::make_unique<RecognitionRunner>(threads)),
      tmpl_(std::make_shared<const Json>(session.recognition_template)) {
  // Decoding ahead and for the header has its own small pool, so it does not queue behind the
  // recognitions.
  prefetch_pool_.setMaxThreadCount(2);
  connect(runner_.get(), &RecognitionRunner::finished, this, &PageReview::on_finished);
  preview_.set_decoder([this](int page) { decode_for_header(page); });
}

PageReview::~PageReview() = default;

bool PageReview::automatic_mode() const { return sheets_.recognition_mode() == QStringLiteral("auto_markers"); }

bool PageReview::attempted(int page) const {
  const SheetEntry* s = session_.sheet(page);
  if (!s) return false;
  // An attempt counts only for the generation it was made with: after one at generation 3, raising
  // the sheet to 4 makes this false and the sheet may be queued again.
  const auto it = attempted_.find(s->id);
  return it != attempted_.end() && it->second == s->generation;
}

// ---- Showing a page ----

void PageReview::show_current_page() {
  update_page_label();
  const int page = session_.current_page;
  PageResult* p = session_.page_result(page);
  bool recognise = false;
  if (page < session_.sheet_count() && p) {
    // A read page needs neither the full sheet nor a recognition; refresh_after_recognition does
    // the rest, so going back to a page looks the same as having just read it.
    if (p->recognized) {
      refresh_after_recognition(page);
      return;
    }
    if (automatic_mode() && !operator_busy()) {
      const SheetEntry* s = session_.sheet(page);
      const auto running = in_flight_.find(s->id);
      if (running != in_flight_.end() && running->second == s->generation) {
        // Its background result is on the way and will refresh the page.
        set_page_label(texts::PAGE_DETECTING);
      } else if (!attempted(page)) {
        // Only noted here; the start waits until the sheet has been shown below.
        recognise = true;
      } else {
        // The search has already failed on this very state of the sheet, so instead of repeating
        // it the operator is offered the region tool.
        review_.roi_check->setChecked(true);
      }
    }
  }
  // The sheet is shown (and decoded into the cache) before it is recognised, so the
  // recognition reuses the decoded image.
  show_full_sheet(page);
  if (actions_) actions_->clear_page_controls();
  if (recognise) start_operator(RecognitionKind::automatic, false);
  prefetch_neighbours();
  if (!automatic_mode()) {
    review_.roi_check->setChecked(true);
    set_page_label(texts::PAGE_MANUAL);
  }
}

void PageReview::open_page(int page) {
  if (page < 0 || page >= session_.sheet_count()) return;
  session_.current_page = page;
  show_current_page();
}

void PageReview::refresh_after_recognition(int page) {
  if (actions_) actions_->fill_page_controls(page);
  show_normalized_preview(page);
  // Region drawing is switched off because the normalised table is on show now, and a region is in
  // sheet pixels.
  review_.roi_check->setChecked(false);
  if (actions_) actions_->rebuild_and_refresh();
  update_page_label();
  prefetch_neighbours();
}

void PageReview::prefetch_neighbours() {
  for (const int page : {session_.current_page + 1, session_.current_page - 1}) {
    // Before the first and after the last page there is no sheet, and that neighbour is skipped.
    const SheetEntry* s = session_.sheet(page);
    if (!s || session_.images->contains(s->id)) continue;
    // Decoded off this thread, so stepping to the next page shows it at once. A
    // sheet turned meanwhile asks for other turns and misses this entry.
    (void)QtConcurrent::run(&prefetch_pool_, [cache = session_.images, id = s->id, path = s->path,
                                              turns = s->quarter_turns, half = s->half] {
      // Asked again on the worker, because the sheet may have been decoded while this task waited
      // in the pool. The task works on copies of the sheet's fields, so the list may change
      // meanwhile.
      if (cache->contains(id)) return;
      if (std::optional<cv::Mat> image = load_sheet_image(path, turns, half)) cache->put(id, turns, *image);
    });
  }
}

void PageReview::decode_for_header(int page) {
  const SheetEntry* s = session_.sheet(page);
  if (!s) return;
  using Decoded = std::optional<cv::Mat>;
  // The watcher brings the result back to this object's thread, where the session and the widgets
  // may be touched.
  auto* watcher = new QFutureWatcher<Decoded>(this);
  connect(watcher, &QFutureWatcher<Decoded>::finished, this,
          [this, watcher, id = s->id, turns = s->quarter_turns, generation = s->generation] {
            watcher->deleteLater();
            const Decoded image = watcher->result();
            // The page is looked up by id again, since sheets may have been moved or removed
            // during the decoding. A sheet turned or given a new generation meanwhile fails the
            // test below and its image is thrown away.
            const int now = session_.index_of(id);
            const SheetEntry* sheet = session_.sheet(now);
            if (!image || !sheet || sheet->quarter_turns != turns || sheet->generation != generation) return;
            // Must come before the crop is shown: show_header_crop looks in the cache and would
            // otherwise ask for the same decoding again.
            session_.images->put(id, turns, *image);
            if (now == session_.current_page) preview_.show_header_crop(now);
          });
  watcher->setFuture(QtConcurrent::run(&prefetch_pool_, [path = s->path, turns = s->quarter_turns, half = s->half] {
    return load_sheet_image(path, turns, half);
  }));
}

void PageReview::set_page_label(const char* format) {
  review_.page_label->setText(tr_text(format).arg(session_.current_page + 1).arg(session_.sheet_count()));
}

void PageReview::update_page_label() {
  const int total = session_.sheet_count();
  const int cur = total > 0 ? session_.current_page + 1 : 0;
  const PageResult* p = session_.page_result(session_.current_page);
  QString label = tr_text(texts::PAGE_LABEL).arg(cur).arg(total).arg(session_.recognized_count());
  if (p && start_doubted(*p)) label += tr_text(review_texts::START_DOUBTED_LABEL);
  review_.page_label->setText(label);
  if (QSpinBox* spin = review_.page_number_spin) {
    // Range and value are set by the program here; without the blocker the spin box would announce
    // them like a page number entered by the operator.
    const QSignalBlocker block(spin);
    // An empty list gives the range 0 to 0 and the value 0; otherwise pages count from 1.
    spin->setRange(total > 0 ? 1 : 0, total);
    spin->setSuffix(QStringLiteral(" / %1").arg(total));
    spin->setValue(cur);
  }
  QString reason;
  // A page not tried yet shows no reason, since being unread is no failure then. One tried without
  // a stored reason is told as a table not found.
  if (p && !p->recognized && (attempted(session_.current_page) || !p->reason.empty())) {
    const std::string code = p->reason.empty() ? std::string("table_not_found") : p->reason;
    reason = tr_text(texts::UNREAD_REASON).arg(QString::fromStdString(unread_reason_text(code)));
  }
  review_.reason_label->setText(reason);
  review_.reason_label->setVisible(!reason.isEmpty());
}

void PageReview::set_preview_scale(double scale) { preview_.set_scale(scale); }
void PageReview::show_full_sheet(int page) { preview_.show_full_sheet(page); }
void PageReview::show_normalized_preview(int page) { preview_.show_normalized(page); }
void PageReview::show_header_crop(int page) { preview_.show_header_crop(page); }

// ---- Starting recognitions ----

RecognitionRequest PageReview::make_request(int page, RecognitionKind kind) const {
  // The sheet must exist: it is dereferenced unchecked, and both callers make sure of it first.
  // The method also reads spin boxes, so it belongs on the GUI thread; the request takes all a
  // worker needs with it.
  const SheetEntry& s = *session_.sheet(page);
  RecognitionRequest r;
  r.sheet_id = s.id;
  r.generation = s.generation;
  r.page_index = page;
  r.path = s.path;
  r.quarter_turns = s.quarter_turns;
  r.half = s.half;
  r.keep_orientation = s.operator_turned;
  // Left empty when the cache has no image in these turns; the worker then decodes the file
  // itself.
  r.image = session_.images->get(s.id, s.quarter_turns);
  r.kind = kind;
  r.roi = session_.roi(page);
  r.try_marker_zoom = automatic_mode();
  r.start_frame = sheets_.start_frame_spin->value();
  r.columns = sheets_.columns_spin->value();
  r.tmpl = tmpl_;
  return r;
}

void PageReview::start_operator(RecognitionKind kind, bool notice,
                                const std::optional<std::vector<cv::Point2d>>& points, bool full_detection_fallback) {
  const int page = session_.current_page;
  if (operator_busy() || !session_.sheet(page)) return;
  // Whatever ran for this sheet before is stale now.
  session_.bump_generation(page);
  // Built after the generation was raised, so the request carries the new number. Built earlier,
  // its own result would be dropped as stale.
  RecognitionRequest r = make_request(page, kind);
  r.points = points;
  r.notice = notice;
  r.full_detection_fallback = full_detection_fallback;
  // The searching label is set only where the whole sheet may be searched from the start. With a
  // stored region the label stays as the caller left it, such as the fitting text from roi_drawn.
  if (kind == RecognitionKind::full_detection ||
      ((kind == RecognitionKind::automatic || kind == RecognitionKind::marker_zoom) && !r.roi))
    set_page_label(texts::PAGE_DETECTING);
  // Recorded before the run starts, so on_finished finds the job when its outcome arrives.
  operator_job_ = Job{r.sheet_id, r.generation};
  Q_EMIT busy_changed(true);
  runner_->run(std::move(r));
}

void PageReview::recognize_clicked() {
  if (session_.sheet_count() == 0) {
    prompter_.warning(window_, tr_text(texts::ATTENTION), tr_text(texts::ADD_ONE_SHEET));
    return;
  }
  // Whether the page is already read decides two things below: only an unread page brings up the
  // notice on failure, and only it takes over an unread result from the search.
  const PageResult* p = session_.page_result(session_.current_page);
  const bool recognized = p && p->recognized;
  if (automatic_mode()) {
    // Markers first, then the stored region, then (for an unread page) the whole sheet.
    start_operator(RecognitionKind::marker_zoom, !recognized, std::nullopt, !recognized);
    return;
  }
  // In manual mode a stored region is read, and without one an unread page is searched whole. A
  // page already read without a region is left as it is.
  if (session_.roi(session_.current_page)) {
    start_operator(RecognitionKind::with_roi, false);
  } else if (!recognized) {
    start_operator(RecognitionKind::full_detection, true);
  }
}

void PageReview::roi_drawn(int x, int y, int w, int h) {
  const int page = session_.current_page;
  if (operator_busy() || !session_.sheet(page)) return;
  const RoiRect roi{x, y, w, h};
  session_.set_roi(page, roi);
  // Raised at once and not only in start_operator, so that a background result arriving while the
  // question below is open is dropped and cannot replace the region just drawn.
  session_.bump_generation(page);
  review_.preview->set_current_roi(roi);
  set_page_label(texts::PAGE_FITTING);
  const std::optional<cv::Mat> image = session_.sheet_image(page);
  if (image && needs_orientation_question(w, h)) {
    const int choice =
        dialogs_.choose(window_, tr_text(texts::ORIENTATION_TITLE), tr_text(texts::ORIENTATION_TEXT),
                        {tr_text(texts::TURN_CLOCKWISE), tr_text(texts::TURN_ANTICLOCKWISE), tr_text(texts::KEEP)}, 2);
    if (choice == 0 || choice == 1) {
      session_.rotate_sheet(page, choice == 0 ? 90 : -90);
      // Read again from the session, because the turn changes the sheet's pixels and the region
      // drawn before no longer describes them.
      review_.preview->set_current_roi(session_.roi(page));
      review_.roi_check->setChecked(false);
      start_operator(RecognitionKind::with_roi, false);
      return;
    }
  }
  review_.roi_check->setChecked(false);
  start_operator(RecognitionKind::with_roi, false);
}

void PageReview::apply_points() {
  const auto& placed = review_.preview->manual_points();
  if (placed.size() != 4) {
    prompter_.warning(window_, tr_text(texts::ERROR_TITLE), tr_text(texts::FOUR_POINTS_NEEDED));
    return;
  }
  // The placed points are copied into the request before the points mode is switched off, so
  // nothing done to the preview afterwards affects the job.
  std::vector<cv::Point2d> points;
  for (const auto& [x, y] : placed) points.emplace_back(x, y);
  start_operator(RecognitionKind::with_points, false, points);
  review_.points_check->setChecked(false);
}

void PageReview::reset_points() {
  review_.preview->clear_manual_points();
  // Only an unread page loses its leftovers; one that was read keeps its marks and table, and just
  // the view goes back to the sheet.
  if (PageResult* p = session_.page_result(session_.current_page); p && !p->recognized) {
    p->normalized_image.reset();
    p->marks.clear();
    p->has_uncertain = false;
    p->recognition_grid = Json::object();
    p->recognition_mark_boxes.clear();
  }
  review_.preview->set_grid_info(std::nullopt);
  review_.preview->set_marks({});
  show_full_sheet(session_.current_page);
  if (review_.points_check->isChecked()) set_page_label(texts::PAGE_POINTS_AGAIN);
}

void PageReview::reset_roi() {
  const int page = session_.current_page;
  session_.set_roi(page, std::nullopt);
  // The order matters: the attempt is noted below with the raised generation. Going from 5 to 6
  // and noting 6 makes attempted() true, while noting 5 first would leave the sheet open to the
  // background queue.
  session_.bump_generation(page);
  // The operator wants to outline this page: the background leaves it alone.
  if (const SheetEntry* s = session_.sheet(page)) attempted_[s->id] = s->generation;
  // The page counts as unread from here on, and the totals are rebuilt further down without its
  // marks.
  if (PageResult* p = session_.page_result(page)) {
    p->recognized = false;
    p->marks.clear();
    p->roi.reset();
    p->normalized_image.reset();
    p->recognition_grid = Json::object();
    p->recognition_mark_boxes.clear();
  }
  review_.preview->set_grid_info(std::nullopt);
  review_.preview->set_marks({});
  review_.preview->set_current_roi(std::nullopt);
  show_full_sheet(page);
  if (actions_) {
    actions_->rebuild_and_refresh();
    actions_->clear_page_controls();
  }
  update_page_label();
}

void PageReview::rotate(int angle) {
  const int page = session_.current_page;
  if (operator_busy() || !session_.rotate_sheet(page, angle)) return;
  recognize_changed_page();
}

void PageReview::rescan() {
  const int page = session_.current_page;
  if (operator_busy() || !session_.sheet(page)) return;
  // Drops the cached image, so the request made next has none and the worker decodes the file
  // anew.
  session_.drop_sheet_image(page);
  recognize_changed_page();
}

void PageReview::recognize_changed_page() {
  // A stored region is preferred even in automatic mode. In manual mode without one nothing is
  // recognised; the page is only shown again.
  if (session_.roi(session_.current_page)) {
    start_operator(RecognitionKind::with_roi, false);
  } else if (automatic_mode()) {
    start_operator(RecognitionKind::full_detection, false);
  } else {
    show_current_page();
  }
}

void PageReview::roi_mode_toggled(bool on) {
  if (on) {
    // Unchecking the other tool runs its handler with `on` false at most, which merely switches
    // that mode off, so the two cannot keep calling each other.
    review_.points_check->setChecked(false);
    // A region is drawn on the sheet, never on the normalised table.
    if (review_.preview->grid_info()) show_full_sheet(session_.current_page);
  }
  review_.preview->set_roi_mode(on);
}

void PageReview::points_mode_toggled(bool on) {
  if (on) {
    review_.roi_check->setChecked(false);
    if (review_.preview->grid_info()) show_full_sheet(session_.current_page);
  }
  review_.preview->set_manual_mode(on);
}

// ---- Background recognition ----

bool PageReview::background_running() const { return !pending_.empty() || runner_->running_background() > 0; }

void PageReview::sheets_changed() {
  // A change of the list also ends an earlier stop, so newly added sheets are taken up again.
  background_stopped_ = false;
  queue_unread();
  emit_progress();
}

void PageReview::stop_background() {
  background_stopped_ = true;
  // The queue and its id set are emptied together; an id left in the set would keep that sheet
  // from being queued again.
  pending_.clear();
  queued_.clear();
  runner_->stop_background();
  emit_progress();
}

void PageReview::queue_unread() {
  for (int i = 0; i < session_.sheet_count(); ++i) {
    const SheetEntry& s = session_.sheets[static_cast<size_t>(i)];
    const PageResult* p = session_.page_result(i);
    // Tried and unread counts as settled, otherwise a sheet without a table would go round for
    // ever.
    if ((p && p->recognized) || attempted(i)) continue;
    const auto running = in_flight_.find(s.id);
    // Only a run for the present generation counts. With generation 2 under way and the sheet at
    // 3, that result will be dropped, so the sheet is queued again.
    if (running != in_flight_.end() && running->second == s.generation) continue;
    if (operator_job_ && operator_job_->id == s.id) continue;
    // The set keeps ids unique in the queue however often this method runs; it is called after
    // each finished recognition.
    if (queued_.insert(s.id).second) pending_.push_back(s.id);
  }
  dispatch_background();
}

void PageReview::dispatch_background() {
  // In manual mode or after a stop nothing is handed out.
  if (background_stopped_ || !automatic_mode()) return;
  // A few more than the threads, so a worker never waits for this thread to hand
  // it the next sheet.
  while (runner_->running() < 2 * runner_->max_threads() && !pending_.empty()) {
    // With 4 threads, sheets are handed over until 8 are with the runner. The rest stay in this
    // queue, where they can still be skipped.
    const std::uint64_t id = pending_.front();
    pending_.pop_front();
    queued_.erase(id);
    const int page = session_.index_of(id);
    // The queue holds ids and not page numbers, so moved sheets are found again and removed ones
    // drop out here.
    if (page < 0) continue;
    const PageResult* p = session_.page_result(page);
    // Checked once more, because the operator may have read the sheet, or be reading it, since it
    // was queued.
    if ((p && p->recognized) || attempted(page)) continue;
    if (operator_job_ && operator_job_->id == id) continue;
    RecognitionRequest r = make_request(page, RecognitionKind::automatic);
    r.background = true;
    // Replaces the entry of an older run for the same sheet. When that older outcome arrives, its
    // generation no longer matches and on_finished leaves this entry in place.
    in_flight_[id] = r.generation;
    runner_->run(std::move(r));
  }
}

void PageReview::emit_progress() {
  int done = 0;
  for (int i = 0; i < session_.sheet_count(); ++i) {
    const PageResult* p = session_.page_result(i);
    // Tried but unread sheets count as done: of 10 sheets with 6 read and 2 without a table, 6 are
    // reported as recognised and 8 as done.
    if ((p && p->recognized) || attempted(i)) ++done;
  }
  Q_EMIT progress_changed(session_.recognized_count(), session_.sheet_count(), done,
                          !background_stopped_ && background_running());
}

void PageReview::schedule_rebuild() {
  // Results arriving while a rebuild is due share it, so a burst of pages costs one rebuild.
  if (rebuild_scheduled_) return;
  rebuild_scheduled_ = true;
  // Results of pages not shown only feed the totals: rebuild them a few times a second.
  QTimer::singleShot(background_running() ? 300 : 0, this, [this] {
    // Cleared before the rebuild, so a result that comes in later gets one of its own.
    rebuild_scheduled_ = false;
    if (actions_) actions_->rebuild_and_refresh();
  });
}

void PageReview::on_finished(const RecognitionOutcome& outcome) {
  bool mine = false;
  if (outcome.background) {
    const auto it = in_flight_.find(outcome.sheet_id);
    // The bookkeeping comes first, whatever the outcome: a stale or cancelled run must also free
    // its place, or its sheet would pass for one still being read.
    if (it != in_flight_.end() && it->second == outcome.generation) in_flight_.erase(it);
  } else if (operator_job_) {
    // One operator recognition runs at a time: this is it, current or not.
    operator_job_.reset();
    mine = true;
    Q_EMIT busy_changed(false);
  }
  const int page = session_.index_of(outcome.sheet_id);
  // All three must hold: the sheet is still listed, nothing raised its generation since the
  // request, and the run was not stopped.
  const bool current =
      page >= 0 && session_.sheets[static_cast<size_t>(page)].generation == outcome.generation && !outcome.cancelled;
  if (current && (outcome.background || mine)) {
    apply_outcome(page, outcome);
  } else if (!outcome.cancelled) {
    ++stale_dropped_;
  }
  // The label may still say that the page is being searched; with the result dropped, nothing else
  // would replace it.
  if (!current && mine && page == session_.current_page) {
    update_page_label();
  }
  // Takes up sheets whose result was just dropped as stale, since they are unread and not noted as
  // tried.
  if (!background_stopped_) queue_unread();
  dispatch_background();
  emit_progress();
}

void PageReview::apply_outcome(int page, const RecognitionOutcome& outcome) {
  SheetEntry& sheet = session_.sheets[static_cast<size_t>(page)];
  // Cached before the result is stored, while the sheet still has the turns this image was decoded
  // with. store_page_result may turn the sheet and then removes the entry itself.
  if (outcome.decoded) session_.images->put(sheet.id, sheet.quarter_turns, *outcome.decoded);
  PageResult* p = session_.page_result(page);
  const bool is_current = page == session_.current_page;
  if (!outcome.image_loaded || !outcome.result) {
    // Noted for failures too; on_finished fills the queue again right afterwards and would
    // otherwise start the same sheet over and over.
    attempted_[sheet.id] = sheet.generation;
    // A page read earlier keeps its reading and gets no reason.
    if (p && !p->recognized) p->reason = outcome.image_loaded ? "recognition_failed" : "image_unreadable";
    // Boxes appear only for a job the operator started; a background failure shows in the label
    // alone.
    if (!outcome.background) {
      if (!outcome.image_loaded) {
        prompter_.warning(window_, tr_text(texts::ERROR_TITLE), tr_text(texts::IMAGE_LOAD_FAILED));
      } else {
        dialogs_.critical(window_, tr_text(texts::RECOGNITION_ERROR_TITLE),
                          tr_text(texts::RECOGNITION_ERROR).arg(QString::fromStdString(outcome.error)));
      }
    }
    if (is_current) {
      if (outcome.background) show_failure(page, false);
      update_page_label();
    }
    return;
  }
  // The id is copied, and sheet and page result are looked up again below, because splitting a
  // page adds a sheet and can move the list's elements, leaving earlier references dangling.
  const std::uint64_t id = sheet.id;
  store_page_result(session_, page, *outcome.result, outcome.from_points);
  // An uncut page gave its left order: the right one becomes a sheet of its own,
  // read (from the right half of the image) like any other.
  if (outcome.result->half == 0 && session_.split_uncut_sheet(page)) Q_EMIT sheet_list_changed();
  // The generation is read again, since storing raises it when the scan turned the sheet. With a
  // request at 4 and the sheet now at 5, noting 4 would send an unread page through the queue
  // again.
  attempted_[id] = session_.sheets[static_cast<size_t>(page)].generation;
  p = session_.page_result(page);
  // A page not on show changes only the totals, so the preview and controls in front of the
  // operator stay untouched.
  if (!is_current) {
    schedule_rebuild();
    return;
  }
  if (p->recognized) {
    refresh_after_recognition(page);
  } else {
    // The notice needs both: the request asked for it, and the whole sheet was searched. A failed
    // region read only brings back the sheet and the region tool.
    show_failure(page, outcome.notice && outcome.full_detection);
  }
}

void PageReview::show_failure(int page, bool notice) {
  // The sheet is shown before the region tool is checked, so the operator can outline the table on
  // it at once.
  show_full_sheet(page);
  review_.roi_check->setChecked(true);
  if (actions_) actions_->clear_page_controls();
  update_page_label();
  if (notice) prompter_.information(window_, tr_text(texts::MANUAL_TITLE), tr_text(texts::MANUAL_TEXT));
}

}  // namespace pixmerel::app::sorting
