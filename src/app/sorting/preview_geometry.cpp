/*
 * Works out where the preview's table lies in the image and what a point on it hits.
 * scaled_preview_geometry() picks the page's or the template's geometry and scales it to the shown
 * image. A PreviewGrid reads a map with the same keys and fills in defaults, and hit_test() asks
 * that grid which header, cell or mark box lies under a click. Valid edge lists take precedence
 * over the even layout of origin, cell size and gap. header_crop_rect() stands apart and reads the
 * template directly.
 */
#include "app/sorting/preview_geometry.h"

#include <algorithm>
#include <cmath>

#include "common/json_values.h"
#include "common/numeric.h"

namespace pixmerel::app::sorting {

namespace {

double jnum(const Json& obj, const char* key, double d) { return jv::read_real(obj, key, d); }

// A list counts only as a whole: a wrong length or one entry that is not a number rejects it. N
// cells need N + 1 edges, so 6 columns need 7.
std::optional<std::vector<double>> edge_list(const Json& v, int count) {
  if (!v.is_array() || static_cast<int>(v.size()) != count) return std::nullopt;
  std::vector<double> out;
  for (const Json& e : v) {
    if (!e.is_number()) return std::nullopt;
    out.push_back(e.get<double>());
  }
  return out;
}

// First i with edges[i] <= v < edges[i + 1], or -1.
int edge_index(const std::vector<double>& edges, double v) {
  for (size_t i = 0; i + 1 < edges.size(); ++i)
    if (edges[i] <= v && v < edges[i + 1]) return static_cast<int>(i);
  return -1;
}

}  // namespace

PreviewGrid::PreviewGrid(const Json& info) {
  const Json grid = jv::read_object(info, "grid");
  rows_ = static_cast<int>(jv::read_int(grid, "rows", 7));
  // A count of zero or less falls back to the default, which also keeps the upper bound of the
  // clamps in column_at() and row_at() from going below 0.
  if (rows_ <= 0) rows_ = 7;
  cols_ = static_cast<int>(jv::read_int(grid, "cols", 6));
  if (cols_ <= 0) cols_ = 6;
  left_ = jnum(grid, "left", 0);
  top_ = jnum(grid, "top", 0);
  cell_w_ = jnum(grid, "cell_width", 1);
  cell_h_ = jnum(grid, "cell_height", 1);
  col_gap_ = jnum(grid, "column_gap", 0);
  row_gap_ = jnum(grid, "row_gap", 0);
  // The base size is the unit of the mark boxes. Without one the cell's own size is used, so
  // hit_test() then converts at a ratio of 1 for cells of that size.
  base_w_ = std::max(1.0, jnum(grid, "base_cell_width", cell_w_));
  base_h_ = std::max(1.0, jnum(grid, "base_cell_height", cell_h_));
  const auto xe = edge_list(jv::member(grid, "x_edges"), cols_ + 1);
  const auto ye = edge_list(jv::member(grid, "y_edges"), rows_ + 1);
  // Both axes must have valid edges. If one list is rejected, the even layout is used for both, so
  // the two kinds are not mixed.
  if (xe && ye) {
    has_edges_ = true;
    x_edges_ = *xe;
    y_edges_ = *ye;
  }
  const Json& boxes = jv::member(info, "mark_boxes");
  if (boxes.is_array()) {
    for (const Json& b : boxes) {
      if (!b.is_object()) continue;
      boxes_.emplace_back(jnum(b, "x", 0), jnum(b, "y", 0), jnum(b, "w", 0), jnum(b, "h", 0));
    }
  }
  const Json& headers = jv::member(info, "frame_id_boxes_header");
  if (headers.is_array()) header_boxes_ = headers;
}

// The indices are not checked here: row and col must lie inside the table. Without edges, left 10,
// cell width 50 and gap 4 put column 2 at 10 + 2 * 54 = 118.
QRectF PreviewGrid::cell(int row, int col) const {
  if (has_edges_) {
    const double x = x_edges_[static_cast<size_t>(col)];
    const double y = y_edges_[static_cast<size_t>(row)];
    // Equal or reversed edges still give a cell one pixel wide and high.
    return QRectF(x, y, std::max(1.0, x_edges_[static_cast<size_t>(col) + 1] - x),
                  std::max(1.0, y_edges_[static_cast<size_t>(row) + 1] - y));
  }
  return QRectF(left_ + col * (cell_w_ + col_gap_), top_ + row * (cell_h_ + row_gap_), cell_w_, cell_h_);
}

double PreviewGrid::left() const { return has_edges_ ? x_edges_.front() : left_; }
double PreviewGrid::top() const { return has_edges_ ? y_edges_.front() : top_; }
double PreviewGrid::right() const {
  // Gaps lie between columns, so there is one fewer than columns: left 10 with 6 columns of 50 and
  // gaps of 4 ends at 10 + 300 + 20 = 330.
  return has_edges_ ? x_edges_.back() : left_ + cols_ * cell_w_ + std::max(0, cols_ - 1) * col_gap_;
}
double PreviewGrid::bottom() const {
  return has_edges_ ? y_edges_.back() : top_ + rows_ * cell_h_ + std::max(0, rows_ - 1) * row_gap_;
}

std::optional<QRectF> PreviewGrid::header_box(int col) const {
  if (col < 0 || col >= static_cast<int>(header_boxes_.size())) return std::nullopt;
  const Json& b = header_boxes_[static_cast<size_t>(col)];
  if (!b.is_object()) return std::nullopt;
  const QRectF top_cell = cell(0, col);
  // A field missing from the header box is taken from the top cell of the same column, with the
  // height held to 24 pixels at most.
  return QRectF(jnum(b, "x", top_cell.x()), jnum(b, "y", top_cell.y()), jnum(b, "w", top_cell.width()),
                jnum(b, "h", std::min(24.0, top_cell.height())));
}

int PreviewGrid::column_at(double x) const {
  int c = has_edges_ ? edge_index(x_edges_, x) : -1;
  // Reached without edges or when x lies outside them. A point in a gap counts to the column on
  // its left: with left 10, width 50 and gap 4, x = 62 gives 52 / 54, truncated to 0.
  if (c < 0) c = static_cast<int>(std::trunc((x - left_) / std::max(1.0, cell_w_ + col_gap_)));
  return std::clamp(c, 0, cols_ - 1);
}

int PreviewGrid::row_at(double y) const {
  int r = has_edges_ ? edge_index(y_edges_, y) : -1;
  if (r < 0) r = static_cast<int>(std::trunc((y - top_) / std::max(1.0, cell_h_ + row_gap_)));
  return std::clamp(r, 0, rows_ - 1);
}

// The order decides overlaps: header boxes come first, then the strip above the table, then the
// cells. The right button makes a difference only for a cell; a header hit is the same for both.
GridHit hit_test(const PreviewGrid& grid, int ix, int iy, bool right_button) {
  GridHit hit;
  const Json& headers = grid.header_boxes();
  for (size_t i = 0; i < headers.size(); ++i) {
    const Json& b = headers[i];
    if (!b.is_object()) continue;
    const double x = jnum(b, "x", 0), y = jnum(b, "y", 0), w = jnum(b, "w", 0), h = jnum(b, "h", 0);
    if (x <= ix && ix < x + w && y <= iy && iy < y + h) {
      hit.kind = GridHit::Kind::header;
      // Boxes beyond the last column count as the last column.
      hit.col = std::clamp(static_cast<int>(i), 0, grid.cols() - 1);
      return hit;
    }
  }
  // Anything above the table counts as its header, up to the image's edge, even where no header
  // box is given.
  if (iy < grid.top() && grid.left() <= ix && ix < grid.right()) {
    hit.kind = GridHit::Kind::header;
    hit.col = grid.column_at(ix);
    return hit;
  }
  if (ix < grid.left() || ix >= grid.right() || iy < grid.top() || iy >= grid.bottom()) return hit;
  hit.kind = GridHit::Kind::cell;
  hit.col = grid.column_at(ix);
  hit.row = grid.row_at(iy);
  if (right_button) {
    hit.choice = -1;
    return hit;
  }
  const QRectF c = grid.cell(hit.row, hit.col);
  // The click is made relative to the cell and converted to base-cell units, in which the mark
  // boxes are given. In a cell starting at 100 and 80 wide with a base width of 40, ix = 120
  // becomes 20 * 40 / 80 = 10.
  const double lx = (ix - c.x()) * grid.base_cell_width() / std::max(1.0, c.width());
  const double ly = (iy - c.y()) * grid.base_cell_height() / std::max(1.0, c.height());
  const auto& boxes = grid.mark_boxes();
  for (size_t i = 0; i < boxes.size(); ++i) {
    const QRectF& b = boxes[i];
    // Both borders belong to the box, so on a shared border the earlier box wins.
    if (b.x() <= lx && lx <= b.x() + b.width() && b.y() <= ly && ly <= b.y() + b.height()) {
      hit.choice = static_cast<int>(i) + 1;
      return hit;
    }
  }
  hit.choice = 0;
  return hit;
}

namespace {

Json scale_boxes(const Json& boxes, double sx, double sy) {
  Json out = Json::array();
  if (!boxes.is_array()) return out;
  for (const Json& b : boxes) {
    if (!b.is_object()) continue;
    out.push_back({{"x", num::round_half_even(jnum(b, "x", 0) * sx)},
                   {"y", num::round_half_even(jnum(b, "y", 0) * sy)},
                   {"w", std::max(1LL, num::round_half_even(jnum(b, "w", 0) * sx))},
                   {"h", std::max(1LL, num::round_half_even(jnum(b, "h", 0) * sy))}});
  }
  return out;
}

}  // namespace

// The grid and the mark boxes fall back to the template independently of each other; the header
// boxes come from the template in either case.
Json scaled_preview_geometry(const Json& tmpl, const PageResult& page, QSize pixmap_size) {
  Json grid = page.recognition_grid.is_object() && !page.recognition_grid.empty() ? page.recognition_grid
                                                                                  : jv::read_object(tmpl, "grid");
  Json boxes = Json::array();
  if (!page.recognition_mark_boxes.empty()) {
    for (const Json& b : page.recognition_mark_boxes) boxes.push_back(b);
  } else if (jv::member(tmpl, "mark_boxes").is_array()) {
    boxes = tmpl["mark_boxes"];
  }
  Json headers = jv::member(tmpl, "frame_id_boxes_header").is_array() ? tmpl["frame_id_boxes_header"] : Json::array();
  const double nw = jv::read_real(tmpl, "normalized_width", 0);
  const double nh = jv::read_real(tmpl, "normalized_height", 0);
  // Without a normalised size there is no scale to compute, so the geometry goes out in its own
  // units and entries that are not objects are dropped from the mark boxes.
  if (nw <= 0 || nh <= 0) {
    Json plain_boxes = Json::array();
    for (const Json& b : boxes)
      if (b.is_object()) plain_boxes.push_back(b);
    return Json{{"grid", grid}, {"mark_boxes", plain_boxes}, {"frame_id_boxes_header", headers}};
  }
  const double sx = pixmap_size.width() / nw;
  const double sy = pixmap_size.height() / nh;
  // Only keys that are present are scaled; a missing one is left for PreviewGrid to default. At a
  // scale of 0.5 a left of 101 becomes 50.5 and rounds to the even 50.
  for (const char* k : {"left", "cell_width", "column_gap"})
    if (grid.contains(k)) grid[k] = num::round_half_even(jnum(grid, k, 0) * sx);
  for (const char* k : {"top", "cell_height", "row_gap"})
    if (grid.contains(k)) grid[k] = num::round_half_even(jnum(grid, k, 0) * sy);
  // The base cell takes the same factors as the mark boxes, so the two stay in one unit for
  // hit_test(). It is not rounded.
  if (grid.contains("base_cell_width")) grid["base_cell_width"] = jnum(grid, "base_cell_width", 1) * sx;
  if (grid.contains("base_cell_height")) grid["base_cell_height"] = jnum(grid, "base_cell_height", 1) * sy;
  for (const auto& [key, s] : {std::pair{"x_edges", sx}, std::pair{"y_edges", sy}}) {
    if (!grid.contains(key) || !grid[key].is_array()) continue;
    for (Json& e : grid[key])
      if (e.is_number()) e = e.get<double>() * s;
  }
  return Json{{"grid", grid},
              {"mark_boxes", scale_boxes(boxes, sx, sy)},
              {"frame_id_boxes_header", scale_boxes(headers, sx, sy)}};
}

QRect header_crop_rect(QSize image_size, const Json& tmpl, const std::string& choice) {
  const int width = image_size.width();
  const int height = image_size.height();
  if (width <= 0 || height <= 0) return {};
  double nw = jv::read_real(tmpl, "normalized_width", 1160);
  double nh = jv::read_real(tmpl, "normalized_height", 460);
  if (nw <= 0) nw = 1160;
  if (nh <= 0) nh = 460;
  const double sx = width / nw;
  const double sy = height / nh;
  const char* key = choice == "ФО" ? "fo" : choice == "Группа" ? "group" : choice == "Сад" ? "garden" : nullptr;
  const Json boxes = jv::read_object(tmpl, "header_boxes");
  // This stands for a choice without a key or without a box in the template: the full width and
  // the top 35 percent of the image.
  int x = 0, y = 0, w = width, h = std::max(1, static_cast<int>(height * 0.35));
  if (key && boxes.contains(key) && boxes[key].is_object()) {
    const Json& b = boxes[key];
    x = static_cast<int>(jnum(b, "x", 0) * sx);
    y = 0;
    w = static_cast<int>(jnum(b, "w", 0) * sx);
    // The crop is twice the box height, but at least a fifth of the image and at most all of it.
    // With sy = 2, a box height of 40 and an image height of 920, 160 is less than 184, so 184 is
    // used.
    h = std::min(height, std::max(static_cast<int>(jnum(b, "h", 0) * sy * 2), static_cast<int>(height * 0.2)));
  }
  // The corner is clamped before the size because the size limits depend on it; at least one pixel
  // remains inside the image.
  x = std::clamp(x, 0, width - 1);
  y = std::clamp(y, 0, height - 1);
  w = std::clamp(w, 1, width - x);
  h = std::clamp(h, 1, height - y);
  return QRect(x, y, w, h);
}

}  // namespace pixmerel::app::sorting
