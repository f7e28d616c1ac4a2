#pragma once
// The review tab's order-line table as a Qt model: one row per order line that
// passes the filters, then the total row. An update compares the new rows with
// the shown ones and signals only the rows that changed, so a correction or a
// background result for one page touches that page's rows and nothing else.
#include <QAbstractTableModel>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "app/sorting/review_rows.h"

namespace pixmerel::app::sorting {

class ReviewLinesModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  // Data roles beside the display texts.
  static constexpr int IDENTITY_ROLE = Qt::UserRole;  // "Размер" and "Копии": the mark identity
  static constexpr int SLOT_ROLE = Qt::UserRole + 1;  // "Размер": the mark's slot id
  static constexpr int PAGE_ROLE = Qt::UserRole + 3;  // any cell of a line: its page index

  explicit ReviewLinesModel(QObject* parent = nullptr);

  // Shows `items` (in page order) through the filters. Copies typed but not yet
  // applied stay while their mark still has the copies they were typed over.
  // `start_doubted` as build_review_table takes it.
  void update(const std::vector<OrderItem>& items, int current_page, bool only_current_page, bool only_uncertain,
              const std::vector<bool>& start_doubted = {});
  // No rows at all, not even the total (a page without a reading); the next
  // update fills the table afresh.
  void clear();

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  // Only the "Копии" cell of a line takes text; it is kept as typed until applied.
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

  // Line rows, without the total row.
  int line_count() const { return static_cast<int>(rows_.size()); }
  bool is_total_row(int row) const { return row == line_count(); }
  const ReviewRow& line(int row) const { return rows_[static_cast<std::size_t>(row)]; }
  // (mark identity, "Копии" text as shown, typed or not) of the line rows of
  // `page` (every line row for -1).
  std::vector<std::pair<std::string, std::string>> copy_texts(int page = -1) const;
  // Forgets every typed copy (after they were applied).
  void clear_typed();
  // The first line row of `page`, or -1.
  int first_row_of_page(int page) const;

 private:
  QString copies_text(int row) const;

  std::vector<ReviewRow> rows_;
  bool has_total_ = false;  // false until the first update and after clear()
  std::string total_text_ = "0 ₽";
  // identity -> (copies the cell showed, text typed over them)
  std::map<std::string, std::pair<std::string, QString>> typed_;
};

}  // namespace pixmerel::app::sorting
