/*
 * Builds the sorting window and routes its controls to the objects that do the work: PageReview
 * for reading and showing pages, actions_ for the order lines and page moves, and session_ for the
 * sheets and folders they share. A change to the sheets goes through session_ first, then
 * refresh_sheet_list, then sheets_changed, so the list, the background reading and the review tab
 * follow the same order of rows. File checks and source indexing run in thread pools and bring
 * their results back through watchers on the window's thread. Settings and layout are loaded in
 * the constructor and saved once, in closeEvent.
 */
#include "app/sorting/main_window.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QShortcut>
#include <QSpinBox>
#include <QSplitter>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QtConcurrent/QtConcurrentMap>
#include <QtConcurrent/QtConcurrentRun>

#include "app/sorting/header_preview_widget.h"
#include "app/sorting/image_preview_widget.h"
#include "app/sorting/output_tab.h"
#include "app/sorting/page_review.h"
#include "app/sorting/recognition_progress.h"
#include "app/sorting/review_controller.h"
#include "app/sorting/review_tab.h"
#include "app/sorting/sheet_files.h"
#include "app/sorting/sheet_list_widget.h"
#include "app/sorting/sheets_tab.h"
#include "app/sorting/sorting_dialogs.h"
#include "app/sorting/sorting_texts.h"
#include "app/sorting/source_tab.h"
#include "app/sorting/widget_names.h"
#include "common/json_file.h"
#include "common/json_values.h"
#include "worker/records/recognition_template.h"
#include "worker/records/settings.h"

