/*
 * Builds the summary tab, fills its tables and boxes from the session, and starts the sorting and
 * report jobs. A job passes its checks first, then the results are rebuilt, the tab goes busy and
 * the runner gets a snapshot of the session; the matching finished method ends the busy state and
 * shows the outcome. The tab shares one SortingOutputs with other parts of the window, which can
 * ask it to refresh through a callback. A refresh that comes while another tab is in front is put
 * off until this one is shown.
 */
#include "app/sorting/summary_tab.h"

#include <QCheckBox>
#include <QDir>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTableWidget>
#include <QVBoxLayout>
#include <filesystem>

#include "app/app_services.h"
#include "app/sorting/output_dialogs.h"
#include "app/sorting/output_job_runner.h"
#include "app/sorting/page_checks.h"
#include "app/sorting/review_controls.h"
#include "app/sorting/sorting_outputs.h"
#include "app/sorting/sorting_session.h"
#include "app/sorting/summary_tab_texts.h"
#include "app/sorting/summary_texts.h"
#include "application/services/calculated_order_service.h"
#include "common/json_file.h"

namespace pixmerel::app::sorting {

namespace t = summary_texts;
namespace fs = std::filesystem;

namespace {

// Decodes the UTF-8 text constants; the Latin-1 conversion used for object names would garble
// Cyrillic.
QString u(const char* s) { return QString::fromUtf8(s); }
QString q(const std::string& s) { return QString::fromStdString(s); }

// Pale blue behind total rows, so that they stand out from the product and group rows.
const QColor TOTAL_BACKGROUND(220, 235, 255);

// The object name goes through Latin-1 and so must be plain ASCII. The accessible name is taken
// from the label's text after it is set, so the two cannot differ.
QLabel* section_label(const char* text, QWidget* parent, const char* name) {
  auto* label = new QLabel(u(text), parent);
  label->setObjectName(QLatin1String(name));
  label->setAccessibleName(label->text());
  return label;
}

// Starts empty, since refresh_summary supplies the text. Word wrap lets long texts grow downwards
// instead of widening the tab.
QLabel* box_label(QWidget* parent, const char* name, const char* style) {
  auto* label = new QLabel(parent);
  label->setObjectName(QLatin1String(name));
  label->setWordWrap(true);
  label->setStyleSheet(u(style));
  return label;
}

// Taking the headers as a reference to an array of four makes a list of another length a compile
// error, which keeps it in step with the four columns here and in fill_table. Rows beyond
// max_height scroll inside the table.
QTableWidget* summary_table(const char* const (&headers)[4], int max_height, QWidget* parent, const char* name,
                            const char* accessible) {
  auto* table = new QTableWidget(0, 4, parent);
  table->setObjectName(QLatin1String(name));
  table->setAccessibleName(u(accessible));
  QStringList labels;
  for (const char* h : headers) labels << u(h);
  table->setHorizontalHeaderLabels(labels);
  table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  table->verticalHeader()->setVisible(false);
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table->setMaximumHeight(max_height);
  return table;
}

QPushButton* action_button(const char* text, QWidget* parent, const char* name) {
  auto* button = new QPushButton(u(text), parent);
  button->setObjectName(QLatin1String(name));
  button->setAccessibleName(button->text());
  return button;
}

// The error_code overload makes a missing or inaccessible path give false instead of throwing. An
// empty path is refused before the file system is asked.
bool is_folder(const std::string& path) {
  std::error_code ec;
  return !path.empty() && fs::is_directory(path_from_utf8(path), ec);
}

}  // namespace

// Without shared outputs the tab makes its own, so outputs_ is set either way. The refresh
// callback is registered before build() creates the widgets it writes to, so nothing in between
// may trigger a refresh.
SummaryTab::SummaryTab(SortingWindowContext& context, QWidget* parent, std::shared_ptr<SortingOutputs> outputs)
    : QWidget(parent),
      context_(context),
      outputs_(outputs ? std::move(outputs) : std::make_shared<SortingOutputs>()),
      runner_(new OutputJobRunner(this)) {
  setObjectName(QStringLiteral("summary_tab"));
  outputs_->set_context(&context_);
  outputs_->set_summary_refresh([this] { refresh_summary(); });
  build();
}

// The outputs are shared and may outlive the tab. The callback holds a raw this, so it has to be
// withdrawn here or a later refresh would reach a destroyed widget.
SummaryTab::~SummaryTab() { outputs_->set_summary_refresh(nullptr); }

void SummaryTab::build() {
  auto* layout = new QVBoxLayout(this);
  auto* buttons = new QHBoxLayout;
  sort_button_ = action_button(t::SORT_BUTTON, this, "sort_button");
  sort_button_->setStyleSheet(u(t::SORT_BUTTON_STYLE));
  report_button_ = action_button(t::REPORT_BUTTON, this, "report_button");
  report_button_->setStyleSheet(u(t::REPORT_BUTTON_STYLE));
  open_button_ = action_button(t::OPEN_FOLDER_BUTTON, this, "open_output_folder_button");
  export_button_ = action_button(t::EXPORT_BUNDLE_BUTTON, this, "export_bundle_button");
  // The order of this list is the order of the buttons from left to right.
  for (QPushButton* b : {sort_button_, report_button_, open_button_, export_button_}) buttons->addWidget(b);
  layout->addLayout(buttons);

  allow_doubtful_ = new QCheckBox(u(t::ALLOW_DOUBTFUL_CHECK), this);
  allow_doubtful_->setObjectName(QStringLiteral("allow_doubtful_check"));
  allow_doubtful_->setAccessibleName(allow_doubtful_->text());
  layout->addWidget(allow_doubtful_);

  auto* scroll = new QScrollArea(this);
  scroll->setObjectName(QStringLiteral("summary_scroll"));
  scroll->setWidgetResizable(true);
  auto* content = new QWidget(scroll);
  content->setObjectName(QStringLiteral("summary_content"));
  auto* list = new QVBoxLayout(content);
  list->setSpacing(8);

  header_ = new QLabel(u(t::WAITING), content);
  header_->setObjectName(QStringLiteral("summary_header_label"));
  header_->setStyleSheet(u(t::HEADER_STYLE));
  list->addWidget(header_);
  list->addWidget(section_label(t::BY_PRODUCT, content, "by_product_label"));
  products_ = summary_table(t::PRODUCT_HEADERS, 250, content, "products_table", t::BY_PRODUCT);
  list->addWidget(products_);
  list->addWidget(section_label(t::BY_GROUP, content, "by_group_label"));
  groups_ = summary_table(t::GROUP_HEADERS, 200, content, "groups_table", t::BY_GROUP);
  list->addWidget(groups_);
  list->addWidget(section_label(t::DIGITAL, content, "digital_section_label"));
  digital_ = box_label(content, "summary_digital_label", t::DIGITAL_STYLE);
  list->addWidget(digital_);
  list->addWidget(section_label(t::PROMOTION, content, "promotion_section_label"));
  promotion_ = box_label(content, "summary_promotion_label", t::GREEN_STYLE);
  list->addWidget(promotion_);
  warnings_ = box_label(content, "summary_warnings_label", t::YELLOW_STYLE);
  list->addWidget(warnings_);
  // Takes up the spare height, so the sections stay together at the top when the window is tall.
  list->addStretch(1);
  // Comes after the content's layout is in place: Qt requires the layout to be set before the
  // widget is handed to the scroll area, or the content may not show.
  scroll->setWidget(content);
  layout->addWidget(scroll, 1);

  connect(sort_button_, &QPushButton::clicked, this, &SummaryTab::sort);
  connect(report_button_, &QPushButton::clicked, this, &SummaryTab::generate_report);
  connect(open_button_, &QPushButton::clicked, this, &SummaryTab::open_output_folder);
  connect(export_button_, &QPushButton::clicked, this, &SummaryTab::export_bundle);
}

// Replaces the whole content of a table. An empty list leaves no rows, just the headers.
void SummaryTab::fill_table(QTableWidget* table, const std::vector<SummaryRow>& rows) {
  table->clearContents();
  table->setRowCount(static_cast<int>(rows.size()));
  QFont bold = table->font();
  bold.setBold(true);
  for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
    const SummaryRow& row = rows[static_cast<std::size_t>(r)];
    // The order of these four texts is the column order and has to match the header arrays.
    const std::string texts[] = {row.name, row.copies, row.frames, row.sum};
    for (int c = 0; c < 4; ++c) {
      auto* item = new QTableWidgetItem(q(texts[c]));
      if (row.total) {
        item->setBackground(TOTAL_BACKGROUND);
        // A total row is coloured across all four columns, but bold just in the name (0) and the
        // sum (3).
        if (c == 0 || c == 3) item->setFont(bold);
      }
      // The table takes ownership of the item and deletes it when the cells are next cleared.
      table->setItem(r, c, item);
    }
  }
}

