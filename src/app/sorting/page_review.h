#pragma once
// The recognition side of the review tab: shows the current page (normalised
// table, full sheet, header crop), recognises pages in the background and on the
// operator's request (region, four points, turns, re-reading), and stores the
// results. Recognition runs on worker threads; a result is applied only while its
// sheet is still listed with the same generation.
#include <QObject>
#include <QThreadPool>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "app/sorting/page_preview.h"
#include "app/sorting/page_recognition.h"
#include "app/sorting/recognition_runner.h"

class QWidget;

namespace pixmerel::app {
class Prompter;
}

namespace pixmerel::app::sorting {

class ReviewActions;
class ReviewTab;
class SheetsTab;
class SortingDialogs;
class SortingSession;

class PageReview : public QObject {
  Q_OBJECT
 public:
  PageReview(SortingSession& session, ReviewTab& review, SheetsTab& sheets, Prompter& prompter, SortingDialogs& dialogs,
             QWidget* window, int threads = 0, QObject* parent = nullptr);
  ~PageReview() override;

  void set_actions(ReviewActions* actions) { actions_ = actions; }
  bool automatic_mode() const;

  // Shows the current page, recognising it first when needed (automatic mode).
  void show_current_page();
  // Makes sheet `page` (from 0) the review's current page and shows it; a page
  // that is not listed changes nothing. The window switches to the review tab.
  void open_page(int page);
  void refresh_after_recognition(int page);
  void update_page_label();
  void show_full_sheet(int page);
  void show_normalized_preview(int page);
  void show_header_crop(int page);

  // Operator actions.
  void recognize_clicked();
  void roi_drawn(int x, int y, int w, int h);
  void apply_points();
  void reset_points();
  void reset_roi();
  void rotate(int angle);
  void rescan();
  void roi_mode_toggled(bool on);
  void points_mode_toggled(bool on);
  void set_preview_scale(double scale);

  // Background recognition of every unread sheet (automatic mode only).
  void sheets_changed();
  void stop_background();
  bool background_running() const;
  bool operator_busy() const { return operator_job_.has_value(); }
  RecognitionRunner& runner() { return *runner_; }
  // Results dropped because their sheet was moved, turned, removed or re-read meanwhile.
  int stale_results_dropped() const { return stale_dropped_; }

 Q_SIGNALS:
  void progress_changed(int recognized, int total, int done, bool running);
  void busy_changed(bool busy);
  // Sheets were added to the list by the recognition (the right order of an uncut page).
  void sheet_list_changed();

 private:
  struct Job {
    std::uint64_t id = 0;
    std::uint64_t generation = 0;
  };
  RecognitionRequest make_request(int page, RecognitionKind kind) const;
  void start_operator(RecognitionKind kind, bool notice, const std::optional<std::vector<cv::Point2d>>& points = {},
                      bool full_detection_fallback = true);
  // Reads the current page again after its image changed: from its region when it
  // has one, by finding the table in the automatic mode, else shows it as it is.
  void recognize_changed_page();
  void queue_unread();
  void dispatch_background();
  void on_finished(const RecognitionOutcome& outcome);
  void apply_outcome(int page, const RecognitionOutcome& outcome);
  void show_failure(int page, bool notice);
  void schedule_rebuild();
  void prefetch_neighbours();
  // Decodes the sheet of `page` for its header crop, shown if it is still current.
  void decode_for_header(int page);
  void emit_progress();
  bool attempted(int page) const;
  void set_page_label(const char* format);

  SortingSession& session_;
  ReviewTab& review_;
  SheetsTab& sheets_;
  Prompter& prompter_;
  SortingDialogs& dialogs_;
  QWidget* window_;
  ReviewActions* actions_ = nullptr;
  PagePreview preview_;
  std::unique_ptr<RecognitionRunner> runner_;
  std::shared_ptr<const Json> tmpl_;
  std::deque<std::uint64_t> pending_;
  std::set<std::uint64_t> queued_;                    // the ids in pending_
  std::map<std::uint64_t, std::uint64_t> in_flight_;  // sheet id -> generation
  std::map<std::uint64_t, std::uint64_t> attempted_;  // sheet id -> generation last read
  std::optional<Job> operator_job_;
  bool background_stopped_ = false;
  bool rebuild_scheduled_ = false;
  int stale_dropped_ = 0;
  // Decodes the neighbouring sheets ahead; declared last so that it is destroyed
  // (waiting for its tasks) before anything they could reach.
  QThreadPool prefetch_pool_;
};

}  // namespace pixmerel::app::sorting
