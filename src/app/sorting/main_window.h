#pragma once
// The sorting mode's window: five tabs (sheets, source photos, output, review,
// summary). It arranges the tabs, runs the sheet list operations and the folder
// choices, keeps the settings in step with the controls and saves them on close;
// the page review does the recognition, the review actions the corrections.
#include <QPointer>
#include <QThreadPool>
#include <functional>
#include <memory>
#include <string>

#include "app/app_services.h"
#include "app/mode_window.h"
#include "app/sorting/review_controls.h"
#include "app/sorting/sorting_session.h"
#include "app/ui_state.h"

class QPushButton;
class QTabWidget;

namespace pixmerel::app::sorting {

class OutputTab;
class PageReview;
class ReviewTab;
class SheetsTab;
class SortingDialogs;
class SourceTab;

// What the window is given. Every member has a default.
struct SortingWindowServices {
  std::shared_ptr<Prompter> prompter;
  std::shared_ptr<SortingDialogs> dialogs;
  // The version gate (used by the output actions); none allows everything.
  std::function<FeatureAccess(const std::string& feature_label)> check_feature;
  std::function<AppSettings()> load_settings;
  std::function<void(const AppSettings&)> save_settings;
  std::function<Json(const AppSettings&)> load_template;
  // Worker threads of recognition; 0 uses every core.
  int recognition_threads = 0;
  // Remembered folders, window geometry, splitters and view choices (default:
  // the configuration folder's file).
  std::shared_ptr<UiState> ui_state;
};

// The parts another module supplies. The summary tab is made first, then the
// review actions; `may_close` is asked before the window closes. Left empty, the
// review actions are a ReviewController with its own outputs and the summary tab
// a placeholder.
struct MainWindowParts {
  std::function<std::unique_ptr<ReviewActions>(const ReviewControls&, SortingWindowContext&)> make_review_actions;
  std::function<QWidget*(SortingWindowContext&, QWidget* parent)> make_summary_tab;
  std::function<bool()> may_close;
};

class MainWindow : public ModeWindow, public SortingWindowContext {
  Q_OBJECT
 public:
  explicit MainWindow(SortingWindowServices services = {}, MainWindowParts parts = {}, QWidget* parent = nullptr);
  ~MainWindow() override;

  // SortingWindowContext.
  SortingSession& session() override { return session_; }
  void sync_settings_from_controls() override;
  void show_current_page() override;
  bool check_inputs() override;
  Prompter& prompter() override { return *services_.prompter; }
  QWidget* window_widget() override { return this; }
  void open_review_page(int page) override;
  bool remove_sheet_pages(const std::vector<int>& pages) override { return remove_sheets(pages); }

  const SortingWindowServices& services() const { return services_; }
  SortingDialogs& dialogs() { return *services_.dialogs; }
  ReviewActions& review_actions() { return *actions_; }
  PageReview& page_review() { return *page_review_; }
  QTabWidget* tabs() const { return tabs_; }
  SheetsTab* sheets_tab() const { return sheets_tab_; }
  SourceTab* source_tab() const { return source_tab_; }
  OutputTab* output_tab() const { return output_tab_; }
  ReviewTab* review_tab() const { return review_tab_; }
  QWidget* summary_tab() const { return summary_tab_; }
  QPushButton* back_button() const { return back_button_; }

  // Lists the paths as they are, unchecked (the same file may be listed twice).
  void add_sheet_paths(const std::vector<std::string>& paths);
  // What the add dialog and a drop do: the files are checked in the background
  // (content digest, readability); a sheet whose content is listed already is
  // not added, an unreadable one is listed with its problem, and a box says so.
  void add_checked_paths(const std::vector<std::string>& paths);
  bool checking_files() const { return checking_files_; }
  void add_sheets_from_dialog();
  void add_dropped_paths(const QStringList& paths);
  // Asks first when several sheets or corrected ones would go.
  void delete_selected_sheets();
  // Removes listed pages (from 0), asking first as the delete button does; false
  // when the operator kept them. For the review's checks that find a sheet listed
  // twice.
  bool remove_sheets(const std::vector<int>& pages);
  // Opens the sheet of a list row in the review tab.
  void open_sheet_in_review(int row);
  // Shows every sheet's state in the list.
  void refresh_sheet_states();
  void move_selected_up();
  void move_selected_down();
  void choose_source_folder();
  void choose_output_folder();
  // Source index built in the background; true while one is being built.
  bool indexing_source() const { return indexing_; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void build_ui();
  void connect_controls();
  void refresh_sheet_list(int current_row);
  void refresh_sheet_preview();
  void sheets_changed();
  void set_busy(bool busy);
  bool review_is_current() const;
  void restore_window_state();
  void save_window_state();

  SortingWindowServices services_;
  MainWindowParts parts_;
  SortingSession session_;
  QTabWidget* tabs_ = nullptr;
  QPushButton* back_button_ = nullptr;
  SheetsTab* sheets_tab_ = nullptr;
  SourceTab* source_tab_ = nullptr;
  OutputTab* output_tab_ = nullptr;
  ReviewTab* review_tab_ = nullptr;
  QWidget* summary_tab_ = nullptr;
  std::unique_ptr<PageReview> page_review_;
  std::unique_ptr<ReviewActions> actions_;
  // Builds the source index; destroyed (waiting for it) before the window's state.
  QThreadPool index_pool_;
  // Checks added files; destroyed like the index pool.
  QThreadPool files_pool_;
  bool indexing_ = false;
  bool checking_files_ = false;
  bool closed_ = false;
};

}  // namespace pixmerel::app::sorting
