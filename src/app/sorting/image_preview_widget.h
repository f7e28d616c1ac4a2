#pragma once
// The page preview of the review tab: the full scanned sheet or the normalised
// table with its grid, frame numbers and mark circles. A pure view: mouse input
// becomes signals (a drawn region, placed corner points, cell and header clicks);
// Alt + wheel zooms, Space + left button pans the enclosing scroll area.
#include <QPixmap>
#include <QPoint>
#include <QWidget>
#include <optional>
#include <utility>
#include <vector>

#include "app/sorting/preview_gestures.h"
#include "common/json.h"
#include "worker/records/order_records.h"

namespace pixmerel::app::sorting {

class ImagePreviewWidget : public QWidget {
  Q_OBJECT
 public:
  static constexpr double MIN_SCALE = 0.1;
  static constexpr double MAX_SCALE = 5.0;
  static constexpr double ZOOM_STEP = 1.15;  // one wheel step, as a factor

  explicit ImagePreviewWidget(QWidget* parent = nullptr);

  void set_image(const QPixmap& pixmap);
  const QPixmap& pixmap() const { return pixmap_; }
  void set_scale(double scale);
  double scale() const { return scale_; }
  void set_roi_mode(bool enabled);
  void set_manual_mode(bool enabled);
  bool roi_mode() const { return roi_mode_; }
  bool manual_mode() const { return manual_mode_; }
  void set_grid_info(const std::optional<Json>& info);
  const std::optional<Json>& grid_info() const { return grid_info_; }
  void set_marks(const std::vector<OrderMarkPtr>& marks);
  void set_col_frames(const std::vector<std::optional<int>>& frames);
  void set_current_roi(const std::optional<RoiRect>& roi);
  const std::optional<RoiRect>& current_roi() const { return current_roi_; }
  void clear_manual_points();
  const std::vector<std::pair<int, int>>& manual_points() const { return manual_points_; }

  // Widget to image pixels and back (truncating toward zero).
  QPoint to_image(QPoint widget_point) const;
  QPoint to_widget(QPointF image_point) const;

 Q_SIGNALS:
  void roi_drawn(int x, int y, int w, int h);
  void cell_clicked(int row, int col, int choice);
  void header_clicked(int col);
  void point_placed(int x, int y);
  void zoom_changed(double scale);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;

 private:
  void update_minimum_size();
  void paint_grid(class QPainter& painter) const;
  void grid_click(QPoint image_point, bool right_button);

  QPixmap pixmap_;
  double scale_ = 1.0;
  bool roi_mode_ = false;
  bool manual_mode_ = false;
  bool drawing_ = false;
  SpaceDragPan pan_{this};
  QPoint roi_start_, roi_end_;
  std::optional<RoiRect> current_roi_;
  std::vector<std::pair<int, int>> manual_points_;
  std::optional<Json> grid_info_;
  std::vector<OrderMarkPtr> marks_;
  std::vector<std::optional<int>> col_frames_;
};

}  // namespace pixmerel::app::sorting
