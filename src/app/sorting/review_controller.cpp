/*
 * Connects the review tab's widgets to the page results held in the session and writes the
 * operator's corrections back into them. A correction changes the current PageResult first. Most
 * then go through corrected(), which redraws the preview, rebuilds the order items from the pages,
 * refills the table, digital status and summary, and marks the corrections. Page moves only set
 * current_page in the session and ask the window context to show that page. Programmatic writes to
 * the column fields and the child name must stay silent, since both act on textChanged and would
 * otherwise store one page's text in another.
 */
#include "app/sorting/review_controller.h"

#include <QCheckBox>
#include <QColor>
#include <QEvent>
#include <QFont>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTableView>
#include <algorithm>
#include <set>

#include "app/app_services.h"
#include "app/sorting/output_dialogs.h"
#include "app/sorting/page_checks.h"
#include "app/sorting/page_preview.h"
#include "app/sorting/review_corrections.h"
#include "app/sorting/review_lines_model.h"
#include "app/sorting/review_rows.h"
#include "app/sorting/review_texts.h"
#include "app/sorting/sorting_outputs.h"
#include "app/sorting/sorting_session.h"
#include "app/sorting/summary_texts.h"
#include "common/text_rules.h"
#include "worker/orders/pricing.h"

namespace pixmerel::app::sorting {

namespace t = review_texts;

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// Text and colour for one digital status; both pointers refer to constants, so the struct owns
// nothing and can be copied freely.
struct DigitalLook {
  const char* text;
  const char* colour;
};

// Any status other than the three known ones, an empty one included, gets the neutral text in
// black.
DigitalLook digital_look(const std::string& status) {
  if (status == "none") return {t::DIGITAL_NONE, "#888"};
  if (status == "paid") return {t::DIGITAL_PAID, "#CC6600"};
  if (status == "free") return {t::DIGITAL_FREE, "#339966"};
  return {t::NO_VALUE, "#000"};
}

// Shows the page's child name without firing the change handler, and leaves the
// field alone while it already holds that name (the operator may be typing it).
void show_child_name(QLineEdit* field, const std::string& name) {
  // The comparison ignores outer spaces because child_name_changed stores the trimmed name: with
  // "Anna " typed and "Anna" stored, the field is left alone and the space survives until the next
  // word is typed.
  if (text::trim(field->text().toStdString()) == name) return;
  const QSignalBlocker block(field);
  field->setText(QString::fromStdString(name));
}

QString digital_style(const char* colour) {
  return QStringLiteral("font-weight: bold; font-size: 13px; color: %1;").arg(QLatin1String(colour));
}

}  // namespace