namespace pixmerel::app::sorting {

namespace {

// The least size fits a 1366 x 768 screen with a taskbar and the window's frame.
constexpr int MIN_WIDTH = 1180;
constexpr int MIN_HEIGHT = 620;
// The name under which the window's layout and view choices are remembered.
constexpr const char* STATE_KEY = "sorting_window";

// Lists at most ten file names, one per line without their folders, and then the count of the
// rest: 12 paths give ten names and a last line with 2.
QString file_list(const std::vector<std::string>& paths) {
  constexpr size_t shown = 10;
  QString out;
  for (size_t i = 0; i < paths.size() && i < shown; ++i)
    out += QStringLiteral("\n  ") + QFileInfo(QString::fromStdString(paths[i])).fileName();
  if (paths.size() > shown) out += QStringLiteral("\n  ") + tr_text(texts::MORE_FILES).arg(paths.size() - shown);
  return out;
}

// Stands in for the summary tab when the caller supplies no factory; it shows one label and
// ignores the context.
QWidget* placeholder_summary_tab(SortingWindowContext&, QWidget* parent) {
  auto* tab = new QWidget(parent);
  tab->setObjectName(QStringLiteral("summary_tab"));
  auto* layout = new QVBoxLayout(tab);
  layout->addWidget(named(new QLabel(tr_text(texts::SUMMARY_PLACEHOLDER), tab), "summary_header_label"));
  layout->addStretch();
  return tab;
}

// Fills in just the empty members, so a caller can replace single services or parts and get the
// ordinary ones for the rest. It must run before the constructor uses any of them, since they are
// called without further checks.
void fill_defaults(SortingWindowServices& s, MainWindowParts& p) {
  if (!s.prompter) s.prompter = make_message_box_prompter();
  if (!s.dialogs) s.dialogs = make_qt_sorting_dialogs();
  if (!s.ui_state) s.ui_state = std::make_shared<UiState>();
  if (!s.load_settings) s.load_settings = [] { return records::load_settings(); };
  if (!s.save_settings) s.save_settings = [](const AppSettings& a) { records::save_settings(a); };
  if (!s.load_template) {
    s.load_template = [](const AppSettings& a) { return records::load_template(a.template_path, a); };
  }
  if (!p.make_review_actions) {
    p.make_review_actions = [](const ReviewControls& c, SortingWindowContext& ctx) {
      return std::make_unique<ReviewController>(c, ctx);
    };
  }
  if (!p.make_summary_tab) p.make_summary_tab = placeholder_summary_tab;
  if (!p.may_close) p.may_close = [] { return true; };
}

}  // namespace

// The order of the steps matters: settings come before the template that is loaded with them, the
// tabs before PageReview and the review actions that hold on to their controls, and the signals
// after all of these exist.
MainWindow::MainWindow(SortingWindowServices services, MainWindowParts parts, QWidget* parent)
    : ModeWindow(parent), services_(std::move(services)), parts_(std::move(parts)) {
  fill_defaults(services_, parts_);
  setObjectName(QStringLiteral("sorting_window"));
  setWindowTitle(tr_text(texts::WINDOW_TITLE));
  setMinimumSize(MIN_WIDTH, MIN_HEIGHT);
  session_.settings = services_.load_settings();
  session_.recognition_template = services_.load_template(session_.settings);
  // A template that is not a JSON object is replaced by an empty one, so the scan section is
  // always looked up in an object.
  if (!session_.recognition_template.is_object()) session_.recognition_template = Json::object();
  session_.scan_cfg = jv::read_object(session_.recognition_template, "scan");
  build_ui();
  page_review_ = std::make_unique<PageReview>(session_, *review_tab_, *sheets_tab_, *services_.prompter,
                                              *services_.dialogs, this, services_.recognition_threads);
  summary_tab_ = parts_.make_summary_tab(*this, tabs_);
  tabs_->addTab(summary_tab_, tr_text(texts::TAB_SUMMARY));
  // The actions need the review tab's controls and the window as context, and PageReview is then
  // told of them through set_actions. The window keeps ownership; PageReview gets a plain pointer.
  actions_ = parts_.make_review_actions(review_tab_->controls(), *this);
  page_review_->set_actions(actions_.get());
  connect_controls();
  // Comes last so that restored choices pass through the handlers connected above, as operator
  // input would.
  restore_window_state();
}

MainWindow::~MainWindow() = default;

void MainWindow::build_ui() {
  auto* layout = new QVBoxLayout(this);
  auto* top = new QHBoxLayout;
  back_button_ = named(new QPushButton(tr_text(texts::BACK), this), "back_button", tr_text(texts::BACK));
  top->addWidget(back_button_);
  top->addStretch();
  layout->addLayout(top);
  tabs_ = named(new QTabWidget(this), "sorting_tabs");
  sheets_tab_ = new SheetsTab(session_.settings, tabs_);
  source_tab_ = new SourceTab(session_.settings, tabs_);
  output_tab_ = new OutputTab(session_.settings, tabs_);
  // The review tab is given at least one column even if the settings hold zero or a negative
  // number.
  review_tab_ = new ReviewTab(std::max(1, session_.settings.columns_per_page), tabs_);
  tabs_->addTab(sheets_tab_, tr_text(texts::TAB_SHEETS));
  tabs_->addTab(source_tab_, tr_text(texts::TAB_SOURCE));
  tabs_->addTab(output_tab_, tr_text(texts::TAB_OUTPUT));
  tabs_->addTab(review_tab_, tr_text(texts::TAB_REVIEW));
  layout->addWidget(tabs_, 1);
}

// pr and r are captured as plain pointers, so page_review_ and the tabs must exist by now and must
// not be replaced later. actions_ is read through the window at each click instead.
void MainWindow::connect_controls() {
  ReviewTab* r = review_tab_;
  PageReview* pr = page_review_.get();
  connect(back_button_, &QPushButton::clicked, this, &QWidget::close);
  connect(sheets_tab_->add_button, &QPushButton::clicked, this, &MainWindow::add_sheets_from_dialog);
  connect(sheets_tab_->delete_button, &QPushButton::clicked, this, &MainWindow::delete_selected_sheets);
  connect(sheets_tab_->up_button, &QPushButton::clicked, this, &MainWindow::move_selected_up);
  connect(sheets_tab_->down_button, &QPushButton::clicked, this, &MainWindow::move_selected_down);
  connect(sheets_tab_->sheet_list, &SheetListWidget::paths_dropped, this, &MainWindow::add_dropped_paths);
  // The row is -1 when the list has no current item, and the preview is then left alone.
  connect(sheets_tab_->sheet_list, &QListWidget::currentRowChanged, this, [this](int row) {
    if (row >= 0) refresh_sheet_preview();
  });
  // Enter or a double click.
  connect(sheets_tab_->sheet_list, &QListWidget::activated, this,
          [this](const QModelIndex& index) { open_sheet_in_review(index.row()); });
  connect(source_tab_->choose_button, &QPushButton::clicked, this, &MainWindow::choose_source_folder);
  connect(output_tab_->choose_button, &QPushButton::clicked, this, &MainWindow::choose_output_folder);

  connect(r->recognize_button, &QPushButton::clicked, pr, &PageReview::recognize_clicked);
  connect(r->prev_page_button, &QPushButton::clicked, this, [this] { actions_->previous_page(); });
  connect(r->next_page_button, &QPushButton::clicked, this, [this] { actions_->next_page(); });
  connect(r->roi_check, &QCheckBox::toggled, pr, &PageReview::roi_mode_toggled);
  connect(r->points_check, &QCheckBox::toggled, pr, &PageReview::points_mode_toggled);
  connect(r->reset_roi_button, &QPushButton::clicked, pr, &PageReview::reset_roi);
  connect(r->apply_points_button, &QPushButton::clicked, pr, &PageReview::apply_points);
  connect(r->reset_points_button, &QPushButton::clicked, pr, &PageReview::reset_points);
  connect(r->rotate_left_button, &QPushButton::clicked, pr, [pr] { pr->rotate(-90); });
  connect(r->rotate_right_button, &QPushButton::clicked, pr, [pr] { pr->rotate(90); });
  connect(r->rescan_button, &QPushButton::clicked, pr, &PageReview::rescan);
  connect(r->preview, &ImagePreviewWidget::roi_drawn, pr, &PageReview::roi_drawn);
  connect(r->preview, &ImagePreviewWidget::cell_clicked, this,
          [this](int row, int col, int choice) { actions_->cell_clicked(row, col, choice); });
  connect(r->preview, &ImagePreviewWidget::header_clicked, this, [this](int col) { actions_->header_clicked(col); });
  // The fraction is cut off, not rounded: a scale of 1.159 shows as 115.
  connect(r->preview, &ImagePreviewWidget::zoom_changed, this,
          [r](double scale) { r->zoom_label->setText(tr_text(texts::ZOOM_LABEL).arg(static_cast<int>(scale * 100))); });
  // The buttons step by a fixed 0.1, unlike the wheel, which multiplies. Limits are left to the
  // widget, which clamps the scale.
  connect(r->zoom_out, &QPushButton::clicked, pr, [pr, r] { pr->set_preview_scale(r->preview->scale() - 0.1); });
  connect(r->zoom_in, &QPushButton::clicked, pr, [pr, r] { pr->set_preview_scale(r->preview->scale() + 0.1); });
  connect(r->zoom_reset, &QPushButton::clicked, pr, [pr] { pr->set_preview_scale(1.0); });
  // Dividing and multiplying by the same 1.25 makes one step out and one step in cancel out,
  // unless a limit was reached between them.
  connect(r->header_zoom_out, &QPushButton::clicked, this,
          [r] { r->header_preview->set_scale(r->header_preview->get_scale() / 1.25); });
  connect(r->header_zoom_in, &QPushButton::clicked, this,
          [r] { r->header_preview->set_scale(r->header_preview->get_scale() * 1.25); });
  connect(r->header_zoom_reset, &QPushButton::clicked, this, [r] { r->header_preview->set_scale(1.0); });
  // With no sheets there is no page to crop from. The check also covers the restored choice, which
  // is set while the window is still being constructed.
  connect(r->header_choice, &QComboBox::currentTextChanged, this, [this] {
    if (session_.sheet_count() > 0) page_review_->show_header_crop(session_.current_page);
  });
  // Switching to automatic hands the sheets to PageReview as if the list had changed; any other
  // mode stops the background reading. The visible page is then shown again under the new mode.
  connect(sheets_tab_->recognition_mode_combo, &QComboBox::currentIndexChanged, this, [this] {
    if (page_review_->automatic_mode()) {
      page_review_->sheets_changed();
    } else {
      page_review_->stop_background();
    }
    if (review_is_current()) show_current_page();
  });
  // Pages are shown when their tab comes forward, which open_review_page relies on. The sheet
  // states are brought up to date on return to the sheets tab.
  connect(tabs_, &QTabWidget::currentChanged, this, [this] {
    if (review_is_current()) show_current_page();
    if (tabs_->currentWidget() == sheets_tab_) refresh_sheet_states();
  });

  // Both tabs carry a progress display, and a stop request from either ends the same background
  // reading.
  for (RecognitionProgress* p : {sheets_tab_->progress, r->progress})
    connect(p, &RecognitionProgress::stop_requested, pr, &PageReview::stop_background);
  connect(pr, &PageReview::progress_changed, this, [this](int recognized, int total, int done, bool running) {
    sheets_tab_->progress->set_progress(recognized, total, done, running);
    review_tab_->progress->set_progress(recognized, total, done, running);
    // The label is left alone while the operator's own reading runs, and for a page with no
    // finished result. The range check guards against a current page beyond the end of the list.
    if (!page_review_->operator_busy() && session_.current_page < session_.sheet_count()) {
      // Keep the count of read pages in the label while the background runs.
      const PageResult* p = session_.page_result(session_.current_page);
      if (p && p->recognized) page_review_->update_page_label();
    }
    refresh_sheet_states();
  });
  connect(pr, &PageReview::busy_changed, this, &MainWindow::set_busy);
  // The list is rebuilt from scratch, so the current row is passed along to be selected again.
  connect(pr, &PageReview::sheet_list_changed, this,
          [this] { refresh_sheet_list(sheets_tab_->sheet_list->currentRow()); });

  // The shortcuts work across the whole application, whichever of its windows has the focus. The
  // handler therefore checks for itself that the review tab is in front and no page is being read
  // for the operator.
  for (const char* key : {"<", ">"}) {
    auto* shortcut = new QShortcut(QKeySequence(QString::fromUtf8(key)), this);
    shortcut->setObjectName(QString::fromUtf8(key[0] == '<' ? "previous_page_shortcut" : "next_page_shortcut"));
    shortcut->setContext(Qt::ApplicationShortcut);
    const bool next = key[0] == '>';
    connect(shortcut, &QShortcut::activated, this, [this, next] {
      if (!review_is_current() || page_review_->operator_busy()) return;
      if (next) {
        actions_->next_page();
      } else {
        actions_->previous_page();
      }
    });
  }
  // The viewports are watched as well as the widgets, so zooming works over the empty area around
  // a small image too. A filter sees the wheel before its target does, so Alt + wheel is handled
  // here and not in the widgets' own wheelEvent.
  for (QObject* o : std::initializer_list<QObject*>{r->preview, r->preview_scroll->viewport(), r->header_preview,
                                                    r->header_scroll->viewport()})
    o->installEventFilter(this);
}

bool MainWindow::review_is_current() const { return tabs_->currentWidget() == review_tab_; }

// Returning true consumes the event and false lets it go on. A wheel turn without Alt thus scrolls
// as usual, while one with Alt is kept from scrolling even when its vertical delta is zero.
bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::Wheel) return ModeWindow::eventFilter(watched, event);
  auto* wheel = static_cast<QWheelEvent*>(event);
  if (!(wheel->modifiers() & Qt::AltModifier)) return false;
  const int delta = wheel->angleDelta().y();
  if (delta == 0) return true;
  ReviewTab* r = review_tab_;
  if (watched == r->preview || watched == r->preview_scroll->viewport()) {
    // The second factor is 1 / 1.15, so a step up and a step down return to the same scale; the
    // header's pair below is 1.2 and 1 / 1.2. The page goes through PageReview, the header is
    // scaled directly.
    page_review_->set_preview_scale(r->preview->scale() * (delta > 0 ? 1.15 : 0.8695652173913044));
  } else {
    r->header_preview->set_scale(r->header_preview->get_scale() * (delta > 0 ? 1.2 : 0.8333333333333334));
  }
  return true;
}

