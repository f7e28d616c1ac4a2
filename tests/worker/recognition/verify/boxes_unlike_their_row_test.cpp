#include "worker/recognition/verify/boxes_unlike_their_row.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "support/doubt_pages.h"

namespace pixmerel::recognition {
namespace {

using Cells = std::vector<std::pair<int, int>>;

TEST(BoxesUnlikeTheirRow, an_empty_cell_whose_box_lost_its_printed_shape_is_doubted) {
  const testing::TableSpec layout;
  cv::Mat img = testing::draw_table(layout);
  PageResult clean = test_pages::drawn_page(layout, img.clone());
  BoxesUnlikeTheirRow(30.0).apply(clean, {.bilevel = true});
  EXPECT_EQ(test_pages::doubted_cells(clean), Cells{});

  // A blot over the first box of cell (2, 3), read empty; the same over (5, 1),
  // read as one copy (judged by other rules).
  for (const auto& [row, col] : Cells{{2, 3}, {5, 1}}) {
    const cv::Rect box = testing::table_copy_box(layout, row, col, 0);
    cv::rectangle(img, cv::Rect(box.x + 3, box.y + 3, box.width - 6, box.height - 6), cv::Scalar(0, 0, 0), cv::FILLED);
  }
  PageResult r = test_pages::drawn_page(layout, img);
  r.marks[static_cast<size_t>(5 * layout.cols + 1)]->copies = 1;
  BoxesUnlikeTheirRow(30.0).apply(r, {.bilevel = true});
  EXPECT_EQ(test_pages::doubted_cells(r), (Cells{{2, 3}}));
  EXPECT_TRUE(r.has_uncertain);
}

}  // namespace
}  // namespace pixmerel::recognition
