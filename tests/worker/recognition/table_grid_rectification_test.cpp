/*
 * Checks two ways of straightening a photographed table: rectify_table_grid, which traces the
 * lines and can hand over to a fallback function, and dewarp_grid_lines, which serves as that
 * fallback and is also tested alone. Image and template come from the same TableSpec, so the place
 * of each grid line is known. The tests bend the drawing, run a method and compare line darkness
 * at the template's rows before and after. The path tracer, the search defaults and the curve fit
 * are checked on small inputs.
 */
#include "worker/recognition/table_grid_rectification.h"

#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/imgproc.hpp>

#include "support/grid_tables.h"
#include "worker/recognition/grid_line_dewarp.h"

namespace pixmerel::recognition {
namespace {

using testing::TableSpec;

// Bends the table: rows move by a sine across the width, columns by one down the height.
cv::Mat bend(const cv::Mat& img, double amp_y, double amp_x) {
  // The maps say where each output pixel reads from, so content moves against the offset: with
  // amp_y = 7 a row line appears 7 px higher at mid-width. The sine is zero at the left and top
  // and almost zero at the far sides, which keeps the outer edges in place.
  cv::Mat mx(img.size(), CV_32F), my(img.size(), CV_32F);
  for (int y = 0; y < img.rows; ++y)
    for (int x = 0; x < img.cols; ++x) {
      mx.at<float>(y, x) = static_cast<float>(x + amp_x * std::sin(CV_PI * y / img.rows));
      my.at<float>(y, x) = static_cast<float>(y + amp_y * std::sin(CV_PI * x / img.cols));
    }
  cv::Mat out;
  // Reads past the image repeat its edge pixels. A constant black border would add dark bands that
  // could pass for grid lines.
  cv::remap(img, out, mx, my, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
  return out;
}

// Mean darkness along the expected horizontal grid lines (higher: lines in place).
double line_darkness(const cv::Mat& img, const Json& tmpl) {
  cv::Mat grey;
  cv::cvtColor(img, grey, cv::COLOR_BGR2GRAY);
  const int top = tmpl["grid"]["top"], ch = tmpl["grid"]["cell_height"], rows = tmpl["grid"]["rows"];
  const int left = tmpl["grid"]["left"];
  double sum = 0;
  int n = 0;
  // Only inner row lines are measured, so the table needs at least two rows for the mean to exist.
  for (int r = 1; r < rows; ++r)
    for (int x = left + 5; x < img.cols - 20; x += 3) {
      // One pixel row is read per line, without a search, so a line that has moved off its row
      // adds only background. White counts as 0 and black as 255.
      sum += 255 - grey.at<uchar>(top + r * ch, x);
      ++n;
    }
  return sum / n;
}

TEST(TableGridRectification, clean_table_traces_onto_itself) {
  const TableSpec table_spec;
  const Json tmpl = testing::table_template(table_spec);
  const cv::Mat img = testing::draw_table(table_spec);
  // The fallback is supplied although it should not run, so used_fallback being false shows that
  // the tracing succeeded by itself.
  const TableDewarpResult r = rectify_table_grid(img, tmpl, tmpl["scan"], dewarp_grid_lines);
  EXPECT_EQ(r.method, "trace_mesh");
  EXPECT_TRUE(r.used);
  EXPECT_FALSE(r.used_fallback);
  ASSERT_TRUE(r.residual_px);
  EXPECT_LT(*r.residual_px, 1.5);
  EXPECT_GT(r.confidence, 0.8);
  // Seven rows and six columns of cells have 8 by 7 boundary lines, which makes 56 crossings.
  EXPECT_EQ(r.detected_points.size(), 8u * 7u);
  ASSERT_TRUE(r.image);
  // Every crossing within a pixel or two of its place; the remap keeps the lines on them.
  const std::vector<double> gy = {50, 110, 170, 230, 290, 350, 410, 470};
  for (size_t i = 0; i < r.detected_points.size(); ++i) {
    EXPECT_NEAR(r.detected_points[i].second, gy[i / 7], 1.5);
    EXPECT_NEAR(r.detected_points[i].first, 230 + 156 * static_cast<double>(i % 7), 3.5);
  }
  EXPECT_GT(line_darkness(*r.image, tmpl), 0.9 * line_darkness(img, tmpl));
}

TEST(TableGridRectification, bent_table_lines_return_to_their_places) {
  const TableSpec table_spec;
  const Json tmpl = testing::table_template(table_spec);
  const cv::Mat clean = testing::draw_table(table_spec);
  const cv::Mat bent = bend(clean, 7.0, 6.0);
  const TableDewarpResult r = rectify_table_grid(bent, tmpl, tmpl["scan"], dewarp_grid_lines);
  ASSERT_EQ(r.method, "trace_mesh");
  // The bound against the bent image proves an improvement, and the one against the clean drawing
  // proves that the lines are nearly as dark in place as they were before bending.
  EXPECT_GT(line_darkness(*r.image, tmpl), 1.5 * line_darkness(bent, tmpl));
  EXPECT_GT(line_darkness(*r.image, tmpl), 0.7 * line_darkness(clean, tmpl));
}

TEST(TableGridRectification, heavy_stroke_across_a_line_does_not_pull_the_trace) {
  const TableSpec table_spec;
  const Json tmpl = testing::table_template(table_spec);
  cv::Mat img = testing::draw_table(table_spec);
  // A handwritten stroke leaving row line 3 at a steep angle over two cells.
  const int y = table_spec.grid_top() + 3 * table_spec.row_h;
  // The stroke starts on the line itself and climbs 25 px over 160, darker and longer than noise,
  // so a tracer that simply followed dark pixels could leave the line with it.
  cv::line(img, {400, y}, {560, y - 25}, cv::Scalar(30, 30, 30), 4, cv::LINE_AA);
  const TableDewarpResult r = rectify_table_grid(img, tmpl, tmpl["scan"], dewarp_grid_lines);
  ASSERT_EQ(r.method, "trace_mesh");
  const auto& p = r.detected_points;
  for (int c = 0; c <= table_spec.cols; ++c) EXPECT_NEAR(p[static_cast<size_t>(3 * 7 + c)].second, y, 2.0);
}

TEST(TableGridRectification, modes_and_failures_hand_over_as_configured) {
  const TableSpec table_spec;
  const cv::Mat img = testing::draw_table(table_spec);
  int fallback_calls = 0;
  // The counter is captured by reference, so each case can tell whether the fallback really ran,
  // apart from what the result claims.
  const GridDewarpFallback fb = [&](const cv::Mat& m, const Json&, const Json&) {
    ++fallback_calls;
    return m.clone();
  };
  struct Case {
    const char* name;
    Json table_dewarp;
    bool blank;
    bool zero_rows;
    bool with_fallback;
    const char* method;
    double confidence;
    bool fallback_ran;
  };
  // The mode is matched regardless of case and trailing space. The method legacy_grid appears both
  // when that mode is chosen and after a failed trace; only the confidence, 1.0 against 0.0, tells
  // them apart. With fallback_to_legacy off, a failure ends as an error even though a function was
  // passed.
  const Case cases[] = {
      {"disabled", {{"enabled", false}}, false, false, true, "disabled", 0.0, false},
      {"legacy_mode", {{"mode", "Legacy "}}, false, false, true, "legacy_grid", 1.0, true},
      {"legacy_missing", {{"mode", "legacy"}}, false, false, false, "legacy_missing", 0.0, false},
      {"rows_zero", Json::object(), false, true, true, "legacy_grid", 0.0, true},
      {"blank_page", Json::object(), true, false, true, "legacy_grid", 0.0, true},
      {"no_fallback_allowed", {{"fallback_to_legacy", false}}, true, false, true, "error", 0.0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json tmpl = testing::table_template(table_spec);
    tmpl["table_dewarp"] = c.table_dewarp;
    if (c.zero_rows) tmpl["grid"]["rows"] = 0;
    const cv::Mat input = c.blank ? cv::Mat(img.size(), img.type(), cv::Scalar(255, 255, 255)) : img;
    fallback_calls = 0;
    // An empty function object stands for a caller that has no fallback to offer.
    const TableDewarpResult r =
        rectify_table_grid(input, tmpl, tmpl["scan"], c.with_fallback ? fb : GridDewarpFallback{});
    EXPECT_EQ(r.method, c.method);
    EXPECT_DOUBLE_EQ(r.confidence, c.confidence);
    EXPECT_EQ(fallback_calls, c.fallback_ran ? 1 : 0);
    EXPECT_EQ(r.used_fallback, c.fallback_ran);
    // Even the error and missing-fallback cases must leave the caller with an image.
    ASSERT_TRUE(r.image);
  }
  Json tmpl = testing::table_template(table_spec);
  tmpl["grid"]["rows"] = 0;
  const TableDewarpResult r = rectify_table_grid(img, tmpl, Json::object(), fb);
  EXPECT_EQ(r.debug["reason"], "trace_mesh_failed");
  EXPECT_EQ(r.debug["error"], "grid is not configured");
  tmpl = testing::table_template(table_spec);
  const TableDewarpResult blank =
      rectify_table_grid(cv::Mat(img.size(), img.type(), cv::Scalar::all(255)), tmpl, Json::object(), fb);
  // Searching backwards from position 0 can match only at the start, so this tests the prefix and
  // leaves the rest of the message free.
  EXPECT_EQ(blank.debug["error"].get<std::string>().rfind("low_confidence:", 0), 0u);
}

TEST(TableGridRectification, band_path_prefers_the_straight_line_and_breaks_ties_low) {
  // Rows are the states a path can take and columns the positions along it. Row 4 holds the true
  // line.
  cv::Mat e(9, 40, CV_32F, cv::Scalar(0));
  e.row(4).setTo(2.0);
  // Following the stroke would gain at most 4 x 0.8 = 3.2 in energy, and the path would have to
  // move four rows away and come back, so staying on row 4 must win.
  for (int p = 10; p < 14; ++p) e.at<float>(0, p) = 2.8;  // a short strong stroke away from the line
  const BandPath path = trace_band_path(e, 0.45, 4, 0.08);
  for (const int s : path.states) EXPECT_EQ(s, 4);
  cv::Mat flat(5, 3, CV_32F, cv::Scalar(1.0));
  const BandPath tie = trace_band_path(flat, 0.0, 4, 0.0);
  for (const int s : tie.states) EXPECT_EQ(s, 0);
  // Three columns of 1.0 give 1.0, not 3.0, so the energy does not grow with the length of the
  // path.
  EXPECT_DOUBLE_EQ(tie.energy, 1.0);
}

TEST(GridLineDewarp, straightens_a_bent_table_and_skips_what_it_cannot_see) {
  const TableSpec table_spec;
  const Json tmpl = testing::table_template(table_spec);
  const cv::Mat clean = testing::draw_table(table_spec);
  const cv::Mat bent = bend(clean, 6.0, 5.0);
  const cv::Mat out = dewarp_grid_lines(bent, tmpl, Json::object());
  EXPECT_GT(line_darkness(out, tmpl), 1.5 * line_darkness(bent, tmpl));

  const cv::Mat off = dewarp_grid_lines(bent, tmpl, {{"dewarp_enabled", false}});
  // Switched off, or with too few crossings found, the function returns the input's own buffer.
  // Callers must not count on getting a separate copy.
  EXPECT_EQ(off.data, bent.data);
  const cv::Mat blank(clean.size(), clean.type(), cv::Scalar::all(255));
  EXPECT_EQ(dewarp_grid_lines(blank, tmpl, Json::object()).data, blank.data);
  // Seventeen crossings are one short of the default minimum.
  const GridLineDewarpConfig cfg = GridLineDewarpConfig::from_json(Json::object(), tmpl["grid"]);
  const GridCrossings found = find_grid_crossings(clean, tmpl["grid"], cfg);
  EXPECT_EQ(found.found_count, 56);
  // The clean table has 56 crossings in all, so a minimum of 57 cannot be met even when every one
  // is found.
  EXPECT_EQ(dewarp_grid_lines(clean, tmpl, {{"dewarp_min_points", 57}}).data, clean.data);
}

TEST(GridLineDewarp, search_defaults_follow_the_cell_size) {
  const Json grid = {{"cell_width", 156}, {"cell_height", 60}};
  const GridLineDewarpConfig c = GridLineDewarpConfig::from_json(Json::object(), grid);
  // The search ranges and shift limits all stay below half a cell, 78 px across and 30 px down,
  // which keeps them short of the neighbouring line.
  EXPECT_EQ(c.search_x, 31);
  EXPECT_EQ(c.search_y, 15);
  EXPECT_DOUBLE_EQ(c.search_max_shift_x, 31.0);
  EXPECT_DOUBLE_EQ(c.search_max_shift_y, 16.0);
  EXPECT_DOUBLE_EQ(c.mesh_max_shift_x, 32.0);
  EXPECT_DOUBLE_EQ(c.mesh_max_shift_y, 24.0);
}

TEST(GridLineDewarp, curve_fit_degrades_with_few_samples_and_clamps) {
  const std::vector<double> at = {0, 50, 100};
  // With no samples the expected position 10 is used everywhere, and a single sample moves the
  // whole line to its own value, 13.
  EXPECT_EQ(fit_line_curve({}, {}, at, 10.0, 24, 2), (std::vector<double>{10, 10, 10}));
  EXPECT_EQ(fit_line_curve({50}, {13}, at, 10.0, 24, 2), (std::vector<double>{13, 13, 13}));
  // Two samples give a straight line. At 50 the fit equals the expected 15, so the 20 at position
  // 100 is what shows that the samples were followed.
  const auto line = fit_line_curve({0, 100}, {10, 20}, at, 15.0, 24, 2);
  EXPECT_NEAR(line[1], 15.0, 1e-9);
  EXPECT_NEAR(line[2], 20.0, 1e-9);
  // Three samples describe a curve that peaks at 10, but it may leave the expected 0 by no more
  // than 4.
  const auto parabola = fit_line_curve({0, 50, 100}, {0, 10, 0}, at, 0.0, 4, 2);
  EXPECT_NEAR(parabola[1], 4.0, 1e-9);  // clamped to expected + 4
}

}  // namespace
}  // namespace pixmerel::recognition
