/*
 * Holds the table's shown lines, its total row and copy counts typed but not yet applied, and
 * answers the view's cell queries from them. update() gets freshly built rows from
 * build_review_table, finds the changed stretch and signals just that, then drops typed texts that
 * no longer fit. setData() stores a typed text beside the copies it replaced and leaves the row
 * itself alone; data() and copy_texts() both read through copies_text(), so what is shown is also
 * what gets collected. Row indexes below line_count() are lines, and the index equal to it is the
 * total.
 */
#include "app/sorting/review_lines_model.h"

#include <QBrush>
#include <QColor>
#include <QFont>
#include <algorithm>
#include <set>

#include "app/sorting/review_texts.h"

namespace pixmerel::app::sorting {

namespace t = review_texts;

namespace {

const QColor UNCERTAIN_BACKGROUND(255, 230, 180);
const QColor OK_BACKGROUND(200, 255, 200);
const QColor TOTAL_BACKGROUND(220, 235, 255);

const char* const HEADINGS[REVIEW_COLUMN_COUNT] = {"#",     "Кадр",       "Размер", "Копии", "Цена",
                                                   "Сумма", "Confidence", "Статус", "Файл"};

QString q(const std::string& s) { return QString::fromStdString(s); }

// The page is part of the key, so equal identities on two pages keep separate typed texts:
// identity "a" on page 2 gives "2|a". Rows sharing both page and identity share one text.
std::string typed_key(int page, const std::string& identity) { return std::to_string(page) + "|" + identity; }

}  // namespace

ReviewLinesModel::ReviewLinesModel(QObject* parent) : QAbstractTableModel(parent) {}

// Three lines give 4 rows with the total. Before the first update and after clear() the count is
// 0, which also makes data() refuse every index.
int ReviewLinesModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : (has_total_ ? line_count() + 1 : 0);
}

int ReviewLinesModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : REVIEW_COLUMN_COUNT;
}

QString ReviewLinesModel::copies_text(int row) const {
  const ReviewRow& r = line(row);
  if (!typed_.empty()) {
    const auto it = typed_.find(typed_key(r.page, r.identity));
    // The typed text counts only while the row still has the copies it was typed over; otherwise
    // the row's own count is shown, even before update() has dropped the entry.
    if (it != typed_.end() && it->second.first == r.copies) return it->second.second;
  }
  return q(r.copies);
}

QVariant ReviewLinesModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount() || index.column() >= REVIEW_COLUMN_COUNT) return {};
  const int col = index.column();
  // The total row has to be answered before line() is called below, because its index is one past
  // the end of rows_.
  if (is_total_row(index.row())) {
    if (role == Qt::DisplayRole || role == Qt::EditRole) {
      if (col == COL_NUMBER) return QString::fromUtf8(t::TOTAL);
      if (col == COL_SUM) return q(total_text_);
      return QString();
    }
    if (role == Qt::BackgroundRole) return QBrush(TOTAL_BACKGROUND);
    if (role == Qt::FontRole && (col == COL_NUMBER || col == COL_SUM)) {
      QFont bold;
      bold.setBold(true);
      return bold;
    }
    return {};
  }
  const ReviewRow& r = line(index.row());
  switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
      switch (col) {
        case COL_NUMBER:
          // Numbered from the position, not from the row's stored number, so a line that moves
          // needs no new row data, only a repaint of this column.
          return QString::number(index.row() + 1);
        case COL_FRAME:
          return q(r.frame);
        case COL_PRODUCT:
          return q(r.product);
        case COL_COPIES:
          return copies_text(index.row());
        case COL_PRICE:
          return q(r.price);
        case COL_SUM:
          return q(r.sum);
        case COL_CONFIDENCE:
          return q(r.confidence);
        case COL_STATUS:
          return q(r.status);
        case COL_FILE:
          return q(r.file);
        default:
          return {};
      }
    case Qt::BackgroundRole:
      if (col == COL_STATUS) return QBrush(r.uncertain ? UNCERTAIN_BACKGROUND : OK_BACKGROUND);
      return {};
    case IDENTITY_ROLE:
      if (col == COL_PRODUCT || col == COL_COPIES) return q(r.identity);
      return {};
    case SLOT_ROLE:
      if (col == COL_PRODUCT) return q(r.slot_id);
      return {};
    case PAGE_ROLE:
      return r.page;
    default:
      return {};
  }
}

QVariant ReviewLinesModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= REVIEW_COLUMN_COUNT)
    return QAbstractTableModel::headerData(section, orientation, role);
  return QString::fromUtf8(HEADINGS[section]);
}

Qt::ItemFlags ReviewLinesModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  if (index.column() == COL_COPIES && !is_total_row(index.row())) f |= Qt::ItemIsEditable;
  return f;
}

bool ReviewLinesModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  // The comparison with line_count() refuses the total row as well as rows past the end.
  if (role != Qt::EditRole || !index.isValid() || index.column() != COL_COPIES || index.row() >= line_count())
    return false;
  const ReviewRow& r = line(index.row());
  const QString text = value.toString();
  const std::string key = typed_key(r.page, r.identity);
  // Typing the original count back removes the entry. With 2 copies, typing "3" stores {"2", "3"};
  // typing "2" afterwards leaves nothing pending.
  if (text == q(r.copies)) {
    typed_.erase(key);
  } else {
    typed_[key] = {r.copies, text};
  }
  Q_EMIT dataChanged(index, index, {Qt::DisplayRole, Qt::EditRole});
  return true;
}

