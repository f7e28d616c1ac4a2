/*
 * Draws synthetic order halves and whole A4 pages with known positions for the table and anchors.
 * draw_test_half paints the header, photos, table and anchors from top to bottom and returns the
 * expected geometry with the picture, whether or not the table or anchors were drawn. The random
 * generator is seeded from the options and passed on to the photos. draw_test_a4_page places two
 * halves side by side.
 */
#include "support/recognition_pages.h"

#include <algorithm>
#include <opencv2/imgproc.hpp>
#include <string>

namespace pixmerel::testing {
namespace {

const cv::Scalar kBlack(0, 0, 0);
const cv::Scalar kLines(0x40, 0x40, 0x40);
const cv::Scalar kText(0x10, 0x10, 0x10);

// Both corners are inclusive, so a square of n pixels ends at x0 + n - 1.
void fill(cv::Mat& img, int x0, int y0, int x1, int y1, const cv::Scalar& c) {
  cv::rectangle(img, cv::Point(x0, y0), cv::Point(x1, y1), c, cv::FILLED);
}

// A photo-like thumbnail: a smooth tone, a few blobs, and (optionally) small dark
// squares of the anchors' size that must never be taken for anchors.
void draw_photo(cv::Mat& img, cv::Rect slot, bool squares, cv::RNG& rng) {
  // A view into img, so drawing here changes the page but is clipped to the slot. The random
  // ranges below need a slot wider than 80 and taller than 100 pixels.
  cv::Mat roi = img(slot);
  for (int y = 0; y < roi.rows; ++y) {
    const int v = 150 + 60 * y / std::max(1, roi.rows);
    cv::line(roi, cv::Point(0, y), cv::Point(roi.cols - 1, y), cv::Scalar(v, v - 20, v - 40));
  }
  for (int i = 0; i < 3; ++i) {
    cv::ellipse(roi, cv::Point(rng.uniform(40, roi.cols - 40), rng.uniform(60, roi.rows - 40)),
                cv::Size(rng.uniform(20, 60), rng.uniform(30, 90)), rng.uniform(0, 180), 0, 360,
                cv::Scalar(rng.uniform(40, 120), rng.uniform(40, 120), rng.uniform(40, 120)), cv::FILLED);
  }
  if (squares) {
    // Four dark squares in a wide rectangle: on their own they look like a table's anchors.
    const int s = 19;
    // In a 279 x 376 slot the squares start at x 30 and 230 and at y 188 and 317.
    const int xs[2] = {30, roi.cols - 30 - s};
    const int ys[2] = {roi.rows / 2, roi.rows - 40 - s};
    for (int yi : ys)
      for (int xi : xs) fill(roi, xi, yi, xi + s - 1, yi + s - 1, kBlack);
  }
  cv::rectangle(img, slot, kBlack, 2);
  cv::circle(img, cv::Point(slot.x + 40, slot.y + 40), 28, cv::Scalar(0xDB, 0x9C, 0x2D), cv::FILLED);
}

}  // namespace

TestHalf draw_test_half(const TestHalfOptions& o) {
  cv::RNG rng(o.seed);
  TestHalf half;
  cv::Mat img(3508, 1240, CV_8UC3, cv::Scalar(255, 255, 255));

  // Header: order code box, QR box, text lines.
  cv::rectangle(img, cv::Point(960, 35), cv::Point(1190, 100), kBlack, 4);
  cv::putText(img, "ZAKAZ: 001", cv::Point(975, 85), cv::FONT_HERSHEY_SIMPLEX, 1.2, kBlack, 3);
  cv::rectangle(img, cv::Rect(759, 40, 189, 189), cv::Scalar(200, 200, 200), 1);
  for (int i = 0; i < 60; ++i) {
    // The upper bound is exclusive, so modules start at 771 to 921 and end by 935. That leaves 12
    // pixels clear on each side of the box, which spans 759 to 947.
    const int qx = 771 + rng.uniform(0, 11) * 15, qy = 52 + rng.uniform(0, 11) * 15;
    fill(img, qx, qy, qx + 14, qy + 14, kBlack);
  }
  const char* lines[] = {"N SADA: ____________", "GRUPPA: ____________", "FAMILIYA IMYA:"};
  for (int i = 0; i < 3; ++i) {
    cv::putText(img, lines[i], cv::Point(40, 145 + 45 * i), cv::FONT_HERSHEY_SIMPLEX, 1.0, kText, 2);
  }
  cv::line(img, cv::Point(40, 250), cv::Point(1200, 250), kLines, 2);

  // Photo grid: 2 x 3 slots of 279 x 376 for six frames, as the sheet prints them.
  const int slot_w = 279, slot_h = 376;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 2; ++c) {
      // Centres the two columns in the 1160-pixel content width: they take 573, so the first
      // starts at 40 + 293 = 333. The last row starts at 1112, which puts its dark squares at 1300
      // and 1429, below 35 % of the page height (about 1228).
      const int left = 40 + (1160 - (2 * slot_w + 15)) / 2;
      draw_photo(img, cv::Rect(left + c * (slot_w + 15), 330 + r * (slot_h + 15), slot_w, slot_h), o.thumbnail_squares,
                 rng);
    }
  }
  cv::putText(img, "PROMO 2000", cv::Point(40, 1540), cv::FONT_HERSHEY_SIMPLEX, 1.0, cv::Scalar(0x2F, 0x2F, 0xD3), 2);
  cv::putText(img, "INSTRUKCIYA", cv::Point(40, 1610), cv::FONT_HERSHEY_SIMPLEX, 1.0, kBlack, 2);

  // Table.
  const int top = 1636, left = 40, width = 1160, header = 40, row_h = 60;
  const int height = header + row_h * o.rows;
  // Same widths and limits as TableSpec in grid_tables.h; keep the two in step.
  const int name_w = o.frames >= 10 ? 165 : (o.frames >= 8 ? 185 : 220);
  // Six frames give 940 / 6 = 156, and the 4 pixels left over stay at the right edge. The inner
  // maximum avoids dividing by zero when there are no frames.
  const int col_w = std::max(1, (1160 - name_w) / std::max(1, o.frames));
  if (o.table_frame) {
    fill(img, left + name_w, top, 1200, top + header, cv::Scalar(0xE0, 0xE0, 0xE0));
    cv::rectangle(img, cv::Point(left + name_w, top), cv::Point(1200, top + header), kBlack, 2);
    for (int i = 0; i < o.frames; ++i) {
      const int cx = left + name_w + i * col_w;
      cv::line(img, cv::Point(cx, top), cv::Point(cx, top + header), kBlack, 2);
      cv::putText(img, std::to_string(101 + i), cv::Point(cx + col_w / 2 - 25, top + 30), cv::FONT_HERSHEY_SIMPLEX, 0.8,
                  kBlack, 2);
    }
    for (int r = 0; r < o.rows; ++r) {
      const int ry = top + header + row_h * r;
      if (r % 2 == 0) fill(img, left, ry, 1200, ry + row_h, cv::Scalar(0xF8, 0xF8, 0xF8));
      cv::putText(img, "10x15", cv::Point(45, ry + 24), cv::FONT_HERSHEY_SIMPLEX, 0.8, kText, 2);
      cv::putText(img, "300r", cv::Point(45, ry + 52), cv::FONT_HERSHEY_SIMPLEX, 0.6, kLines, 1);
      cv::line(img, cv::Point(left, ry + row_h), cv::Point(1200, ry + row_h), kLines, 2);
      for (int i = 0; i < o.frames; ++i) {
        const int cx = left + name_w + i * col_w;
        cv::line(img, cv::Point(cx, ry), cv::Point(cx, ry + row_h), kLines, 2);
        // Boxes shrink with the column. At 156 wide the gap is 8 and the box is capped at 28, so
        // the group takes 136 and starts 10 pixels into the cell. At 99 wide the gap is 5 and the
        // box 19.
        const int gap = std::max(2, std::min(8, col_w / 18));
        const int bw = std::max(8, std::min(28, (col_w - 3 * gap - 8) / 4));
        const int bh = 26;
        const int bx = static_cast<int>(cx + col_w / 2.0 - (4 * bw + 3 * gap) / 2.0);
        const int by = ry + (row_h - bh) / 2;
        for (int k = 0; k < 4; ++k) {
          cv::rectangle(img, cv::Point(bx + k * (bw + gap), by), cv::Point(bx + k * (bw + gap) + bw, by + bh), kBlack,
                        1);
        }
      }
    }
    // Drawn last so that the row fills and rules do not cover the outer frame.
    cv::rectangle(img, cv::Point(left, top), cv::Point(1200, top + height), kBlack, 4);
  }
  // One is added because both edge coordinates count: x runs from 40 to 1200, which is 1161
  // pixels.
  half.table = cv::Rect(left, top, width + 1, height + 1);

  // Anchor squares: 19 x 19 px, their inner corners 10 px diagonally outside the table corners.
  const int s = 18, off = 10, x1 = left + width, y1 = top + height;
  const cv::Point a[4] = {
      {left - off - s, top - off - s}, {x1 + off, top - off - s}, {x1 + off, y1 + off}, {left - off - s, y1 + off}};
  if (o.anchors) {
    for (int i = 0; i < 4; ++i) {
      // Index 3 is the bottom-left square; the flag has no effect when anchors are off altogether.
      if (i == 3 && !o.anchor_bl) continue;
      fill(img, a[i].x, a[i].y, a[i].x + s, a[i].y + s, kBlack);
    }
  }
  // Each entry picks the corner of its square that faces the table, in the same order as a.
  half.anchor_inner = {cv::Point2d(a[0].x + s, a[0].y + s), cv::Point2d(a[1].x, a[1].y + s),
                       cv::Point2d(a[2].x, a[2].y), cv::Point2d(a[3].x + s, a[3].y)};
  half.image = img;
  return half;
}

