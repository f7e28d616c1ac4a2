/*
 * Draws a page pixmap with its overlays and turns mouse positions into image pixels for the
 * signals it sends. Regions, corner points and the grid are held in image pixels and multiplied by
 * scale_ while painting; the drag corners roi_start_ and roi_end_ are the exception and stay in
 * widget pixels until the button is released. Setters for the image, scale, marks, frames and
 * region store the value and ask for a repaint, and paintEvent reads it back from the members. A
 * press goes to pan_ first, then to the active mode, then to the grid, so the order of those
 * checks decides what a click means.
 */
#include "app/sorting/image_preview_widget.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "app/sorting/preview_geometry.h"

namespace pixmerel::app::sorting {

namespace {

// The frame of a doubtful cell and the ring of its chosen circle.
const QColor DOUBT_OUTLINE(255, 120, 0);

int trunc_int(double v) { return static_cast<int>(std::trunc(v)); }

// The smallest font of a column's number badge, in pixels: point sizes follow
// the screen's logical dpi and would let the badge grow into the printed number.
constexpr int MIN_HEADER_PIXELS = 6;

}  // namespace

// Strong focus lets a click or Tab give the widget the keyboard, without which pan_ would not see
// the Space key here. Mouse tracking delivers moves with no button held as well.
ImagePreviewWidget::ImagePreviewWidget(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("image_preview"));
  setMinimumSize(300, 200);
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
}

// Keeps the widget at the size of the scaled image but at least 300 x 200, the floor set in the
// constructor: a 1000 x 100 image at scale 0.5 gives 500 x 200. With a null pixmap the previous
// size stays.
void ImagePreviewWidget::update_minimum_size() {
  if (pixmap_.isNull()) return;
  setMinimumSize(std::max(300, trunc_int(pixmap_.width() * scale_)),
                 std::max(200, trunc_int(pixmap_.height() * scale_)));
  // The scroll area leaves the widget's size alone: without this a smaller scale
  // or image would leave an empty area to scroll over.
  resize(minimumSize());
}

void ImagePreviewWidget::set_image(const QPixmap& pixmap) {
  pixmap_ = pixmap;
  update_minimum_size();
  update();
}

// Out-of-range values are clamped, so scale_ cannot reach zero and to_image can divide by it. No
// signal is sent from here; zoom_changed comes from the wheel handler.
void ImagePreviewWidget::set_scale(double scale) {
  scale_ = std::clamp(scale, MIN_SCALE, MAX_SCALE);
  update_minimum_size();
  update();
}

// The two modes exclude each other: switching one on switches the other off, while switching one
// off leaves the other as it was.
void ImagePreviewWidget::set_roi_mode(bool enabled) {
  roi_mode_ = enabled;
  if (enabled) manual_mode_ = false;
}

// Placed points are dropped on both switching on and switching off, so a caller that needs them
// must read manual_points() first.
void ImagePreviewWidget::set_manual_mode(bool enabled) {
  manual_mode_ = enabled;
  manual_points_.clear();
  if (enabled) roi_mode_ = false;
  update();
}

// Asks for no repaint itself; the new grid shows with the next one, such as that requested by
// set_marks or set_image.
void ImagePreviewWidget::set_grid_info(const std::optional<Json>& info) { grid_info_ = info; }

void ImagePreviewWidget::set_marks(const std::vector<OrderMarkPtr>& marks) {
  marks_ = marks;
  update();
}

void ImagePreviewWidget::set_col_frames(const std::vector<std::optional<int>>& frames) {
  col_frames_ = frames;
  update();
}

void ImagePreviewWidget::set_current_roi(const std::optional<RoiRect>& roi) {
  current_roi_ = roi;
  update();
}

void ImagePreviewWidget::clear_manual_points() {
  manual_points_.clear();
  update();
}

// Both conversions truncate, so a round trip may lose a pixel: at scale 2.0 widget x 15 becomes
// image x 7, which maps back to 14.
QPoint ImagePreviewWidget::to_image(QPoint p) const {
  return QPoint(trunc_int(p.x() / scale_), trunc_int(p.y() / scale_));
}

