/*
 * Checks the preview geometry helpers by value and the two preview widgets by behaviour. The
 * geometry tests pass JSON tables, pages and image sizes in and compare the hits and rectangles
 * that come back. The widget tests send synthetic mouse, key and wheel events, then read the
 * outcome from signal spies, sizes, scroll bar values or the pixels of a grabbed image. One small
 * table serves hit testing, the click modes and the drawn circles, so a change to its numbers
 * shifts expectations in all three. Each widget test calls qt_app() first, because a QWidget
 * cannot be constructed without a running QApplication.
 */
#include <gtest/gtest.h>

#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

#include "app/qt_test_app.h"
#include "app/sorting/header_preview_widget.h"
#include "app/sorting/image_preview_widget.h"
#include "app/sorting/preview_geometry.h"

using namespace pixmerel;
using namespace pixmerel::app::sorting;

namespace {

// A 2 x 3 table at (100, 50), cells 60 x 40, two mark boxes per cell, header boxes
// for the first two columns only.
Json table_info() {
  // The table spans x 100 to 280 and y 50 to 130. Mark boxes are relative to their cell, header
  // boxes are in image coordinates. The string between the header boxes is a deliberately
  // malformed entry that readers of the list have to tolerate.
  return Json{{"grid", {{"rows", 2}, {"cols", 3}, {"left", 100}, {"top", 50}, {"cell_width", 60}, {"cell_height", 40}}},
              {"mark_boxes", Json::array({{{"x", 5}, {"y", 10}, {"w", 10}, {"h", 10}},
                                          {{"x", 25}, {"y", 10}, {"w", 10}, {"h", 10}}})},
              {"frame_id_boxes_header", Json::array({{{"x", 100}, {"y", 10}, {"w", 60}, {"h", 30}},
                                                     "not a box",
                                                     {{"x", 220}, {"y", 10}, {"w", 60}, {"h", 30}}})}};
}

// Delivers one wheel event synchronously, so its effect can be asserted on the next line. A delta
// of 120 is one notch of an ordinary wheel, positive for away from the user.
void send_wheel(QWidget* w, int delta, Qt::KeyboardModifiers mods) {
  // The delta goes into the angle delta, with the pixel delta left null, as a plain mouse wheel
  // reports it.
  QWheelEvent e(QPointF(10, 10), w->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, delta), Qt::NoButton, mods,
                Qt::NoScrollPhase, false);
  // sendEvent does not take ownership, which is why the event may live on the stack; postEvent
  // would need a heap object.
  QCoreApplication::sendEvent(w, &e);
}

}  // namespace

