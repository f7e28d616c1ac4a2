#include "worker/recognition/verify/cells_off_ruling.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "support/doubt_pages.h"

namespace pixmerel::recognition {
namespace {

using Cells = std::vector<std::pair<int, int>>;

TEST(CellsOffRuling, cells_whose_sides_miss_the_ruling_are_doubted) {
  const testing::TableSpec layout;
  cv::Mat img = testing::draw_table(layout);
  PageResult clean = test_pages::drawn_page(layout, img.clone());
  CellsOffRuling().apply(clean, {});
  EXPECT_EQ(test_pages::doubted_cells(clean), Cells{});

  // The grid bent away from the printed lines in one corner: the column line
  // between columns 4 and 5 is not where the grid puts it along row 6.
  const int y = layout.grid_top() + 6 * layout.row_h;
  const int x = layout.grid_left() + 5 * layout.cell_w();
  cv::rectangle(img, cv::Rect(x - 4, y + 2, 9, layout.row_h - 4), cv::Scalar(255, 255, 255), cv::FILLED);
  PageResult bent = test_pages::drawn_page(layout, img.clone());
  CellsOffRuling().apply(bent, {});
  const Cells doubted = test_pages::doubted_cells(bent);
  EXPECT_FALSE(doubted.empty());
  for (const auto& [row, col] : doubted) {
    EXPECT_EQ(row, 6);
    EXPECT_TRUE(col == 4 || col == 5) << col;
  }
  EXPECT_TRUE(bent.has_uncertain);

  // A table placed between its anchors has no ruling to judge its cells by.
  PageResult by_anchors = test_pages::drawn_page(layout, img);
  by_anchors.table_dewarp_method = "anchor_geometry";
  CellsOffRuling().apply(by_anchors, {});
  EXPECT_EQ(test_pages::doubted_cells(by_anchors), Cells{});
}

}  // namespace
}  // namespace pixmerel::recognition