// Copies the choices of the three tabs into session_.settings. Edits in the controls are not in
// the settings until this has run, so it has to precede saving.
void MainWindow::sync_settings_from_controls() {
  sheets_tab_->read_settings(session_.settings);
  source_tab_->read_settings(session_.settings);
  output_tab_->read_settings(session_.settings);
}

void MainWindow::show_current_page() {
  session_.clamp_current_page();
  page_review_->show_current_page();
}

// Pages count from 0, and a number outside the list is ignored, including the -1 of an empty
// selection.
void MainWindow::open_review_page(int page) {
  if (page < 0 || page >= session_.sheet_count()) return;
  session_.current_page = page;
  // Bringing the review tab forward shows its current page.
  if (review_is_current()) {
    // The tab is already in front, so no currentChanged would come and the page must be shown
    // directly. In the other branch the tab change does it; showing it here too would do the work
    // twice.
    show_current_page();
  } else {
    tabs_->setCurrentWidget(review_tab_);
  }
}

// Reports the first thing missing, in the order sheets, source folder, output folder, and returns
// false; true means all three are present.
bool MainWindow::check_inputs() {
  const char* missing = session_.sheet_count() == 0    ? texts::ADD_ONE_SHEET
                        : session_.source_root.empty() ? texts::CHOOSE_SOURCE_FOLDER
                        : session_.output_root.empty() ? texts::CHOOSE_OUTPUT_FOLDER
                                                       : nullptr;
  if (!missing) return true;
  services_.prompter->warning(this, tr_text(texts::ATTENTION), tr_text(missing));
  return false;
}