cv::Mat draw_test_a4_page(const TestHalfOptions& options) {
  cv::Mat page(3508, 2480, CV_8UC3, cv::Scalar(255, 255, 255));
  draw_test_half(options).image.copyTo(page(cv::Rect(0, 0, 1240, 3508)));
  TestHalfOptions right = options;
  // A different seed varies the photos and the QR pattern, while the layout stays that of the left
  // half shifted by 1240 pixels.
  right.seed = options.seed + 1;
  draw_test_half(right).image.copyTo(page(cv::Rect(1240, 0, 1240, 3508)));
  cv::line(page, cv::Point(1240, 0), cv::Point(1240, 3507), kBlack, 2);
  return page;
}

std::array<cv::Point2d, 4> inset_towards_centre(const std::array<cv::Point2d, 4>& quad, double ratio) {
  cv::Point2d c(0, 0);
  // The centroid is the mean of the four corners. For a 100 x 40 rectangle at the origin it is
  // (50, 20), so a ratio of 0.1 moves the corner (0, 0) to (5, 2). Ratio 0 changes nothing, and 1
  // collapses the corners into the centroid.
  for (const auto& p : quad) c += p * 0.25;
  std::array<cv::Point2d, 4> out;
  for (int i = 0; i < 4; ++i) out[i] = quad[i] + (c - quad[i]) * ratio;
  return out;
}

}  // namespace pixmerel::testing