QPoint ImagePreviewWidget::to_widget(QPointF p) const {
  return QPoint(trunc_int(p.x() * scale_), trunc_int(p.y() * scale_));
}

// Layers go from bottom to top: image, grid with marks, stored region, the region being dragged,
// corner points. A later layer covers an earlier one.
void ImagePreviewWidget::paintEvent(QPaintEvent*) {
  if (pixmap_.isNull()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.drawPixmap(QRect(0, 0, trunc_int(pixmap_.width() * scale_), trunc_int(pixmap_.height() * scale_)), pixmap_);
  if (grid_info_) paint_grid(painter);
  if (current_roi_) {
    painter.setPen(QPen(QColor(0, 200, 0, 180), 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(QRect(trunc_int(current_roi_->x * scale_), trunc_int(current_roi_->y * scale_),
                           trunc_int(current_roi_->w * scale_), trunc_int(current_roi_->h * scale_)));
  }
  // The dragged corners are already widget pixels and are not scaled again. normalized() keeps the
  // rectangle valid when the drag runs up or to the left.
  if (drawing_) {
    painter.setPen(QPen(QColor(255, 0, 180, 220), 3));
    painter.setBrush(QColor(255, 0, 180, 30));
    painter.drawRect(QRect(roi_start_, roi_end_).normalized());
  }
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(QColor(255, 0, 0), 2));
  // The centre follows the zoom but the circle and cross keep their pixel size, so a point stays
  // visible on a much reduced page.
  for (const auto& [x, y] : manual_points_) {
    const QPoint c = to_widget(QPointF(x, y));
    painter.drawEllipse(c, 6, 6);
    painter.drawLine(c.x() - 8, c.y(), c.x() + 8, c.y());
    painter.drawLine(c.x(), c.y() - 8, c.x(), c.y() + 8);
  }
}

// Needs grid_info_ to hold a value, as it is dereferenced at once; paintEvent checks that before
// calling.
void ImagePreviewWidget::paint_grid(QPainter& painter) const {
  const PreviewGrid grid(*grid_info_);
  const double s = scale_;
  const auto scaled = [&](const QRectF& r) {
    return QRect(trunc_int(r.x() * s), trunc_int(r.y() * s), trunc_int(r.width() * s), trunc_int(r.height() * s));
  };
  painter.setPen(QPen(QColor(60, 120, 220, 70), 1));
  painter.setBrush(Qt::NoBrush);
  for (int r = 0; r < grid.rows(); ++r)
    for (int c = 0; c < grid.cols(); ++c) painter.drawRect(scaled(grid.cell(r, c)));

  // The header box stays outlined (a click there sets the column's number); the
  // recognised number is a small badge in the right part of the box, vertically
  // centred, clear of the number printed in its middle (a four-digit number on
  // the control sheet reaches 70 % of the box's width). A long number at a
  // small scale gets a smaller font rather than covering it.
  QFont header_font(QStringLiteral("Arial"));
  header_font.setBold(true);
  const int header_pixels = std::max(11, trunc_int(16 * s));
  for (int c = 0; c < grid.cols(); ++c) {
    QString label;
    // col_frames_ may be shorter than the grid or hold empty entries; such a column gets its
    // outline and no badge.
    if (c < static_cast<int>(col_frames_.size()) && col_frames_[static_cast<size_t>(c)])
      label = QString::number(*col_frames_[static_cast<size_t>(c)]);
    const QRectF top_cell = grid.cell(0, c);
    // Without a header box of its own a column uses the top 24 image pixels of its first cell, or
    // the whole cell if that is lower.
    const QRectF box = grid.header_box(c).value_or(
        QRectF(top_cell.x(), top_cell.y(), top_cell.width(), std::min(24.0, top_cell.height())));
    QRect rect = scaled(box);
    rect.setWidth(std::max(1, rect.width()));
    rect.setHeight(std::max(1, rect.height()));
    painter.setPen(QPen(QColor(50, 80, 160, 160), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(rect, 3, 3);
    if (label.isEmpty()) continue;
    const int inset = 2;
    // The badge may take 27 % of the box less the inset: a box 100 pixels wide leaves 25 for the
    // text and its 4 pixels of margin.
    const int room = rect.width() * 27 / 100 - inset;
    int pixels = header_pixels;
    header_font.setPixelSize(pixels);
    // Shrinks one pixel at a time until the label fits or the least size is reached. At the least
    // size it may still be wider than the room, and then only the box's width limits it.
    while (pixels > MIN_HEADER_PIXELS && QFontMetrics(header_font).horizontalAdvance(label) + 4 > room)
      header_font.setPixelSize(--pixels);
    const QFontMetrics metrics(header_font);
    const int w = std::min(rect.width(), metrics.horizontalAdvance(label) + 4);
    const int h = std::min(rect.height(), metrics.height() + 2);
    // QRect::right() is left + width - 1, hence the + 1: the badge's last column lands exactly
    // inset pixels left of the box's last one.
    const QRect badge(rect.right() - inset - w + 1, rect.top() + (rect.height() - h) / 2, w, h);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(50, 80, 160, 230));
    painter.drawRoundedRect(badge, 3, 3);
    painter.setFont(header_font);
    painter.setPen(Qt::white);
    painter.drawText(badge, Qt::AlignCenter, label);
  }

  QFont digit_font(QStringLiteral("Arial"));
  digit_font.setBold(true);
  digit_font.setPointSize(std::max(6, trunc_int(9 * s)));
  painter.setFont(digit_font);
  const auto& boxes = grid.mark_boxes();
  for (int r = 0; r < grid.rows(); ++r) {
    for (int c = 0; c < grid.cols(); ++c) {
      const OrderMark* mark = nullptr;
      // The search runs to the end, so if several marks name the same cell the last one is drawn.
      for (const auto& m : marks_)
        if (m && m->row == r && m->col == c) mark = m.get();
      const QRectF cell = grid.cell(r, c);
      // Mark boxes are given for a base cell and stretched to the real one: with a base width of
      // 50 and a cell of 60, sx is 1.2 and a box at x 10 moves to 12.
      const double sx = cell.width() / grid.base_cell_width();
      const double sy = cell.height() / grid.base_cell_height();
      // A doubtful cell is framed and its circles only ringed: the parent's ink
      // stays in sight for the operator to judge.
      const bool doubtful = mark && mark->reason_if_uncertain && !mark->reason_if_uncertain->empty();
      if (doubtful) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(DOUBT_OUTLINE, 3));
        painter.drawRect(QRect(trunc_int(cell.x() * s), trunc_int(cell.y() * s), trunc_int(cell.width() * s),
                               trunc_int(cell.height() * s))
                             .adjusted(1, 1, -1, -1));
      }
      for (size_t i = 0; i < boxes.size(); ++i) {
        const QRectF& b = boxes[i];
        const QRect e(trunc_int((cell.x() + b.x() * sx) * s), trunc_int((cell.y() + b.y() * sy) * s),
                      std::max(1, trunc_int(b.width() * sx * s)), std::max(1, trunc_int(b.height() * sy * s)));
        // Circles count from 1 while i counts from 0: copies 2 selects boxes[1]. Zero copies, or
        // more than there are circles, select none.
        const bool selected = mark && mark->copies > 0 && mark->copies == static_cast<int>(i) + 1;
        QColor digit(130, 130, 130, 100);
        if (doubtful) {
          painter.setBrush(Qt::NoBrush);
          painter.setPen(selected ? QPen(DOUBT_OUTLINE, 3) : QPen(QColor(160, 160, 160, 120), 1));
          painter.drawEllipse(e.adjusted(-2, -2, 2, 2));  // just outside the box, no digit over the ink
          continue;
        }
        if (selected) {
          painter.setBrush(QColor(0, 180, 60, 200));
          painter.setPen(QPen(QColor(0, 130, 40), 2));
          digit = Qt::white;
        } else {
          painter.setBrush(QColor(240, 240, 240, 60));
          painter.setPen(QPen(QColor(160, 160, 160, 80), 1));
        }
        painter.drawEllipse(e);
        painter.setPen(digit);
        painter.drawText(e, Qt::AlignCenter, QString::number(i + 1));
      }
    }
  }
}

void ImagePreviewWidget::mousePressEvent(QMouseEvent* event) {
  const QPoint pos = event->position().toPoint();
  if (pan_.mouse_press(event)) return;
  if (event->button() == Qt::LeftButton && manual_mode_) {
    const QPoint p = to_image(pos);
    manual_points_.emplace_back(p.x(), p.y());
    Q_EMIT point_placed(p.x(), p.y());
    update();
    return;
  }
  // Tested before the grid, so that in this mode a drag can start on top of the table without
  // counting as a cell click.
  if (event->button() == Qt::LeftButton && roi_mode_) {
    drawing_ = true;
    roi_start_ = roi_end_ = pos;
    return;
  }
  if (grid_info_ && (event->button() == Qt::LeftButton || event->button() == Qt::RightButton)) {
    grid_click(to_image(pos), event->button() == Qt::RightButton);
    return;
  }
  // With no grid shown, a left drag draws a region even when the region mode is off.
  if (event->button() == Qt::LeftButton && !pixmap_.isNull()) {
    drawing_ = true;
    roi_start_ = roi_end_ = pos;
  }
}

// A hit that is neither header nor cell sends nothing. The right button is passed on to hit_test,
// which settles the choice reported for the cell.
void ImagePreviewWidget::grid_click(QPoint p, bool right_button) {
  const GridHit hit = hit_test(PreviewGrid(*grid_info_), p.x(), p.y(), right_button);
  if (hit.kind == GridHit::Kind::header) Q_EMIT header_clicked(hit.col);
  if (hit.kind == GridHit::Kind::cell) Q_EMIT cell_clicked(hit.row, hit.col, hit.choice);
}

void ImagePreviewWidget::mouseMoveEvent(QMouseEvent* event) {
  if (pan_.mouse_move(event)) return;
  if (drawing_) {
    roi_end_ = event->position().toPoint();
    update();
  }
}

void ImagePreviewWidget::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  if (pan_.mouse_release(event)) return;
  if (!drawing_) return;
  drawing_ = false;
  roi_end_ = event->position().toPoint();
  // The corners are sorted before conversion, so a drag in any direction gives a top left corner
  // and a non-negative size.
  const QPoint a = to_image(QPoint(std::min(roi_start_.x(), roi_end_.x()), std::min(roi_start_.y(), roi_end_.y())));
  const QPoint b = to_image(QPoint(std::max(roi_start_.x(), roi_end_.x()), std::max(roi_start_.y(), roi_end_.y())));
  const int w = b.x() - a.x();
  const int h = b.y() - a.y();
  update();
  // The limit is in image pixels, so it depends on the zoom: at scale 0.5 a drag from 0 to 40
  // gives 20 and is dropped, one to 42 gives 21 and counts. This also discards plain clicks.
  if (w > 20 && h > 20) Q_EMIT roi_drawn(a.x(), a.y(), w, h);
}

void ImagePreviewWidget::wheelEvent(QWheelEvent* event) {
  const std::optional<double> scale = alt_wheel_zoom(event, scale_, ZOOM_STEP);
  if (!scale) return;
  set_scale(*scale);
  // Sends the clamped scale_, not the requested value, so a listener shows the zoom really in use.
  Q_EMIT zoom_changed(scale_);
}

void ImagePreviewWidget::keyPressEvent(QKeyEvent* event) {
  if (!pan_.key_press(event)) QWidget::keyPressEvent(event);
}

void ImagePreviewWidget::keyReleaseEvent(QKeyEvent* event) {
  if (!pan_.key_release(event)) QWidget::keyReleaseEvent(event);
}

}  // namespace pixmerel::app::sorting