// Does nothing but note the need while the window is visible and this tab is not. With the whole
// window still hidden it fills the texts at once.
void SummaryTab::refresh_summary() {
  // Behind another tab the texts are made when the tab is shown.
  if (window()->isVisible() && !isVisible()) {
    stale_ = true;
    return;
  }
  stale_ = false;
  const SortingSession& s = context_.session();
  const SummaryTexts texts = build_summary_texts(s.pipeline, s.settings);
  header_->setText(q(texts.header));
  // The header is written even when there is no summary; the rest needs the texts that has_summary
  // announces.
  if (!texts.has_summary) return;
  fill_table(products_, texts.products);
  fill_table(groups_, texts.groups);
  digital_->setText(q(texts.digital));
  promotion_->setText(q(texts.promotion));
  warnings_->setText(q(texts.warnings));
  // The style is set on each refresh because the same box turns from yellow to green when there
  // are no warnings, and back.
  warnings_->setStyleSheet(u(texts.no_warnings ? t::GREEN_STYLE : t::YELLOW_STYLE));
}

// Catches up on a refresh that was put off. Qt already counts the widget as visible here, so
// refresh_summary does not postpone it again.
void SummaryTab::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (stale_) refresh_summary();
}

// Tells the shared outputs as well as the buttons, so other parts can learn that a job is running.
// A call with true needs a later one with false, which the two finished methods make first.
void SummaryTab::set_busy(bool busy) {
  outputs_->set_job_running(busy);
  for (QPushButton* b : {sort_button_, report_button_, open_button_, export_button_}) b->setEnabled(!busy);
}