// ---- Sheet list ----

void MainWindow::refresh_sheet_list(int current_row) {
  auto* list = sheets_tab_->sheet_list;
  // clear() and setCurrentRow() would each report a changed row and load a preview halfway through
  // the rebuild. With signals blocked, the preview is refreshed once at the end instead.
  const QSignalBlocker block(list);
  list->clear();
  for (const SheetEntry& s : session_.sheets) {
    QString text = QFileInfo(QString::fromStdString(s.path)).fileName();
    // Halves 0 and 1 mark the left and right order of one sheet file; any other value gets no
    // suffix.
    if (s.half == 0) text += tr_text(texts::LEFT_ORDER);
    if (s.half == 1) text += tr_text(texts::RIGHT_ORDER);
    list->addItem(text);
  }
  // A row outside the new list is skipped and nothing is selected, for example row 4 after the
  // last of five sheets was deleted.
  if (current_row >= 0 && current_row < list->count()) list->setCurrentRow(current_row);
  refresh_sheet_states();
  refresh_sheet_preview();
}

// The states are built in the order of session_.sheets, the same order as the list's rows, so
// index i means the same sheet in both.
void MainWindow::refresh_sheet_states() {
  std::vector<SheetStatus> states;
  states.reserve(session_.sheets.size());
  for (int i = 0; i < session_.sheet_count(); ++i)
    states.push_back(sheet_status(session_.sheets[static_cast<size_t>(i)], session_.page_result(i)));
  sheets_tab_->sheet_list->set_states(states);
}

