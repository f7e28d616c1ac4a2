#pragma once
// The product table's rows as the editor reads them back: kind labels, product
// codes made from names, and prices typed as text. No widgets here.
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "application/services/profile_settings_service.h"

namespace pixmerel::app::profile {

// "digital" is shown as "Цифровой"; every other kind ("print", "canvas", ...) as
// "Физический". Reading back, "Цифровой" gives "digital" and anything else "print".
std::string kind_label(std::string_view kind);
std::string kind_from_label(std::string_view label);

// A code for a product name: the trimmed, lower-cased name with every run of
// characters other than a-z and 0-9 made one "_", "_" stripped from both ends,
// "product" when nothing is left; then "_2", "_3", ... appended until it is not
// in `taken`. So "Холст 30x40" gives "30x40".
std::string make_product_code(std::string_view name, const std::set<std::string>& taken);

// One table row as the widgets hold it.
struct ProductTableRow {
  std::string name;
  std::string code;  // hidden; empty for a row added in the editor
  std::string kind_label;
  std::string folder;
  std::string price_text;
  std::optional<bool> active;  // none when the row has no check box
};

// Reads the rows top to bottom: names and folders trimmed (folder defaults to the
// name), an empty code made from the name apart from every code above, the price
// read as a decimal integer (0 when it is not one), active true without a box.
std::vector<application::EditableProductRow> collect_product_rows(const std::vector<ProductTableRow>& rows);

}  // namespace pixmerel::app::profile
