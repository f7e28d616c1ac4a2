#include "worker/recognition/verify/inked_cell_sides.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "support/doubt_pages.h"

namespace pixmerel::recognition {
namespace {

using Cells = std::vector<std::pair<int, int>>;

TEST(InkedCellSides, an_empty_cell_beside_a_side_through_a_mark_is_doubted) {
  const testing::TableSpec layout;
  cv::Mat img = testing::draw_table(layout);
  PageResult clean = test_pages::drawn_page(layout, img.clone());
  InkedCellSides(60.0).apply(clean, {});
  EXPECT_EQ(test_pages::doubted_cells(clean), Cells{});
  EXPECT_FALSE(clean.has_uncertain);

  // A pen mark over the line between columns 2 and 3 of row 4: cell (4, 3) was
  // read as holding it, (4, 2) as empty.
  const int y = layout.grid_top() + 4 * layout.row_h;
  const int x = layout.grid_left() + 3 * layout.cell_w();
  cv::rectangle(img, cv::Rect(x - 8, y + 12, 16, 36), cv::Scalar(90, 40, 20), cv::FILLED);
  PageResult r = test_pages::drawn_page(layout, img);
  r.marks[static_cast<size_t>(4 * layout.cols + 3)]->copies = 1;
  InkedCellSides(60.0).apply(r, {});
  EXPECT_EQ(test_pages::doubted_cells(r), (Cells{{4, 2}}));
  EXPECT_TRUE(r.has_uncertain);
}

}  // namespace
}  // namespace pixmerel::recognition