void MainWindow::open_sheet_in_review(int row) {
  // A page being read at the operator's request stays until its reading is shown.
  if (page_review_->operator_busy()) return;
  open_review_page(row);
}

// Without a current sheet an empty path is passed, which stands for no preview.
void MainWindow::refresh_sheet_preview() {
  const int row = sheets_tab_->sheet_list->currentRow();
  const SheetEntry* s = session_.sheet(row);
  sheets_tab_->show_preview(s ? QString::fromStdString(s->path) : QString());
}

// Has to follow each change in the number or order of sheets. The current page is brought back
// into range first, because the calls after it work with that page.
void MainWindow::sheets_changed() {
  session_.clamp_current_page();
  page_review_->sheets_changed();
  page_review_->update_page_label();
  if (review_is_current()) show_current_page();
}

// Adds the paths at once without inspecting the files; the dialog and dropped files take the way
// through add_checked_paths instead. New sheets leave the current row as it was.
void MainWindow::add_sheet_paths(const std::vector<std::string>& paths) {
  if (paths.empty()) return;
  const int row = sheets_tab_->sheet_list->currentRow();
  session_.add_sheets(paths);
  refresh_sheet_list(row);
  sheets_changed();
}

// Inspects the files off the window's thread and returns before they are added. While one check
// runs, further calls are ignored and the add button is off, so results of two batches cannot mix.
void MainWindow::add_checked_paths(const std::vector<std::string>& paths) {
  if (paths.empty() || checking_files_) return;
  checking_files_ = true;
  sheets_tab_->add_button->setEnabled(false);
  sheets_tab_->add_button->setText(tr_text(texts::CHECKING_FILES));
  auto* watcher = new QFutureWatcher<SheetFileCheck>(this);
  connect(watcher, &QFutureWatcher<SheetFileCheck>::finished, this, [this, watcher] {
    // The watcher is the sender of the signal being handled, so it is deleted later, from the
    // event loop, and not on the spot.
    watcher->deleteLater();
    checking_files_ = false;
    sheets_tab_->add_button->setEnabled(true);
    sheets_tab_->add_button->setText(tr_text(texts::ADD_SHEETS));
    const QList<SheetFileCheck> results = watcher->future().results();
    const std::vector<SheetFileCheck> checks(results.begin(), results.end());
    // Read now and not when the check began, since the operator may have selected another sheet in
    // the meantime.
    const int row = sheets_tab_->sheet_list->currentRow();
    const AddSheetsResult added = session_.add_checked_sheets(checks);
    // If every file was a duplicate the list stays as it is, and the operator just gets the
    // message below.
    if (added.added > 0) {
      refresh_sheet_list(row);
      sheets_changed();
    }
    QStringList lines;
    if (!added.duplicates.empty())
      lines << tr_text(texts::NOT_ADDED).arg(added.duplicates.size()) + file_list(added.duplicates);
    if (!added.unreadable.empty()) {
      // Each line joins the bare file name with its problem. The count in the heading covers all
      // such files, while at most ten are listed.
      std::vector<std::string> named_problems;
      for (const auto& [path, problem] : added.unreadable)
        named_problems.push_back(path_to_utf8(path_from_utf8(path).filename()) + " — " + file_problem_text(problem));
      QString list;
      for (size_t i = 0; i < named_problems.size() && i < 10; ++i)
        list += QStringLiteral("\n  ") + QString::fromStdString(named_problems[i]);
      if (named_problems.size() > 10)
        list += QStringLiteral("\n  ") + tr_text(texts::MORE_FILES).arg(named_problems.size() - 10);
      lines << tr_text(texts::ADDED_UNREADABLE).arg(added.unreadable.size()) + list;
    }
    if (!lines.isEmpty())
      services_.prompter->information(this, tr_text(texts::ADD_RESULT_TITLE), lines.join(QStringLiteral("\n\n")));
  });
  // The future is set after the connection, so even a check that finishes at once is not missed.
  // mapped() keeps its results in the order of paths, whichever file is done first.
  watcher->setFuture(
      QtConcurrent::mapped(&files_pool_, paths, [](const std::string& p) { return inspect_sheet_file(p); }));
}