// The checks run from cheap to final, and the first one that fails ends the attempt before
// anything is marked busy. Two of them depend on the operator: the checkbox waives the doubtful
// pages, and repeated frames ask a question whose "no" stops the sort.
void SummaryTab::sort() {
  if (runner_->running() || !context_.check_inputs()) return;
  SortingSession& s = context_.session();
  Prompter& prompter = context_.prompter();
  QWidget* window = context_.window_widget();
  // A check that names pages offers to go to the first of them.
  const auto warn = [&](const CheckFailure& f) { outputs_->show_check(f); };

  // The child-name needs of every page, also of pages recognised but never shown.
  outputs_->rebuild(context_);

  // Not covered by the checkbox below: a failure here blocks sorting even when doubtful pages are
  // allowed.
  if (const auto blocked = sorting_precondition(s.pipeline.pages, s.sheets.size())) return warn(*blocked);
  if (!allow_doubtful_->isChecked())
    if (const auto doubtful = doubt_block(s.pipeline.pages)) return warn(*doubtful);
  if (const auto repeated = repeated_frames_check(s.pipeline.pages))
    if (!prompter.question(window, q(repeated->title), q(repeated->text) + u(t::REPEAT_QUESTION))) return;
  const FeatureAccess access = outputs_->check(t::SORT_FEATURE);
  if (!access.allowed) return prompter.warning(window, u(t::SORT_FEATURE), q(access.message));

  // Runs before the snapshot is taken, so the job gets the rebuilt results and not those from
  // before the checks.
  outputs_->rebuild_and_refresh(context_);
  set_busy(true);
  // The true marks a sorting job; generate_report passes false to the same function and runner.
  runner_->start(outputs_->services().run_job, snapshot_output_job(context_.session(), true), window, u(t::SORT_TITLE),
                 [this](const OutputJobResult& r) { sort_finished(r); });
}