TEST(PreviewGrid, hit_testing_of_headers_cells_and_circles) {
  // Hits are half-open for the table but inclusive for circles: x 279 is in the last column and
  // 280 is outside, while offset (35, 20) still counts for the box 25..35 by 10..20. A header box
  // after the malformed entry still yields column 2, so bad entries must not shift the ones behind
  // them. Above the table a point without a box takes the column under it, 170 giving column 1. A
  // right click reports choice -1 even on a circle, and 0 means a cell hit beside the circles.
  const PreviewGrid grid(table_info());
  struct Case {
    const char* name;
    int x, y;
    bool right;
    GridHit::Kind kind;
    int row, col, choice;
  };
  using K = GridHit::Kind;
  const Case cases[] = {
      {"header_box_first", 130, 20, false, K::header, 0, 0, 0},
      {"third_box_index_clamped_to_its_column", 230, 20, false, K::header, 0, 2, 0},
      {"above_table_without_header_box", 170, 45, false, K::header, 0, 1, 0},
      {"left_of_table_above_nothing", 90, 45, false, K::none, 0, 0, 0},
      {"circle_one", 107, 62, false, K::cell, 0, 0, 1},
      {"circle_two_bounds_included", 220 + 35, 50 + 40 + 20, false, K::cell, 1, 2, 2},
      {"beside_circles", 150, 80, false, K::cell, 0, 0, 0},
      {"right_button", 107, 62, true, K::cell, 0, 0, -1},
      {"last_pixel_column_inside", 279, 60, false, K::cell, 0, 2, 0},
      {"right_edge_is_outside", 280, 60, false, K::none, 0, 0, 0},
      {"below_table", 150, 130, false, K::none, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const GridHit h = hit_test(grid, c.x, c.y, c.right);
    EXPECT_EQ(h.kind, c.kind) << c.name;
    // Row, column and choice are compared only where the kind gives them meaning; for a header hit
    // the row is not checked either.
    if (c.kind == K::none) continue;
    EXPECT_EQ(h.col, c.col) << c.name;
    if (c.kind == K::cell) {
      EXPECT_EQ(h.row, c.row) << c.name;
      EXPECT_EQ(h.choice, c.choice) << c.name;
    }
  }
}

TEST(PreviewGrid, explicit_edges_and_base_cell_units) {
  Json info = table_info();
  // Edge lists hold one entry more than there are columns or rows: four for 3 columns, three for 2
  // rows. They replace the uniform cell size, so cell (1, 1) runs from 150 to 230 and from 90 to
  // 150.
  info["grid"]["x_edges"] = {100, 150, 230, 280};
  info["grid"]["y_edges"] = {50, 90, 150};
  info["grid"]["base_cell_width"] = 30;  // the boxes were given for a cell half as wide
  info["grid"]["base_cell_height"] = 20;
  const PreviewGrid grid(info);
  ASSERT_TRUE(grid.has_edges());
  EXPECT_EQ(grid.cell(1, 1), QRectF(150, 90, 80, 60));
  EXPECT_EQ(grid.right(), 280);
  // Column 1 is 80 wide: circle 2 (x 25..35 of 30) lies at 150 + 66..93.
  const GridHit h = hit_test(grid, 150 + 70, 90 + 35, false);
  // Vertically the row is 60 high against a base of 20, so the box 10..20 stretches to 30..60 and
  // the offset 35 falls inside. Unstretched, offset (70, 35) would miss both circles.
  EXPECT_EQ(h.kind, GridHit::Kind::cell);
  EXPECT_EQ(h.row, 1);
  EXPECT_EQ(h.col, 1);
  EXPECT_EQ(h.choice, 2);
  // A list of the wrong length means no edges.
  info["grid"]["x_edges"] = {100, 150};
  // One bad list is enough: y_edges still has its correct three entries here.
  EXPECT_FALSE(PreviewGrid(info).has_edges());
}

TEST(PreviewGeometry, scaled_to_the_pixmap_with_halves_to_even) {
  const Json tmpl = {{"normalized_width", 100},
                     {"normalized_height", 100},
                     {"grid", {{"left", 5}, {"top", 7}, {"cell_width", 3}, {"cell_height", 1}, {"rows", 1}}},
                     {"mark_boxes", Json::array({{{"x", 1}, {"y", 3}, {"w", 1}, {"h", 0}}, 7})},
                     {"frame_id_boxes_header", Json::array({{{"x", 3}, {"y", 5}, {"w", 1}, {"h", 1}}})}};
  PageResult page;
  // The factors are 50 / 100 = 0.5 across and 250 / 100 = 2.5 down, chosen so that many products
  // end in exactly .5. Ordinary rounding up would give 3 for left and for cell_height.
  const Json g = scaled_preview_geometry(tmpl, page, QSize(50, 250));
  EXPECT_EQ(g["grid"]["left"], 2);         // 2.5
  EXPECT_EQ(g["grid"]["cell_width"], 2);   // 1.5
  EXPECT_EQ(g["grid"]["top"], 18);         // 17.5
  EXPECT_EQ(g["grid"]["cell_height"], 2);  // 2.5
  // The bare 7 in the list is dropped, not turned into an empty box.
  ASSERT_EQ(g["mark_boxes"].size(), 1u);
  // x 0.5 goes to 0 and y 7.5 to 8. The width 0.5 would round to 0 and the height is 0 already,
  // but both are raised to 1 so that a box never vanishes.
  EXPECT_EQ(g["mark_boxes"][0], (Json{{"x", 0}, {"y", 8}, {"w", 1}, {"h", 1}}));
  EXPECT_EQ(g["frame_id_boxes_header"][0], (Json{{"x", 2}, {"y", 12}, {"w", 1}, {"h", 2}}));

  // Geometry found on the page itself takes precedence over the template: left becomes 10 * 0.5 =
  // 5, where the template's 5 would give 2.
  page.recognition_grid = {{"left", 10}, {"x_edges", {10, 20}}, {"base_cell_width", 3}};
  page.recognition_mark_boxes = {Json{{"x", 4}, {"y", 4}, {"w", 4}, {"h", 4}}};
  const Json own = scaled_preview_geometry(tmpl, page, QSize(50, 100));
  EXPECT_EQ(own["grid"]["left"], 5);
  // Edges and base cell sizes stay fractional, unlike the rounded grid fields; 3 * 0.5 is kept as
  // 1.5.
  EXPECT_DOUBLE_EQ(own["grid"]["x_edges"][1].get<double>(), 10.0);
  EXPECT_DOUBLE_EQ(own["grid"]["base_cell_width"].get<double>(), 1.5);
  EXPECT_EQ(own["mark_boxes"][0]["x"], 2);
}

TEST(HeaderCrop, by_choice_with_auto_for_missing_boxes) {
  const Json tmpl = {{"normalized_width", 1000},
                     {"normalized_height", 500},
                     {"header_boxes", {{"fo", {{"x", 100}, {"y", 10}, {"w", 500}, {"h", 20}}}}}};
  const QSize image(2000, 1000);
  // The automatic crop is the full width and the top 35 % of the height, 350 of 1000.
  EXPECT_EQ(header_crop_rect(image, tmpl, "Авто"), QRect(0, 0, 2000, 350));
  // The image is twice the template's size, so x 100 and width 500 become 200 and 1000. Vertically
  // the crop is more generous than the box: rows 20 to 60 after scaling give a crop from 0 to 200.
  EXPECT_EQ(header_crop_rect(image, tmpl, "ФО"), QRect(200, 0, 1000, 200));
  // The template has no box for this choice, so it gets the same crop as the automatic one.
  EXPECT_EQ(header_crop_rect(image, tmpl, "Сад"), QRect(0, 0, 2000, 350));
  // Defaults 1160 x 460 without a template; clipped at the right edge.
  const Json wide = {{"header_boxes", {{"group", {{"x", 1000}, {"w", 500}, {"h", 100}}}}}};
  // The box would end at 1500 but the image ends at 1160, which leaves 160 of its 500 pixels. The
  // missing y is accepted.
  EXPECT_EQ(header_crop_rect(QSize(1160, 460), wide, "Группа"), QRect(1000, 0, 160, 200));
  EXPECT_TRUE(header_crop_rect(QSize(0, 0), tmpl, "Авто").isEmpty());
}

TEST(ImagePreviewWidget, coordinates_truncate_at_any_scale) {
  pixmerel::testing::qt_app();
  ImagePreviewWidget w;
  w.set_scale(0.5);
  // Dividing by the scale maps widget to image pixels: 101 / 0.5 = 202, and at scale 3 100 / 3 =
  // 33.3 becomes 33.
  EXPECT_EQ(w.to_image(QPoint(101, 51)), QPoint(202, 102));
  w.set_scale(3);
  EXPECT_EQ(w.to_image(QPoint(100, 100)), QPoint(33, 33));
}

TEST(ImagePreviewWidget, a_drag_over_twenty_image_pixels_draws_a_region) {
  pixmerel::testing::qt_app();
  ImagePreviewWidget w;
  QPixmap pm(400, 400);
  pm.fill(Qt::white);
  w.set_image(pm);
  w.resize(400, 400);
  QSignalSpy drawn(&w, &ImagePreviewWidget::roi_drawn);
  // Without a grid a left drag draws even outside ROI mode.
  QTest::mousePress(&w, Qt::LeftButton, {}, QPoint(10, 10));
  QTest::mouseMove(&w, QPoint(30, 40));
  QTest::mouseRelease(&w, Qt::LeftButton, {}, QPoint(30, 40));
  // The drag is 30 high, so one side over the limit is not enough.
  EXPECT_EQ(drawn.count(), 0);  // 20 wide: not over 20
  // Dragged up and to the left, with no move event between: the release point alone completes the
  // region, and the signal carries a normalised x, y, width and height.
  QTest::mousePress(&w, Qt::LeftButton, {}, QPoint(60, 50));
  QTest::mouseRelease(&w, Qt::LeftButton, {}, QPoint(10, 10));
  ASSERT_EQ(drawn.count(), 1);
  EXPECT_EQ(drawn[0], (QVariantList{10, 10, 50, 40}));
}

TEST(ImagePreviewWidget, modes_exclude_each_other_and_points_are_placed_in_image_pixels) {
  pixmerel::testing::qt_app();
  ImagePreviewWidget w;
  QPixmap pm(400, 400);
  pm.fill(Qt::white);
  w.set_image(pm);
  w.set_scale(2.0);
  w.set_grid_info(table_info());
  w.set_manual_mode(true);
  QSignalSpy placed(&w, &ImagePreviewWidget::point_placed);
  QSignalSpy cells(&w, &ImagePreviewWidget::cell_clicked);
  // At scale 2 this is image point (150, 60), which lies in cell (0, 0). The cell spy staying at
  // zero therefore shows that manual mode takes the click before the grid does.
  QTest::mouseClick(&w, Qt::LeftButton, {}, QPoint(301, 121));
  ASSERT_EQ(placed.count(), 1);
  EXPECT_EQ(placed[0], (QVariantList{150, 60}));
  EXPECT_EQ(cells.count(), 0);
  w.set_roi_mode(true);
  EXPECT_FALSE(w.manual_mode());
  EXPECT_EQ(w.manual_points().size(), 1u);  // turning ROI mode on keeps the points
  // Entering manual mode starts with an empty list of points, in contrast to entering ROI mode.
  w.set_manual_mode(true);
  EXPECT_FALSE(w.roi_mode());
  EXPECT_TRUE(w.manual_points().empty());
  w.set_manual_mode(false);
  // Leaving manual mode does not bring back the ROI mode that was on before it.
  EXPECT_FALSE(w.roi_mode());
  // With neither mode the grid takes the clicks.
  QTest::mouseClick(&w, Qt::RightButton, {}, QPoint(214, 124));
  ASSERT_EQ(cells.count(), 1);
  EXPECT_EQ(cells[0], (QVariantList{0, 0, -1}));
}

TEST(ImagePreviewWidget, zoom_by_alt_wheel_only_and_within_bounds) {
  pixmerel::testing::qt_app();
  QScrollArea area;
  auto* w = new ImagePreviewWidget;
  // The scroll area takes ownership of its widget, hence the new without a delete.
  area.setWidget(w);
  QPixmap pm(1000, 800);
  pm.fill(Qt::white);
  w->set_image(pm);
  QSignalSpy zoomed(w, &ImagePreviewWidget::zoom_changed);
  send_wheel(w, 120, Qt::NoModifier);
  EXPECT_EQ(zoomed.count(), 0);
  EXPECT_DOUBLE_EQ(w->scale(), 1.0);
  send_wheel(w, 120, Qt::AltModifier);
  ASSERT_EQ(zoomed.count(), 1);
  EXPECT_DOUBLE_EQ(w->scale(), 1.15);
  // 1.15 has no exact binary form and is stored slightly too small, so 800 * 1.15 lands just below
  // 920 and truncates to 919, while 1000 * 1.15 rounds to a full 1150.
  EXPECT_EQ(w->minimumSize(), QSize(1150, 919));
  // A wheel event without vertical movement must not count as a step in either direction.
  send_wheel(w, 0, Qt::AltModifier);
  EXPECT_EQ(zoomed.count(), 1);
  w->set_scale(100);
  EXPECT_DOUBLE_EQ(w->scale(), 5.0);
  EXPECT_EQ(w->minimumSize(), QSize(5000, 4000));
  // Going from 5 to 0.1 is a ratio of 50, about 28 steps of 1.15, so 40 notches are certain to run
  // into the lower bound.
  for (int i = 0; i < 40; ++i) send_wheel(w, -120, Qt::AltModifier);
  EXPECT_DOUBLE_EQ(w->scale(), 0.1);
  // The scaled image would be 100 x 80; the widget's minimum does not go below 300 x 200.
  EXPECT_EQ(w->minimumSize(), QSize(300, 200));
}

// The widget is as large as the scaled image, also after zooming out or after a
// smaller image: the scroll area then has nothing empty left to scroll over.
TEST(ImagePreviewWidget, the_scrolled_area_follows_the_scaled_image_both_ways) {
  pixmerel::testing::qt_app();
  QScrollArea area;
  area.resize(800, 600);
  auto* w = new ImagePreviewWidget;
  area.setWidget(w);
  area.show();
  QPixmap sheet(1240, 3508);
  // The pixmap is never filled, as only its size matters here.
  w->set_image(sheet);
  EXPECT_EQ(w->size(), QSize(1240, 3508));
  w->set_scale(0.1);
  // 124 x 350.8 becomes 300 x 350: the width is raised to the floor, the height is truncated.
  EXPECT_EQ(w->size(), QSize(300, 350));
  w->set_scale(2.0);
  EXPECT_EQ(w->size(), QSize(2480, 7016));
  w->set_scale(0.5);
  // A new image keeps the current scale of 0.5. Both sides then fit the 800 x 600 area, so neither
  // scroll bar should have any range left.
  w->set_image(QPixmap(1180, 480));
  EXPECT_EQ(w->size(), QSize(590, 240));
  // Lets pending layout and resize events run before the scroll ranges are read.
  QCoreApplication::processEvents();
  EXPECT_EQ(area.verticalScrollBar()->maximum(), 0);
  EXPECT_EQ(area.horizontalScrollBar()->maximum(), 0);
}

TEST(ImagePreviewWidget, space_and_left_button_pan_the_scroll_area) {
  pixmerel::testing::qt_app();
  QScrollArea area;
  area.resize(300, 300);
  auto* w = new ImagePreviewWidget;
  area.setWidget(w);
  QPixmap pm(2000, 2000);
  pm.fill(Qt::white);
  w->set_image(pm);
  w->resize(w->minimumSize());
  // The area is shown before the bars are set, because setValue clamps to the current range, which
  // depends on the layout.
  area.show();
  area.horizontalScrollBar()->setValue(500);
  area.verticalScrollBar()->setValue(500);
  QSignalSpy drawn(w, &ImagePreviewWidget::roi_drawn);
  QTest::keyPress(w, Qt::Key_Space);
  QTest::mousePress(w, Qt::LeftButton, {}, QPoint(600, 600));
  QTest::mouseMove(w, QPoint(700, 650));
  QTest::mouseRelease(w, Qt::LeftButton, {}, QPoint(700, 650));
  QTest::keyRelease(w, Qt::Key_Space);
  // Dragging right and down pulls the content along, so both values fall. Only the direction is
  // checked.
  EXPECT_LT(area.horizontalScrollBar()->value(), 500);
  EXPECT_LT(area.verticalScrollBar()->value(), 500);
  // With no grid set and 100 x 50 pixels covered, the same drag without Space would have drawn a
  // region.
  EXPECT_EQ(drawn.count(), 0);
}

TEST(HeaderPreviewWidget, size_follows_the_scale_within_its_bounds) {
  pixmerel::testing::qt_app();
  HeaderPreviewWidget h;
  EXPECT_EQ(h.sizeHint(), QSize(200, 60));
  QPixmap pm(400, 100);
  pm.fill(Qt::white);
  h.set_scale(2.0);
  h.set_pixmap(pm);
  // A scale set before the pixmap does not carry over; the new header starts at 1.0.
  EXPECT_DOUBLE_EQ(h.get_scale(), 1.0);
  EXPECT_EQ(h.size(), QSize(400, 100));
  h.set_scale(0.01);
  EXPECT_DOUBLE_EQ(h.get_scale(), 0.2);
  // 400 x 100 at 0.2 is only 80 x 20, so the size stops at the same 200 x 60 that the empty widget
  // hints.
  EXPECT_EQ(h.size(), QSize(200, 60));
  send_wheel(&h, 120, Qt::AltModifier);
  // One notch is a ratio of 1.2 here, against 1.15 in the image preview.
  EXPECT_DOUBLE_EQ(h.get_scale(), 0.24);
  send_wheel(&h, 120, Qt::NoModifier);
  EXPECT_DOUBLE_EQ(h.get_scale(), 0.24);
  h.set_scale(9);
  EXPECT_DOUBLE_EQ(h.get_scale(), 5.0);
  EXPECT_EQ(h.sizeHint(), QSize(2000, 500));
}

TEST(HeaderPreviewWidget, space_and_left_button_pan_the_scroll_area) {
  pixmerel::testing::qt_app();
  QScrollArea area;
  area.resize(200, 120);
  auto* h = new HeaderPreviewWidget;
  area.setWidget(h);
  QPixmap pm(1200, 600);
  pm.fill(Qt::white);
  h->set_pixmap(pm);
  area.show();
  area.horizontalScrollBar()->setValue(400);
  area.verticalScrollBar()->setValue(300);
  // Without Space a drag scrolls nothing.
  QTest::mousePress(h, Qt::LeftButton, {}, QPoint(500, 400));
  QTest::mouseMove(h, QPoint(560, 430));
  QTest::mouseRelease(h, Qt::LeftButton, {}, QPoint(560, 430));
  EXPECT_EQ(area.horizontalScrollBar()->value(), 400);
  QTest::keyPress(h, Qt::Key_Space);
  QTest::mousePress(h, Qt::LeftButton, {}, QPoint(500, 400));
  QTest::mouseMove(h, QPoint(560, 430));
  QTest::mouseRelease(h, Qt::LeftButton, {}, QPoint(560, 430));
  QTest::keyRelease(h, Qt::Key_Space);
  // The bars move by exactly the drag, in the opposite direction: 400 - 60 = 340 and 300 - 30 =
  // 270.
  EXPECT_EQ(area.horizontalScrollBar()->value(), 340);
  EXPECT_EQ(area.verticalScrollBar()->value(), 270);
}

TEST(ImagePreviewWidget, circles_show_the_copies_and_the_doubt) {
  pixmerel::testing::qt_app();
  ImagePreviewWidget w;
  QPixmap pm(400, 200);
  pm.fill(Qt::white);
  {  // The parent's ink in the doubtful cell's first box, (165, 60) to (175, 70).
    // The painter needs its own scope: it has to finish before the pixmap is handed on.
    QPainter ink(&pm);
    ink.fillRect(QRect(166, 61, 8, 8), Qt::black);
  }
  w.set_image(pm);
  w.resize(400, 200);
  w.set_grid_info(table_info());
  OrderMark two;
  two.row = 0;
  two.col = 0;
  two.copies = 2;
  // Copies of the first mark, so row 0 is inherited and only the differing fields are set.
  OrderMark doubtful = two;
  doubtful.col = 1;
  doubtful.copies = 1;
  doubtful.reason_if_uncertain = "low_margin";
  OrderMark five = two;
  five.col = 2;
  five.copies = 5;
  w.set_marks({make_mark(two), make_mark(doubtful), make_mark(five)});
  // grab() renders the widget without showing it. The coordinates below are widget pixels, which
  // match the image at a device pixel ratio of 1.
  const QImage img = w.grab().toImage();
  // Circle centres: cell x + 10 (first) or + 30 (second), cell y + 15, at the edge of the digit.
  const auto at = [&](int x, int y) { return img.pixelColor(x, y); };
  const QColor second_of_two = at(100 + 27, 50 + 15);
  EXPECT_GT(second_of_two.green(), 150);
  EXPECT_LT(second_of_two.red(), 100);
  const QColor first_of_two = at(100 + 7, 50 + 15);
  EXPECT_GT(first_of_two.red(), 200);  // unselected: nearly white
  // The doubtful cell: its ink shows through, the chosen circle is ringed and
  // the cell framed in orange.
  EXPECT_LT(at(160 + 10, 50 + 15).lightness(), 60);
  // One pixel outside the box's left edge at 165, where the ring runs and neither ink nor digit
  // interferes. White would also pass the red test; the low blue is what tells orange from it.
  const QColor ring = at(160 + 4, 50 + 15);
  EXPECT_GT(ring.red(), 200);
  EXPECT_LT(ring.blue(), 120);
  // Right of both circles, which end at offset 35, and just inside the cell's top edge, so only
  // the frame can colour this pixel.
  const QColor frame = at(160 + 45, 50 + 1);
  EXPECT_GT(frame.red(), 200);
  EXPECT_LT(frame.blue(), 120);
  EXPECT_GT(at(160 + 30, 50 + 15).blue(), 200);                             // the other circle: not filled
  for (int x : {220 + 7, 220 + 27}) EXPECT_GT(at(x, 50 + 15).blue(), 200);  // five copies: nothing selected
}

// The recognised frame number is drawn beside the printed one, never over it: the
// operator compares the two. The header box is the real template's (156 x 40 at
// scale 1) with the printed digits where the control sheet puts them.
TEST(ImagePreviewWidget, frame_number_overlay_leaves_the_printed_number_visible) {
  pixmerel::testing::qt_app();
  const QRect printed(280, 25, 62, 17);  // "1041" in the header box (230, 10, 156, 40), to 72 % of its width
  QPixmap pm(600, 200);
  pm.fill(Qt::white);
  {
    QPainter p(&pm);
    p.fillRect(printed, Qt::black);
  }
  const Json info{
      {"grid", {{"rows", 2}, {"cols", 2}, {"left", 230}, {"top", 50}, {"cell_width", 156}, {"cell_height", 60}}},
      {"mark_boxes", Json::array()},
      {"frame_id_boxes_header",
       Json::array({{{"x", 230}, {"y", 10}, {"w", 156}, {"h", 40}}, {{"x", 386}, {"y", 10}, {"w", 156}, {"h", 40}}})}};
  // A fresh widget for each scale, so nothing carries over from the previous pass.
  for (double scale : {0.5, 1.0, 2.0}) {
    ImagePreviewWidget w;
    w.set_image(pm);
    w.set_scale(scale);
    w.resize(w.minimumSize());
    w.set_grid_info(info);
    w.set_col_frames({1041, 12345});
    const QImage img = w.grab().toImage();
    const QRect shown(int(printed.x() * scale), int(printed.y() * scale), int(printed.width() * scale),
                      int(printed.height() * scale));
    // Counts pixels inside the printed area that are no longer dark. The outermost rows and
    // columns are left out, since scaling can blend them with the white around.
    int covered = 0;
    for (int y = shown.top() + 1; y < shown.bottom(); ++y)
      for (int x = shown.left() + 1; x < shown.right(); ++x) covered += img.pixelColor(x, y).lightness() > 60;
    EXPECT_EQ(covered, 0) << "scale " << scale;
    // The label is there: a blue badge in the header box with white digits in it.
    QRect badge;
    const QRect box(int(230 * scale), int(10 * scale), int(156 * scale), int(40 * scale));
    for (int y = box.top(); y <= box.bottom(); ++y)
      for (int x = box.left(); x <= box.right(); ++x) {
        const QColor c = img.pixelColor(x, y);
        if (c.blue() > 120 && c.red() < 80) badge |= QRect(x, y, 1, 1);
      }
    ASSERT_FALSE(badge.isEmpty()) << "scale " << scale;
    // The required area scales with the image: 37 pixels at 0.5, 150 at 1 and 600 at 2. This rules
    // out a few stray blue pixels passing as a label.
    EXPECT_GT(badge.width() * badge.height(), int(150 * scale * scale)) << "scale " << scale;
    int digits = 0;
    for (int y = badge.top(); y <= badge.bottom(); ++y)
      for (int x = badge.left(); x <= badge.right(); ++x) digits += img.pixelColor(x, y).lightness() > 230;
    EXPECT_GT(digits, 0) << "scale " << scale;
  }
}