void MainWindow::add_sheets_from_dialog() {
  // Checked before the dialog opens, so the operator does not pick files that add_checked_paths
  // would then ignore.
  if (checking_files_) return;
  const QStringList files =
      services_.dialogs->open_files(this, tr_text(texts::ADD_DIALOG_TITLE), tr_text(texts::ADD_DIALOG_FILTER),
                                    services_.ui_state->start_folder(folder_purpose::SHEETS));
  if (files.isEmpty()) return;
  services_.ui_state->remember_folder(folder_purpose::SHEETS, files.front());
  std::vector<std::string> paths;
  for (const QString& f : files) paths.push_back(f.toStdString());
  add_checked_paths(paths);
}

// Dropped paths are expanded first and then take the same checked way as files from the dialog.
void MainWindow::add_dropped_paths(const QStringList& dropped) {
  std::vector<std::string> paths;
  for (const QString& p : dropped) paths.push_back(p.toStdString());
  add_checked_paths(expand_dropped_paths(paths));
}

void MainWindow::delete_selected_sheets() {
  std::vector<int> rows;
  for (const QModelIndex& i : sheets_tab_->sheet_list->selectionModel()->selectedRows()) rows.push_back(i.row());
  remove_sheets(rows);
}

// Returns true when sheets were removed, and false when no given page exists or the operator
// declined. Nothing is changed before the answer.
bool MainWindow::remove_sheets(const std::vector<int>& pages) {
  std::vector<int> rows;
  // Unknown and repeated pages are dropped, then the rest sorted: with five sheets, pages 3, 1, 3,
  // 9 become 1, 3.
  for (const int p : pages)
    if (p >= 0 && p < session_.sheet_count() && std::find(rows.begin(), rows.end(), p) == rows.end()) rows.push_back(p);
  if (rows.empty()) return false;
  std::sort(rows.begin(), rows.end());
  QStringList corrected;
  // Rows count from 0 but the operator sees sheets from 1, so row 2 is named as 3.
  for (const int r : rows)
    if (session_.has_corrections(r)) corrected << QString::number(r + 1);
  // A single sheet without corrections is removed without asking; several sheets, or one with
  // corrections, need a confirmation.
  if (!corrected.isEmpty() || rows.size() > 1) {
    const QString text =
        corrected.isEmpty()
            ? tr_text(texts::DELETE_MANY).arg(rows.size())
            : tr_text(texts::DELETE_CORRECTED).arg(rows.size()).arg(corrected.join(QStringLiteral(", ")));
    if (!services_.prompter->question(this, tr_text(texts::DELETE_TITLE), text)) return false;
  }
  session_.delete_rows(rows);
  // The list widget still holds the old rows here, so this is the row number from before the
  // deletion. It is selected again if the shorter list still has it.
  refresh_sheet_list(sheets_tab_->sheet_list->currentRow());
  if (actions_) actions_->rebuild_and_refresh();
  sheets_changed();
  return true;
}