// Every control is optional and connected only when present, so the controller also works with a
// partial set of widgets. Without given outputs it creates its own.
ReviewController::ReviewController(const ReviewControls& controls, SortingWindowContext& context,
                                   std::shared_ptr<SortingOutputs> outputs, QObject* parent)
    : QObject(parent),
      controls_(controls),
      context_(context),
      outputs_(outputs ? std::move(outputs) : std::make_shared<SortingOutputs>()) {
  // The outputs are shared and may outlive this object, so the raw pointer handed over here is
  // taken back in the destructor.
  outputs_->set_review(this);
  outputs_->set_context(&context_);
  const ReviewControls& c = controls_;
  if (c.apply_copy_edits_button)
    connect(c.apply_copy_edits_button, &QPushButton::clicked, this, &ReviewController::apply_copy_edits);
  if (c.confirm_uncertain_button)
    connect(c.confirm_uncertain_button, &QPushButton::clicked, this, &ReviewController::confirm_all_uncertain);
  for (QCheckBox* filter : {c.only_uncertain_check, c.only_current_check})
    if (filter) connect(filter, &QCheckBox::toggled, this, &ReviewController::refresh_review_table);
  if (c.apply_start_button)
    connect(c.apply_start_button, &QPushButton::clicked, this, &ReviewController::apply_page_start);
  if (c.accept_ocr_button) connect(c.accept_ocr_button, &QPushButton::clicked, this, &ReviewController::accept_ocr);
  if (c.ignore_ocr_button) connect(c.ignore_ocr_button, &QPushButton::clicked, this, &ReviewController::ignore_ocr);
  if (c.apply_manual_button)
    connect(c.apply_manual_button, &QPushButton::clicked, this, &ReviewController::apply_column_fields);
  // textChanged also fires for setText, hence the suspend flag: while a page's values are being
  // loaded, the handler must not read the fields back into the page.
  for (QLineEdit* field : c.column_fields) {
    if (!field) continue;
    connect(field, &QLineEdit::textChanged, this, [this] {
      if (!context_.session().suspend_column_edits) apply_column_fields();
    });
  }
  if (c.child_name_edit)
    connect(c.child_name_edit, &QLineEdit::textChanged, this, &ReviewController::child_name_changed);
  if (c.next_attention_button)
    connect(c.next_attention_button, &QPushButton::clicked, this, [this] { go_to_attention(1); });
  if (c.prev_attention_button)
    connect(c.prev_attention_button, &QPushButton::clicked, this, [this] { go_to_attention(-1); });
  // The spin box counts pages from 1 and the session from 0, so 1 opens page 0. Setting it to the
  // page already shown ends in go_to_page without effect.
  if (c.page_number_spin)
    connect(c.page_number_spin, &QSpinBox::valueChanged, this, [this](int n) { go_to_page(n - 1); });
  if (c.review_table) {
    // A model already installed on the table is reused; otherwise a new one is created, owned by
    // the table.
    model_ = qobject_cast<ReviewLinesModel*>(c.review_table->model());
    if (!model_) {
      model_ = new ReviewLinesModel(c.review_table);
      c.review_table->setModel(model_);
    }
    // Must come after setModel, which gives the view a new selection model; a connection made
    // earlier would listen to the old one.
    connect(c.review_table->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            &ReviewController::show_cell_zoom);
  }
}

// Numbers outside the sheet list change nothing. The session's page is set first because
// show_current_page takes no argument.
void SortingWindowContext::open_review_page(int page) {
  if (page < 0 || page >= session().sheet_count()) return;
  session().current_page = page;
  show_current_page();
}

ReviewController::~ReviewController() { outputs_->set_review(nullptr); }

// Returns null when the current page has no entry in the pipeline. The pointer goes into a vector,
// so it must be fetched again after anything that may have changed the pages.
PageResult* ReviewController::current_result() {
  SortingSession& s = context_.session();
  if (s.current_page < 0 || s.current_page >= static_cast<int>(s.pipeline.pages.size())) return nullptr;
  return &s.pipeline.pages[static_cast<std::size_t>(s.current_page)];
}

// Not a plain getter: the settings are first brought up to date from the window's controls, so a
// correction uses the column count the operator sees.
int ReviewController::columns() {
  context_.sync_settings_from_controls();
  return context_.session().settings.columns_per_page;
}

// The rebuild comes first because the table and the digital status read the order items and the
// summary in the session.
void ReviewController::rebuild_and_refresh() {
  outputs_->rebuild(context_);
  refresh_review_table();
  refresh_digital_status(context_.session().current_page);
  outputs_->refresh_summary();
}

// The common end of a correction, called once the PageResult has been changed. The preview is
// redrawn only if asked for and if a refresh callback is set.
void ReviewController::corrected(bool preview_changed) {
  if (preview_changed && preview_refresh_) preview_refresh_();
  rebuild_and_refresh();
  outputs_->mark_corrections();
}

