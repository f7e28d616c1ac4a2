#pragma once
// The mesh that both grid rectifications build: destination edges with their
// roles, a source point per destination edge crossing, spacing enforcement and the
// piecewise-bilinear remap that puts every mesh node onto its destination crossing.
#include <opencv2/core.hpp>
#include <vector>

namespace pixmerel::recognition {

// A destination edge on one axis: its position and, for a grid edge, the index of
// the expected edge it stands for (-1 for an outer edge: the image border).
struct AxisEdge {
  double position = 0.0;
  int grid_index = -1;

  bool is_grid() const { return grid_index >= 0; }
};

// 0, size and the expected edges merged, sorted and de-duplicated (within 0.001).
std::vector<AxisEdge> axis_roles(int size, const std::vector<double>& expected);

// mesh[r][c]: the source point for destination crossing (x edge c, y edge r).
using Mesh = std::vector<std::vector<cv::Point2d>>;

// Pushes neighbouring nodes at least `spacing` apart along each mesh row (x) and
// each mesh column (y), keeping the first and last node of each in place.
void enforce_mesh_spacing(Mesh& mesh, double spacing);

// False when neighbours are closer than `min_spacing` or a cell's area is below
// `min_cell_area` (absolute polygon area of its four nodes).
bool mesh_is_valid(const Mesh& mesh, double min_spacing, double min_cell_area);

// Output of the input's size; destination cells come from the rounded edges (the
// first forced to 0, the last to the image size). Bilinear, border replicated.
cv::Mat mesh_remap(const cv::Mat& image, const Mesh& mesh, const std::vector<AxisEdge>& x_edges,
                   const std::vector<AxisEdge>& y_edges);

}  // namespace pixmerel::recognition
