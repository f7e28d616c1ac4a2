// Reading the product table back: kind labels, codes made from names, prices.
#include "app/profile/product_rows.h"

#include <gtest/gtest.h>

namespace pixmerel::app::profile {
namespace {

// Reading back is not an exact inverse: "canvas" is shown as "Физический" and comes back as
// "print". A label that is not known also falls back to "print".
TEST(ProductRows, kind_labels_both_ways) {
  struct Case {
    const char* kind;
    const char* label;
    const char* read_back;
  };
  const Case cases[] = {{"print", "Физический", "print"},
                        {"canvas", "Физический", "print"},
                        {"digital", "Цифровой", "digital"},
                        {"poster", "Физический", "print"}};
  for (const Case& c : cases) {
    EXPECT_EQ(kind_label(c.kind), c.label) << c.kind;
    EXPECT_EQ(kind_from_label(kind_label(c.kind)), c.read_back) << c.kind;
  }
  EXPECT_EQ(kind_from_label("что-то"), "print");
}

TEST(ProductRows, make_product_code_from_names) {
  struct Case {
    const char* name;
    std::set<std::string> taken;
    const char* code;
  };
  // Cyrillic letters are dropped, so "Холст 30x40" leaves "30x40"; if that is taken, the suffix
  // counts up from _2 until a free code is found. Runs of separators shrink to one underscore, as
  // in "a_b_c", and a name with nothing left becomes "product".
  const Case cases[] = {
      {"Холст 30x40", {}, "30x40"},
      {"Холст 30x40", {"30x40"}, "30x40_2"},
      {"Холст 30x40", {"30x40", "30x40_2"}, "30x40_3"},
      {"  Photo 10 x 15!! ", {}, "photo_10_x_15"},
      {"A--B__C", {}, "a_b_c"},
      {"Электронный вид", {}, "product"},
      {"", {"product"}, "product_2"},
      {"___", {}, "product"},
  };
  for (const Case& c : cases) EXPECT_EQ(make_product_code(c.name, c.taken), c.code) << c.name;
}

TEST(ProductRows, collect_makes_codes_apart_from_rows_above) {
  const std::vector<ProductTableRow> rows = {
      {" 10x15 ", "10x15", "Физический", "", " 300 ", true},
      {"Холст 30x40", "", "Физический", " Холсты ", "1500", false},
      {"Холст 30x40", "", "Цифровой", "", "12,50", std::nullopt},
      {"Эл. вид", "  digital ", "Цифровой", "", "abc", true},
      {"Канвас", "", "Физический", "", "", true},
  };
  const auto out = collect_product_rows(rows);
  ASSERT_EQ(out.size(), 5u);
  // Label, code, folder and price are trimmed, and a blank folder takes the label. The third row
  // gets "30x40_2" because the second already took "30x40". Prices such as "12,50" or "abc" become
  // 0 rather than being rounded, and an unset active flag counts as true.
  EXPECT_EQ(out[0], (application::EditableProductRow{"10x15", "10x15", "print", "10x15", 300, true}));
  EXPECT_EQ(out[1], (application::EditableProductRow{"30x40", "Холст 30x40", "print", "Холсты", 1500, false}));
  EXPECT_EQ(out[2], (application::EditableProductRow{"30x40_2", "Холст 30x40", "digital", "Холст 30x40", 0, true}));
  EXPECT_EQ(out[3], (application::EditableProductRow{"digital", "Эл. вид", "digital", "Эл. вид", 0, true}));
  EXPECT_EQ(out[4].product_code, "product");
}

}  // namespace
}  // namespace pixmerel::app::profile