void ReviewController::fill_page_controls(int page) {
  SortingSession& s = context_.session();
  if (page < 0 || page >= static_cast<int>(s.pipeline.pages.size())) return clear_page_controls();
  const PageResult& p = s.pipeline.pages[static_cast<std::size_t>(page)];
  const ReviewControls& c = controls_;
  if (c.page_start_spin) c.page_start_spin->setValue(p.start_frame);
  if (c.start_label)
    c.start_label->setText(q("Start frame: " + std::to_string(p.start_frame) + " (источник: " + p.start_frame_source +
                             ")" + (start_doubted(p) ? t::START_DOUBTED_LABEL : "")));
  // Without the suspension the first setText would run apply_column_fields while the remaining
  // fields still hold the previous page's numbers, and these would be written into this page. The
  // former value is restored instead of false, so a caller's own suspension stays in force.
  const bool suspended = s.suspend_column_edits;
  s.suspend_column_edits = true;
  for (std::size_t i = 0; i < c.column_fields.size(); ++i) {
    if (!c.column_fields[i]) continue;
    // The page may have fewer columns than there are fields, or a column without a number; both
    // leave the field empty.
    const bool known = i < p.col_frames.size() && p.col_frames[i];
    c.column_fields[i]->setText(known ? QString::number(*p.col_frames[i]) : QString());
  }
  s.suspend_column_edits = suspended;
  if (c.ocr_label) {
    int uncertain = 0;
    for (const OrderMarkPtr& m : p.marks)
      if (m && is_uncertain(*m)) ++uncertain;
    c.ocr_label->setText(q("OCR: valid=" + std::to_string(p.ocr_valid_count) + " | " +
                           (p.ocr_is_consistent ? "consistent" : "inconsistent") + " | mode=" + p.ocr_mode +
                           " | uncertain=" + std::to_string(uncertain)));
  }
  if (c.child_name_edit) show_child_name(c.child_name_edit, p.child_name);
}

// The state for a page without a result. The column fields are emptied under the same suspension
// as in fill_page_controls, so clearing them is not taken for an edit.
void ReviewController::clear_page_controls() {
  SortingSession& s = context_.session();
  const ReviewControls& c = controls_;
  if (c.start_label) c.start_label->setText(QString::fromUtf8(t::START_LABEL_EMPTY));
  if (c.ocr_label) c.ocr_label->setText(QString::fromUtf8(t::OCR_LABEL_EMPTY));
  const bool suspended = s.suspend_column_edits;
  s.suspend_column_edits = true;
  for (QLineEdit* field : c.column_fields)
    if (field) field->clear();
  s.suspend_column_edits = suspended;
  if (model_) model_->clear();
  if (c.digital_status_label) {
    c.digital_status_label->setText(QString::fromUtf8(t::DIGITAL_EMPTY));
    c.digital_status_label->setStyleSheet(digital_style("#000"));
  }
}

void ReviewController::refresh_review_table() { fill_review_table(true); }

// Copy counts typed but not yet applied survive an ordinary refresh, such as a filter toggle;
// false discards them first.
void ReviewController::fill_review_table(bool keep_typed_copies) {
  if (!model_) return;
  if (!keep_typed_copies) model_->clear_typed();
  const SortingSession& s = context_.session();
  const bool only_current = controls_.only_current_check && controls_.only_current_check->isChecked();
  const bool only_uncertain = controls_.only_uncertain_check && controls_.only_uncertain_check->isChecked();
  // One flag for each page, in the order of the pipeline's pages.
  std::vector<bool> start_doubted_pages;
  for (const PageResult& p : s.pipeline.pages) start_doubted_pages.push_back(start_doubted(p));
  model_->update(s.items, s.current_page, only_current, only_uncertain, start_doubted_pages);
  // The current row may now hold another line or none, so the zoom is renewed even though no row
  // change was signalled.
  show_cell_zoom();
}

// Shows the enlarged cell for an uncertain line only. With no current row (-1), a certain line or
// a page without a result the pixmap stays null, which hides the label.
void ReviewController::show_cell_zoom() {
  QLabel* zoom = controls_.cell_zoom_label;
  if (!zoom || !model_ || !controls_.review_table) return;
  const int row = controls_.review_table->currentIndex().row();
  SortingSession& s = context_.session();
  QPixmap pixmap;
  if (row >= 0 && row < model_->line_count() && model_->line(row).uncertain) {
    const ReviewRow& line = model_->line(row);
    if (const PageResult* page = s.page_result(line.page))
      pixmap = cell_zoom(s.recognition_template, *page, line.cell_row, line.cell_col, QSize(zoom->width(), 200));
  }
  zoom->setPixmap(pixmap);
  zoom->setVisible(!pixmap.isNull());
}