// A refused move changes nothing. Otherwise the selection goes along with the sheet, so repeated
// clicks keep moving the same one.
void MainWindow::move_selected_up() {
  const int row = sheets_tab_->sheet_list->currentRow();
  if (!session_.move_up(row)) return;
  refresh_sheet_list(row - 1);
  sheets_changed();
}

void MainWindow::move_selected_down() {
  const int row = sheets_tab_->sheet_list->currentRow();
  if (!session_.move_down(row)) return;
  refresh_sheet_list(row + 1);
  sheets_changed();
}

// Deleting and moving change which sheet a page number stands for, so both are held back while a
// page is being read. Adding sheets stays possible.
void MainWindow::set_busy(bool busy) {
  review_tab_->set_recognition_busy(busy);
  for (QPushButton* b : {sheets_tab_->delete_button, sheets_tab_->up_button, sheets_tab_->down_button})
    b->setEnabled(!busy);
}

// ---- Folders ----

void MainWindow::choose_source_folder() {
  // One indexing runs at a time; the flag and the disabled button last until the watcher has
  // finished.
  if (indexing_) return;
  const QString folder = services_.dialogs->choose_folder(this, tr_text(texts::SOURCE_DIALOG_TITLE),
                                                          services_.ui_state->start_folder(folder_purpose::PHOTOS));
  if (folder.isEmpty()) return;
  services_.ui_state->remember_folder(folder_purpose::PHOTOS, folder);
  const std::string root = folder.toStdString();
  // Read on the window's thread and copied into the task, because widgets must not be touched from
  // the pool's thread.
  const std::string mode = source_tab_->child_mode_combo->currentText().toStdString();
  indexing_ = true;
  source_tab_->choose_button->setEnabled(false);
  auto* watcher = new QFutureWatcher<orders::SourceIndex>(this);
  connect(watcher, &QFutureWatcher<orders::SourceIndex>::finished, this, [this, watcher, root] {
    watcher->deleteLater();
    indexing_ = false;
    source_tab_->choose_button->setEnabled(true);
    orders::SourceIndex index;
    try {
      // An exception from the indexing surfaces in result(). The handler then returns early, so
      // the earlier source folder, index and order lines all stay in place.
      index = watcher->result();
    } catch (const std::exception& e) {
      services_.prompter->warning(this, tr_text(texts::TAB_SOURCE), QString::fromUtf8(e.what()));
      return;
    }
    session_.source_root = root;
    // The copies of an earlier sort into a folder inside the source are no photos of it.
    orders::exclude_folder(index, root, session_.output_root);
    // The text is filled before the index is moved into the session, since a moved-from index may
    // no longer hold these values.
    source_tab_->info_label->setText(tr_text(texts::SOURCE_INFO)
                                         .arg(QString::fromStdString(index.garden_name))
                                         .arg(index.groups.size())
                                         .arg(index.total_files)
                                         .arg(session_.sheet_count()));
    session_.source_index = std::move(index);
    if (actions_) actions_->rebuild_and_refresh();
  });
  // The watcher is connected before it gets its future, and the task owns copies of root and mode,
  // so it does not depend on this function's locals.
  watcher->setFuture(QtConcurrent::run(&index_pool_, [root, mode] { return orders::build_source_index(root, mode); }));
}

void MainWindow::choose_output_folder() {
  const QString folder = services_.dialogs->choose_folder(
      this, tr_text(texts::OUTPUT_DIALOG_TITLE), services_.ui_state->start_folder(folder_purpose::SORTING_RESULT));
  if (folder.isEmpty()) return;
  services_.ui_state->remember_folder(folder_purpose::SORTING_RESULT, folder);
  session_.output_root = folder.toStdString();
  output_tab_->info_label->setText(tr_text(texts::OUTPUT_INFO).arg(folder));
  // Covers an output folder chosen after the source; the other order is covered when the indexing
  // finishes. The order lines are rebuilt only if exclude_folder returns true.
  if (session_.source_index &&
      orders::exclude_folder(*session_.source_index, session_.source_root, session_.output_root) && actions_)
    actions_->rebuild_and_refresh();
}

