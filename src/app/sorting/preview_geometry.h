#pragma once
// The table geometry the page preview draws and hit-tests, read from the overlay
// map ("grid", "mark_boxes", "frame_id_boxes_header" in pixels of the image shown),
// and the window's side of it: scaling the template geometry to the shown image
// and cropping the sheet header.
#include <QRect>
#include <QRectF>
#include <QSize>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "worker/records/order_records.h"

namespace pixmerel::app::sorting {

class PreviewGrid {
 public:
  explicit PreviewGrid(const Json& info);

  int rows() const { return rows_; }
  int cols() const { return cols_; }
  bool has_edges() const { return has_edges_; }
  // Image pixels.
  QRectF cell(int row, int col) const;
  double left() const;
  double top() const;
  double right() const;
  double bottom() const;
  double base_cell_width() const { return base_w_; }
  double base_cell_height() const { return base_h_; }
  // Mark boxes relative to a cell, in base-cell units; box i stands for i + 1 copies.
  const std::vector<QRectF>& mark_boxes() const { return boxes_; }
  // Header box of column i (image pixels), when it is given as a map.
  std::optional<QRectF> header_box(int col) const;
  const Json& header_boxes() const { return header_boxes_; }

  // Column and row under a point inside the table (clamped).
  int column_at(double x) const;
  int row_at(double y) const;

 private:
  int rows_ = 7;
  int cols_ = 6;
  double left_ = 0, top_ = 0, cell_w_ = 1, cell_h_ = 1, col_gap_ = 0, row_gap_ = 0;
  double base_w_ = 1, base_h_ = 1;
  bool has_edges_ = false;
  std::vector<double> x_edges_, y_edges_;
  std::vector<QRectF> boxes_;
  Json header_boxes_ = Json::array();
};

// What a click on the table overlay means.
struct GridHit {
  enum class Kind { none, header, cell } kind = Kind::none;
  int row = 0;
  int col = 0;
  int choice = 0;  // -1 right button, 0 beside the circles, i + 1 circle i
};

// `right_button` false for the left button. (ix, iy) in image pixels.
GridHit hit_test(const PreviewGrid& grid, int ix, int iy, bool right_button);

// The overlay for a normalised image of `pixmap_size`: the page's own aligned
// geometry (else the template's) scaled from the template's normalised size.
Json scaled_preview_geometry(const Json& tmpl, const PageResult& page, QSize pixmap_size);

// Crop of the sheet header for the choice "Авто", "ФО", "Группа" or "Сад"; an empty
// rectangle when the image is empty.
QRect header_crop_rect(QSize image_size, const Json& tmpl, const std::string& choice);

}  // namespace pixmerel::app::sorting