std::vector<std::pair<std::string, std::string>> ReviewLinesModel::copy_texts(int page) const {
  std::vector<std::pair<std::string, std::string>> out;
  for (int r = 0; r < line_count(); ++r)
    if (page < 0 || line(r).page == page) out.emplace_back(line(r).identity, copies_text(r).toStdString());
  return out;
}

// Called once the texts were applied. The cells fall back to the rows' own counts, so the whole
// copies column of the lines is signalled, without the total row.
void ReviewLinesModel::clear_typed() {
  if (typed_.empty()) return;
  typed_.clear();
  if (line_count() > 0) Q_EMIT dataChanged(index(0, COL_COPIES), index(line_count() - 1, COL_COPIES));
}

int ReviewLinesModel::first_row_of_page(int page) const {
  const auto it = std::find_if(rows_.begin(), rows_.end(), [page](const ReviewRow& r) { return r.page == page; });
  return it == rows_.end() ? -1 : static_cast<int>(it - rows_.begin());
}

// Typed texts are kept here; the next update() decides which of them still fit its rows. An
// already empty table is left without a reset.
void ReviewLinesModel::clear() {
  if (!has_total_ && rows_.empty()) return;
  beginResetModel();
  rows_.clear();
  has_total_ = false;
  endResetModel();
}

void ReviewLinesModel::update(const std::vector<OrderItem>& items, int current_page, bool only_current_page,
                              bool only_uncertain, const std::vector<bool>& start_doubted) {
  ReviewTable next = build_review_table(items, current_page, only_current_page, only_uncertain, start_doubted);
  const int last_col = REVIEW_COLUMN_COUNT - 1;
  // The first fill goes from no rows to lines plus total, so it is a reset. has_total_ must change
  // between begin and end, since rowCount() depends on it.
  if (!has_total_) {
    beginResetModel();
    rows_ = std::move(next.rows);
    total_text_ = next.total_text;
    has_total_ = true;
    endResetModel();
  } else {
    // Rows equal at both ends stay; the rows between are changed in place, and
    // the difference in count inserted or removed at the end of that stretch.
    const std::size_t n_old = rows_.size(), n_new = next.rows.size();
    const std::size_t both = std::min(n_old, n_new);
    std::size_t prefix = 0;
    while (prefix < both && same_line(rows_[prefix], next.rows[prefix])) ++prefix;
    // Limiting the suffix to what the prefix left over keeps one row from being matched twice. Old
    // A A against new A: prefix 1, suffix 0, so one row is removed at index 1.
    std::size_t suffix = 0;
    while (suffix < both - prefix && same_line(rows_[n_old - 1 - suffix], next.rows[n_new - 1 - suffix])) ++suffix;
    // Old A B C D against new A X D: prefix 1, suffix 1, old_mid 2, new_mid 1. Row 1 is
    // overwritten with X, row 2 is removed, and D is repainted as number 3.
    const std::size_t old_mid = n_old - prefix - suffix, new_mid = n_new - prefix - suffix;
    const std::size_t common = std::min(old_mid, new_mid);
    for (std::size_t i = prefix; i < prefix + common; ++i) rows_[i] = std::move(next.rows[i]);
    if (common > 0)
      Q_EMIT dataChanged(index(static_cast<int>(prefix), 0), index(static_cast<int>(prefix + common - 1), last_col));
    const int at = static_cast<int>(prefix + common);
    if (new_mid > old_mid) {
      const int count = static_cast<int>(new_mid - old_mid);
      // The vector changes strictly between the begin and end calls, as rowCount() follows its
      // size. The index `at` fits both vectors, because everything before it already corresponds.
      // The total row moves along by itself.
      beginInsertRows({}, at, at + count - 1);
      rows_.insert(rows_.begin() + at, std::make_move_iterator(next.rows.begin() + at),
                   std::make_move_iterator(next.rows.begin() + at + count));
      endInsertRows();
    } else if (old_mid > new_mid) {
      const int count = static_cast<int>(old_mid - new_mid);
      beginRemoveRows({}, at, at + count - 1);
      rows_.erase(rows_.begin() + at, rows_.begin() + at + count);
      endRemoveRows();
    }
    // The rows after a changed count are numbered anew.
    const int renumbered_from = static_cast<int>(prefix + new_mid);
    if (old_mid != new_mid && renumbered_from < line_count())
      Q_EMIT dataChanged(index(renumbered_from, COL_NUMBER), index(line_count() - 1, COL_NUMBER));
    // Compared after the rows are settled, so line_count() already points at the total row's new
    // place.
    if (next.total_text != total_text_) {
      total_text_ = next.total_text;
      Q_EMIT dataChanged(index(line_count(), 0), index(line_count(), last_col));
    }
  }
  if (!typed_.empty()) {
    // Typed copies of lines no longer shown, or whose mark changed its copies, go.
    std::map<std::string, const std::string*> shown;
    // The pointers into rows_ stay valid because the rows no longer change in this call. For a
    // repeated key the first row's copies count.
    for (const ReviewRow& r : rows_) shown.emplace(typed_key(r.page, r.identity), &r.copies);
    for (auto it = typed_.begin(); it != typed_.end();) {
      const auto s = shown.find(it->first);
      if (s == shown.end() || *s->second != it->second.first) {
        it = typed_.erase(it);
      } else {
        ++it;
      }
    }
  }
}

}  // namespace pixmerel::app::sorting