// Busy ends before any branch, since each of them returns and the buttons must come back after a
// failure too. Failure is tested first, then cancellation; corrections count as used just after a
// completed sort.
void SummaryTab::sort_finished(const OutputJobResult& r) {
  set_busy(false);
  QWidget* window = context_.window_widget();
  if (r.failed) return outputs_->services().dialogs->critical(window, u(t::SORT_TITLE), u(t::SORT_FAILED) + q(r.error));
  if (r.sorting.cancelled)
    return context_.prompter().information(window, u(t::RESULT_TITLE), q(stopped_result_text(r.sorting)));
  outputs_->corrections_used();
  context_.prompter().information(window, u(t::RESULT_TITLE), q(sort_result_text(r.sorting)));
}

// Asks for less than sort(): an output folder must be chosen and the feature allowed, but the
// pages are not checked for doubts or repeated frames.
void SummaryTab::generate_report() {
  if (runner_->running()) return;
  Prompter& prompter = context_.prompter();
  QWidget* window = context_.window_widget();
  if (context_.session().output_root.empty())
    return prompter.warning(window, u(t::ATTENTION_TITLE), u(t::CHOOSE_OUTPUT));
  const FeatureAccess access = outputs_->check(t::REPORT_FEATURE);
  if (!access.allowed) return prompter.warning(window, u(t::REPORT_FEATURE), q(access.message));

  outputs_->rebuild_and_refresh(context_);
  set_busy(true);
  runner_->start(outputs_->services().run_job, snapshot_output_job(context_.session(), false), window, u(t::PDF_TITLE),
                 [this](const OutputJobResult& r) { report_finished(r); });
}

void SummaryTab::report_finished(const OutputJobResult& r) {
  set_busy(false);
  QWidget* window = context_.window_widget();
  if (r.failed)
    return outputs_->services().dialogs->critical(window, u(t::PDF_TITLE), u(t::REPORT_FAILED) + q(r.error));
  // A job can end without an error and still produce no report; the empty path tells that apart
  // from success, and the corrections are then not counted as used.
  if (r.report.report_path.empty()) return context_.prompter().warning(window, u(t::PDF_TITLE), u(t::NO_REPORT));
  outputs_->corrections_used();
  context_.prompter().information(window, u(t::PDF_TITLE), q(report_result_text(r.report)));
}

// Tests the folder on disk and not just the setting, so one that was removed after it was chosen
// gives the warning.
void SummaryTab::open_output_folder() {
  const std::string& root = context_.session().output_root;
  if (!is_folder(root))
    return context_.prompter().warning(context_.window_widget(), u(t::ATTENTION_TITLE), u(t::OUTPUT_MISSING));
  context_.prompter().open_local_file(q(root));
}

// Runs directly in the click handler, without the runner or the busy state. The dialog opens in
// the output folder if that exists, else in the current directory.
void SummaryTab::export_bundle() {
  QWidget* window = context_.window_widget();
  const std::string& root = context_.session().output_root;
  const QString start = is_folder(root) ? q(root) : QDir::currentPath();
  OutputDialogs& dialogs = *outputs_->services().dialogs;
  const QString target = dialogs.save_file_name(window, u(t::BUNDLE_DIALOG_TITLE),
                                                QDir(start).filePath(u(t::BUNDLE_FILE_NAME)), u(t::BUNDLE_FILTER));
  // An empty name means the operator cancelled the dialog, so nothing is written or reported.
  if (target.isEmpty()) return;
  std::optional<fs::path> written;
  try {
    // Has three outcomes: an exception is shown as an error, an empty result means there was no
    // bundle to write, and a path means success. The final message shows this returned path rather
    // than the one chosen in the dialog.
    written = outputs_->services().orders->write_last_bundle(target.toStdString());
  } catch (const std::exception& e) {
    return dialogs.critical(window, u(t::BUNDLE_TITLE), u(t::BUNDLE_FAILED) + q(e.what()));
  }
  if (!written) return context_.prompter().warning(window, u(t::BUNDLE_TITLE), u(t::NO_BUNDLE));
  context_.prompter().information(window, u(t::BUNDLE_TITLE), u(t::BUNDLE_SAVED) + q(path_to_utf8(*written)));
}

}  // namespace pixmerel::app::sorting
