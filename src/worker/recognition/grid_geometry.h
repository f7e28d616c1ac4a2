#pragma once
// Small pieces shared by the grid steps of recognition: typed reads of a tuning
// object, kernel-size rules, expected grid edges and grey conversion.
#include <opencv2/core.hpp>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace pixmerel::recognition {

// Tuning values read from a template object (a missing key or a wrong type gives d).
int cfg_int(const Json& cfg, std::string_view key, int d);
double cfg_real(const Json& cfg, std::string_view key, double d);
bool cfg_bool(const Json& cfg, std::string_view key, bool d);
std::string cfg_string(const Json& cfg, std::string_view key, std::string_view d);

// Raised to `minimum` when smaller, then to the next odd number when even.
int odd_at_least(int value, int minimum);

// Expected edges of a regular grid: left + i * (cell_width + column_gap) for
// i = 0..cols (defaults left 0, cell 1, gap 0). Explicit edges are ignored.
std::vector<double> regular_x_edges(const Json& grid);
std::vector<double> regular_y_edges(const Json& grid);

// The grid's edges along one axis: its explicit "x_edges" / "y_edges" when they
// hold at least two entries, otherwise the regular edges.
std::vector<double> grid_edges(const Json& grid, bool x_axis);

// How far the table frame's right line (grid "frame_right") lies beyond the last
// of `x_edges`, where the columns stop short of the frame and no line is printed
// at the grid's last edge; 0 when the grid says nothing of it or the frame is
// not just beyond the last edge (less than half a cell).
double frame_beyond_last_edge(const Json& grid, const std::vector<double>& x_edges);

// One grey channel (BGR converted, BGRA converted, grey as it is).
cv::Mat to_grey(const cv::Mat& image);

// Median of neighbouring differences; `fallback` when there are fewer than two edges.
double median_spacing(const std::vector<double>& edges, double fallback);

// Centred moving average of odd width, ends padded by repetition; a series
// shorter than the window is returned unchanged.
std::vector<double> moving_average(const std::vector<double>& values, int window);

}  // namespace pixmerel::recognition