// Updates the label and the child name field, and also stores the status and the name requirement
// in the page result when there is one.
void ReviewController::refresh_digital_status(int page) {
  SortingSession& s = context_.session();
  // Null until a summary has been made; otherwise it points into the session and is used only
  // within this call.
  const OrderSummary* summary = s.pipeline.summary ? &*s.pipeline.summary : nullptr;
  const std::string status = orders::get_digital_status(s.items, page, summary);
  const DigitalLook look = digital_look(status);
  std::string text = std::string(t::DIGITAL_PREFIX) + look.text;
  if (status == "free") {
    const std::vector<int> frames = orders::get_free_digital_frames_for_page(s.items, page, summary);
    if (!frames.empty()) text += "  (кадры: " + join_numbers(frames, 10) + ")";
  }
  if (controls_.digital_status_label) {
    controls_.digital_status_label->setText(q(text));
    controls_.digital_status_label->setStyleSheet(digital_style(look.colour));
  }
  const bool required = orders::check_child_name_required(s.items, page, summary);
  PageResult* p = (page >= 0 && page < static_cast<int>(s.pipeline.pages.size()))
                      ? &s.pipeline.pages[static_cast<std::size_t>(page)]
                      : nullptr;
  if (p) {
    p->child_name_required = required;
    p->digital_status = status;
  }
  if (controls_.child_name_edit) {
    // The name can be typed only where the page's order requires one.
    controls_.child_name_edit->setEnabled(required);
    show_child_name(controls_.child_name_edit, p ? p->child_name : std::string());
  }
}

void ReviewController::previous_page() {
  SortingSession& s = context_.session();
  if (s.current_page <= 0) return;
  --s.current_page;
  context_.show_current_page();
}

// The page changes when neither check warns, or when show_check returns false for the warning;
// true ends the step here.
void ReviewController::next_page() {
  SortingSession& s = context_.session();
  std::optional<CheckFailure> warning = advance_check(s.pipeline.pages, s.current_page);
  // Asked only when the first check found nothing, so one step shows at most one warning.
  if (!warning) warning = frame_number_check(s.pipeline.pages, s.current_page);
  // A warning never keeps the operator on the page: it is said, and the page
  // goes on needing attention until it is mended.
  if (warning && outputs_->show_check(*warning)) return;
  // Tested after the checks, so the last sheet is still checked although there is no page to move
  // to.
  if (s.current_page + 1 >= s.sheet_count()) return;
  ++s.current_page;
  context_.show_current_page();
}

// Direct jump without the checks of next_page; the current page is not loaded again.
void ReviewController::go_to_page(int page) {
  SortingSession& s = context_.session();
  if (page < 0 || page >= s.sheet_count() || page == s.current_page) return;
  s.current_page = page;
  context_.show_current_page();
}

// Step 1 searches forward and -1 backward from the current page; when the search finds nothing the
// operator is told and the page stays.
void ReviewController::go_to_attention(int step) {
  const SortingSession& s = context_.session();
  const std::optional<int> page = next_needing_attention(s.pipeline.pages, s.sheet_count(), s.current_page, step);
  if (!page) {
    context_.prompter().information(context_.window_widget(), QString::fromUtf8(t::ATTENTION_TITLE),
                                    QString::fromUtf8(t::NOTHING_NEEDS_ATTENTION));
    return;
  }
  go_to_page(*page);
}

void ReviewController::cell_clicked(int row, int col, int choice) {
  PageResult* page = current_result();
  // A click that apply_cell_choice reports as changing nothing ends here, sparing the rebuild.
  if (!page || !apply_cell_choice(*page, row, col, choice)) return;
  corrected(true);
}

