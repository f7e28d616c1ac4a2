#pragma once
// The editor's product table: name (with the product code as hidden data), kind,
// output folder, price in whole roubles and the active box.
#include <QTableWidget>
#include <vector>

#include "app/profile/product_rows.h"

class QCheckBox;
class QComboBox;

namespace pixmerel::app::profile {

// The largest price the price editor accepts, in roubles.
inline constexpr int MAX_PRODUCT_PRICE = 1000000;

class ProductTable : public QTableWidget {
  Q_OBJECT
 public:
  enum Column { NAME = 0, KIND, FOLDER, PRICE, ACTIVE };

  explicit ProductTable(QWidget* parent = nullptr);

  void set_products(const std::vector<application::EditableProductRow>& products);
  // Appends an empty physical product priced 0, active, and makes its name current.
  void add_product();
  // Removes every row with a selected cell, from the bottom up; false when no cell
  // is selected.
  bool remove_selected();
  std::vector<ProductTableRow> table_rows() const;
  // Writes a cell still being edited into the table, so what was typed counts.
  void commit_open_editor();

  QComboBox* kind_box(int row) const;
  QCheckBox* active_box(int row) const;

 private:
  void append_row(const application::EditableProductRow& product);
};

}  // namespace pixmerel::app::profile