// ---- Remembered layout ----

void MainWindow::restore_window_state() {
  UiState& ui = *services_.ui_state;
  const QByteArray geometry = ui.bytes(STATE_KEY, "geometry");
  // Used when nothing is stored or Qt rejects the stored geometry.
  if (geometry.isEmpty() || !restoreGeometry(geometry)) {
    // First run: most of the screen, at least the least size.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
      // Nine tenths of the free area, raised to the least size: 1920 x 1040 gives 1728 x 936,
      // while 1280 x 680 would give 1152 x 612 and becomes 1180 x 620.
      const QSize room = screen->availableGeometry().size() * 0.9;
      resize(std::max(MIN_WIDTH, room.width()), std::max(MIN_HEIGHT, room.height()));
    }
  }
  // Without a stored state the splitters keep their default sizes.
  if (const QByteArray s = ui.bytes(STATE_KEY, "sheets_splitter"); !s.isEmpty()) sheets_tab_->splitter->restoreState(s);
  if (const QByteArray s = ui.bytes(STATE_KEY, "review_splitter"); !s.isEmpty() && review_tab_->splitter)
    review_tab_->splitter->restoreState(s);
  review_tab_->only_uncertain_check->setChecked(ui.flag(STATE_KEY, "only_uncertain", false));
  review_tab_->only_current_check->setChecked(ui.flag(STATE_KEY, "only_current", false));
  sheets_tab_->attention_filter_check->setChecked(ui.flag(STATE_KEY, "attention_only", false));
  // The crop is remembered by its text and not its position, so it survives a change in the order
  // of the entries. A text no longer offered leaves the present choice.
  if (const QString header = ui.text(STATE_KEY, "header_crop"); !header.isEmpty()) {
    const int i = review_tab_->header_choice->findText(header);
    if (i >= 0) review_tab_->header_choice->setCurrentIndex(i);
  }
}

// Writes the same keys that restore_window_state reads, so a key has to be changed in both.
void MainWindow::save_window_state() {
  UiState& ui = *services_.ui_state;
  ui.set_bytes(STATE_KEY, "geometry", saveGeometry());
  ui.set_bytes(STATE_KEY, "sheets_splitter", sheets_tab_->splitter->saveState());
  if (review_tab_->splitter) ui.set_bytes(STATE_KEY, "review_splitter", review_tab_->splitter->saveState());
  ui.set_flag(STATE_KEY, "only_uncertain", review_tab_->only_uncertain_check->isChecked());
  ui.set_flag(STATE_KEY, "only_current", review_tab_->only_current_check->isChecked());
  ui.set_flag(STATE_KEY, "attention_only", sheets_tab_->attention_filter_check->isChecked());
  ui.set_text(STATE_KEY, "header_crop", review_tab_->header_choice->currentText());
}

// ---- Closing ----

void MainWindow::closeEvent(QCloseEvent* event) {
  // A repeated close is accepted without asking or saving again, and without a second
  // back_requested.
  if (closed_) {
    event->accept();
    return;
  }
  // Asked before anything is stopped or saved, so a refusal leaves the window working as before.
  if (!parts_.may_close()) {
    event->ignore();
    return;
  }
  // Background reading ends first; then the layout is stored, and the controls are copied into the
  // settings just before these are written.
  page_review_->stop_background();
  save_window_state();
  sync_settings_from_controls();
  try {
    services_.save_settings(session_.settings);
  } catch (const std::exception& e) {
    // The window still closes; the operator learns the choices were not kept.
    services_.prompter->warning(this, tr_text(texts::ATTENTION), QString::fromUtf8(e.what()));
  }
  closed_ = true;
  event->accept();
  // The zero timer sends the signal after closeEvent has returned, so a receiver that deletes the
  // window does not do so in the middle of this handler. With the window as context, nothing is
  // sent if it is destroyed earlier.
  QTimer::singleShot(0, this, [this] { Q_EMIT back_requested(); });
}

}  // namespace pixmerel::app::sorting