void ReviewController::header_clicked(int col) {
  PageResult* page = current_result();
  if (!page) return;
  const bool known =
      col >= 0 && col < static_cast<int>(page->col_frames.size()) && page->col_frames[static_cast<std::size_t>(col)];
  // The dialog starts from the column's present number, or from 1 when it has none.
  const int present = known ? *page->col_frames[static_cast<std::size_t>(col)] : 1;
  const std::optional<int> value = outputs_->services().dialogs->get_int(
      context_.window_widget(), QString::fromUtf8(t::FRAME_INPUT_TITLE),
      QString::fromUtf8(t::FRAME_INPUT_TEXT) + QString::number(col + 1) + QLatin1Char(':'), present, 1, 99999);
  if (!value) return;
  // The pages may have changed while the dialog was open, so the earlier pointer is not used
  // again.
  page = current_result();
  if (!page) return;
  apply_header_frame(*page, col, *value, columns());
  // Setting one header may affect other columns' numbers, so all the fields are loaded again from
  // the page.
  fill_page_controls(context_.session().current_page);
  corrected(true);
}

void ReviewController::apply_copy_edits() {
  PageResult* page = current_result();
  if (!page || !model_) return;
  // Only the lines of the page shown: another page may hold a mark of the same identity.
  sorting::apply_copy_edits(*page, model_->copy_texts(page->page_index));
  // Must precede corrected(), whose own refresh keeps typed copies and would leave the applied
  // entries marked as typed.
  fill_review_table(false);  // the table shows what was applied, and nothing typed stays
  corrected(true);
}

// Works on all pages, not just the one shown, and therefore asks first, naming the number of lines
// and pages. Without uncertain marks it returns silently.
void ReviewController::confirm_all_uncertain() {
  SortingSession& s = context_.session();
  std::set<int> pages;
  for (const PageResult& p : s.pipeline.pages)
    if (page_has_uncertain(p)) pages.insert(p.page_index);
  if (pages.empty()) return;
  const auto lines = std::count_if(s.items.begin(), s.items.end(),
                                   [](const OrderItem& item) { return item.mark && is_uncertain(*item.mark); });
  if (!context_.prompter().question(
          context_.window_widget(), QString::fromUtf8(t::CONFIRM_ALL_TITLE),
          QString::fromUtf8(t::CONFIRM_ALL_QUESTION).arg(lines).arg(static_cast<int>(pages.size()))))
    return;
  // The namespace is spelled out because the member of the same name hides the free function.
  sorting::confirm_all_uncertain(s.pipeline);
  if (preview_refresh_) preview_refresh_();
  refresh_review_table();
  fill_page_controls(s.current_page);
  outputs_->mark_corrections();
}

// The spin box value takes effect only here, on the button. The page is then shown anew through
// the context instead of going through corrected().
void ReviewController::apply_page_start() {
  PageResult* page = current_result();
  if (!page || !controls_.page_start_spin) return;
  sorting::apply_page_start(*page, controls_.page_start_spin->value(), columns());
  outputs_->mark_corrections();
  context_.show_current_page();
}

void ReviewController::accept_ocr() {
  PageResult* page = current_result();
  if (!page) return;
  sorting::accept_ocr(*page);
  fill_page_controls(context_.session().current_page);
  corrected(true);
}

void ReviewController::ignore_ocr() {
  PageResult* page = current_result();
  if (!page) return;
  // Unlike accepting, ignoring the OCR needs the current column count, which columns() takes fresh
  // from the controls.
  sorting::ignore_ocr(*page, columns());
  fill_page_controls(context_.session().current_page);
  corrected(true);
}

// Runs on the button and on each edit of a field. The fields are not filled again afterwards, as
// that would replace text the operator is still typing.
void ReviewController::apply_column_fields() {
  PageResult* page = current_result();
  if (!page) return;
  std::vector<std::string> texts;
  // A missing field contributes an empty text, so entry i still belongs to column i.
  for (QLineEdit* field : controls_.column_fields) texts.push_back(field ? field->text().toStdString() : "");
  sorting::apply_column_fields(*page, texts, columns());
  corrected(true);
}

void ReviewController::child_name_changed(const QString& text) {
  PageResult* page = current_result();
  if (!page) return;
  // Stored without outer spaces: " Anna " becomes "Anna".
  page->child_name = text::trim(text.toStdString());
  // The table shows no names: nothing else needs refreshing while the operator types.
  orders::apply_child_name(context_.session().items, page->page_index, page->child_name);
  outputs_->mark_corrections();
}

}  // namespace pixmerel::app::sorting
