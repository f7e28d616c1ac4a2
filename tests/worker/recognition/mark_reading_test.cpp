#include "worker/recognition/mark_reading.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <opencv2/imgproc.hpp>
#include <random>

#include "support/grid_tables.h"
#include "support/sheet_filler.h"
#include "worker/recognition/grid_alignment.h"
#include "worker/recognition/ruling_check.h"

namespace pixmerel::recognition {
namespace {

using testing::TableSpec;

// The decision thresholds of the shipped template's scan settings.
OmrConfig shipped_thresholds() {
  OmrConfig c;
  c.threshold_min = 30;
  c.high_threshold = 110;
  c.fill_min = 0.12;
  c.margin_min = 8;
  c.fill_margin_min = 0.2;
  c.printed_baseline_signal_min = 22;
  return c;
}

// Densities on the 0..255 scale as the reader's 0..1 values.
std::vector<double> scaled(const std::vector<double>& d255) {
  std::vector<double> d;
  for (const double v : d255) d.push_back(v / 255.0);
  return d;
}

TEST(MarkReading, decision_rules_follow_the_table) {
  const OmrConfig c;
  struct Case {
    const char* name;
    std::vector<double> d;
    int copies;
    double confidence;
    const char* reason;  // nullptr: none
  };
  const Case cases[] = {
      {"rule1_empty", {0.05, 0.06, 0.04, 0.05}, 0, 0.94, nullptr},
      {"rule2_printed_digits_only", {0.20, 0.21, 0.20, 0.22}, 0, 0.85, nullptr},
      {"rule3_below_fill_min", {0.118, 0.03, 0.03, 0.03}, 0, 0.8, nullptr},
      {"rule4_flat_shadow", {0.30, 0.29, 0.31, 0.30}, 0, 0.3, "flat_signal"},
      {"rule5_equal_pair_clear_spread", {0.6, 0.6, 0.2, 0.2}, 1, 0.8, nullptr},
      {"rule5_equal_pair_weak_spread", {0.30, 0.30, 0.22, 0.29}, 1, 0.5, "low_margin"},
      {"rule6_shadow_noise", {0.20, 0.235, 0.16, 0.10}, 2, 0.6, "shadow_noise"},
      {"rule7_solid_third", {0.2, 0.21, 0.98, 0.2}, 3, 0.95, nullptr},
      {"rule7_clear_but_light", {0.1, 0.2, 0.1, 0.1}, 2, 0.9, nullptr},
      {"single_box_never_marks", {0.9}, 0, 0.3, "flat_signal"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const CellDecision d = decide_cell(k.d, c);
    EXPECT_EQ(d.copies, k.copies);
    EXPECT_NEAR(d.confidence, k.confidence, 1e-9);
    if (k.reason) {
      EXPECT_EQ(d.reason.value_or(""), k.reason);
    } else {
      EXPECT_FALSE(d.reason.has_value());
    }
  }
}

TEST(MarkReading, a_second_heavy_box_puts_the_cell_in_doubt) {
  // Two heavily inked boxes (or a ruling line caught in one) used to give the
  // darker one as a confident count.
  OmrConfig c = shipped_thresholds();
  c.second_mark_doubt_min = 110;
  struct Case {
    const char* name;
    std::vector<double> d;  // 0..255
    int copies;
    bool doubted;
  };
  const Case cases[] = {
      {"one heavy mark stays sure", {230, 30, 28, 27}, 1, false},
      {"two heavy marks are doubted", {230, 30, 140, 27}, 1, true},
      {"a ruling line beside a mark is doubted", {60, 255, 215, 60}, 2, true},
      {"a moderate second box stays sure", {60, 230, 95, 60}, 2, false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    const CellDecision r = decide_cell(scaled(tc.d), c);
    EXPECT_EQ(r.copies, tc.copies);
    EXPECT_EQ(r.reason.has_value(), tc.doubted);
    if (tc.doubted) {
      EXPECT_EQ(*r.reason, "low_margin");
    }
  }
  c.second_mark_doubt_min = 256;
  EXPECT_FALSE(decide_cell(scaled({230, 30, 140, 27}), c).reason.has_value()) << "off by default";
}

TEST(MarkReading, faint_and_weak_readings_are_doubted) {
  // A light tick over box 1 of a scanned sheet (densities 45, 23, 25, 25) stands
  // only 20 above the median, under the printed-digit rule's 22: it reads 0,
  // which must not pass as a sure empty cell.
  OmrConfig c = shipped_thresholds();
  c.faint_mark_doubt_min = 15;
  struct Case {
    const char* name;
    std::vector<double> d;  // 0..255
    bool doubted;
  };
  const Case cases[] = {
      {"a light tick", {45, 23, 25, 25}, true},
      {"printed digits only", {31, 27, 28, 26}, false},
      {"below the ink threshold", {29, 10, 10, 10}, false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    const CellDecision r = decide_cell(scaled(tc.d), c);
    EXPECT_EQ(r.copies, 0);
    EXPECT_EQ(r.reason.value_or(""), tc.doubted ? "low_margin" : "");
  }
  // A count read from a weakly inked box (a neighbour's stray stroke over the
  // ruling: 31, 30, 30, 62) is kept but doubted.
  c.weak_mark_doubt_below = 80;
  const CellDecision weak = decide_cell(scaled({31, 30, 30, 62}), c);
  EXPECT_EQ(weak.copies, 4);
  EXPECT_EQ(weak.reason.value_or(""), "low_margin");
  EXPECT_FALSE(decide_cell(scaled({31, 30, 30, 140}), c).reason.has_value());
  c.faint_mark_doubt_min = 256;
  EXPECT_FALSE(decide_cell(scaled({45, 23, 25, 25}), c).reason.has_value()) << "off by default";
}

TEST(MarkReading, a_poorly_fitted_page_leaves_confident_reads_in_doubt) {
  // A misregistered grid reads the paper beside a mark as an empty box, with
  // the confidence of a clear reading; the poor fit must put it in doubt.
  struct Case {
    const char* name;
    double fit;
    double min_fit;
    int expected_changed;
  };
  const Case cases[] = {
      {"good fit keeps the reads", 0.95, 0.8, 0},
      {"fit at the limit keeps the reads", 0.8, 0.8, 0},
      {"poor fit doubts the confident reads", 0.62, 0.8, 2},
      {"a zero limit never doubts", 0.1, 0.0, 0},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    std::vector<OrderMark> marks(3);
    marks[0].copies = 0;
    marks[0].confidence = 0.97;
    marks[1].copies = 2;
    marks[1].confidence = 0.95;
    marks[2].copies = 1;
    marks[2].confidence = 0.3;
    marks[2].reason_if_uncertain = std::string("flat_signal");
    EXPECT_EQ(doubt_poorly_fitted_page(marks, tc.fit, tc.min_fit), tc.expected_changed);
    const bool doubted = tc.expected_changed > 0;
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(marks[i].reason_if_uncertain.has_value(), doubted);
      if (doubted) {
        EXPECT_EQ(*marks[i].reason_if_uncertain, "low_margin");
        EXPECT_LE(marks[i].confidence, 0.5);
      }
    }
    EXPECT_EQ(*marks[2].reason_if_uncertain, "flat_signal");
    EXPECT_DOUBLE_EQ(marks[2].confidence, 0.3);
  }
}

TEST(MarkReading, density_adds_the_dark_percentile_boost) {
  cv::Mat grey(10, 10, CV_8UC1, cv::Scalar(255));
  grey(cv::Rect(0, 0, 10, 3)).setTo(0);  // 30 % black
  EXPECT_NEAR(compute_density(grey, {0, 0, 10, 10}, Json{{"omr_percentile_boost_enabled", false}}), 0.3, 1e-12);
  // The 75th percentile of darkness: ranks 74.25 of 0..99 sorted ascending: 1.0.
  EXPECT_NEAR(compute_density(grey, {0, 0, 10, 10}), 0.3 + 0.45 * 0.95, 1e-12);
  grey.setTo(255);
  grey(cv::Rect(0, 0, 10, 2)).setTo(0);  // 20 %: the percentile stays 0
  EXPECT_NEAR(compute_density(grey, {0, 0, 10, 10}), 0.2, 1e-12);
  EXPECT_EQ(compute_density(grey, {20, 20, 5, 5}), 0.0);
  EXPECT_NEAR(compute_density(grey, {-5, -5, 10, 10}), 0.4 + 0.45 * 0.95, 1e-12);  // clipped to 5x5
}

TEST(MarkReading, reads_every_style_of_mark_on_a_drawn_table) {
  const TableSpec table_spec;
  const Json tmpl = testing::table_template(table_spec);
  cv::Mat img = testing::draw_table(table_spec);
  std::mt19937 rng(11);
  const auto styles = testing::all_mark_styles();
  testing::FillPlan plan;
  plan.rows = table_spec.rows;
  plan.cols = table_spec.cols;
  plan.copies.assign(static_cast<size_t>(table_spec.rows * table_spec.cols), 0);
  plan.styles.assign(plan.copies.size(), testing::MarkStyle::solid);
  for (size_t i = 0; i < styles.size(); ++i) {
    for (int k = 0; k < 4; ++k) {
      const size_t cell = (i * 5 + static_cast<size_t>(k)) % plan.copies.size();
      plan.copies[cell] = k + 1;
      plan.styles[cell] = styles[i];
    }
  }
  testing::apply_fill_plan(
      img, plan, [&](int r, int c, int k) { return testing::table_copy_box(table_spec, r, c, k); }, rng);
  const auto marks = scan_omr(img, tmpl, Json::object());
  ASSERT_EQ(marks.size(), static_cast<size_t>(table_spec.rows * table_spec.cols));
  for (const auto& m : marks) {
    SCOPED_TRACE(testing::mark_style_name(plan.styles[static_cast<size_t>(m.row * table_spec.cols + m.col)]));
    EXPECT_EQ(m.copies, plan.at(m.row, m.col)) << "cell " << m.row << "," << m.col;
    EXPECT_EQ(m.densities.size(), 4u);
    EXPECT_FALSE(m.reason_if_uncertain.has_value());
  }
  EXPECT_EQ(marks[8].slot_id, "row_2_p1");
  EXPECT_EQ(marks[8].product_key, "p1");
}

TEST(MarkReading, slots_fall_back_per_row_and_missing_keys_raise) {
  const TableSpec table_spec{.rows = 4, .cols = 3};
  Json tmpl = testing::table_template(table_spec);
  tmpl["row_to_product"] = {"a", "b", "c"};
  const cv::Mat img = testing::draw_table(table_spec);
  const auto marks = scan_omr(img, tmpl, Json::object());
  EXPECT_EQ(marks.back().product_key, "row_3");
  EXPECT_EQ(marks.back().slot_id, "row_4_row_3");
  for (const auto& m : marks) EXPECT_EQ(m.copies, 0);
  for (const char* key : {"rows", "left", "cell_height"}) {
    Json bad = tmpl;
    bad["grid"].erase(key);
    EXPECT_THROW(scan_omr(img, bad, Json::object()), std::invalid_argument) << key;
  }
  Json no_boxes = tmpl;
  no_boxes.erase("mark_boxes");
  EXPECT_THROW(scan_omr(img, no_boxes, Json::object()), std::invalid_argument);
}

TEST(GridAlignment, snaps_a_misplaced_template_onto_the_printed_lines) {
  const TableSpec table_spec;
  const cv::Mat img = testing::draw_table(table_spec);
  Json tmpl = testing::table_template(table_spec);
  tmpl["grid"]["left"] = table_spec.grid_left() + 9;
  tmpl["grid"]["top"] = table_spec.grid_top() - 7;
  tmpl["frame_id_boxes_header"][0]["y"] = 7;
  const GridAlignment a = align_template_to_grid_lines(img, tmpl, Json::object());
  ASSERT_TRUE(a.report["used"].get<bool>()) << a.report.dump();
  const Json& g = a.tmpl["grid"];
  for (int i = 0; i < table_spec.cols; ++i)
    EXPECT_NEAR(g["x_edges"][i].get<double>(), table_spec.grid_left() + i * table_spec.cell_w(), 2.0);
  for (int j = 0; j <= table_spec.rows; ++j)
    EXPECT_NEAR(g["y_edges"][j].get<double>(), table_spec.grid_top() + j * table_spec.row_h, 2.0);
  EXPECT_EQ(g["column_gap"], 0);
  EXPECT_EQ(g["base_cell_width"], table_spec.cell_w());
  // Header box 0 now spans aligned column 0 and moved with the top edge.
  const Json& box = a.tmpl["frame_id_boxes_header"][0];
  EXPECT_EQ(box["x"].get<long long>(), std::llround(g["x_edges"][0].get<double>()));
  const double sy = g["cell_height"].get<double>() / table_spec.row_h;
  EXPECT_EQ(box["y"].get<double>(), std::nearbyint((7 - (table_spec.grid_top() - 7)) * sy + g["top"].get<double>()));
  // Marks read with the aligned template land in the right boxes.
  EXPECT_EQ(scan_omr(img, a.tmpl, Json::object()).size(), 42u);
}

// `img`'s lines are refused under `strict_scan`, while the table as printed
// passes the same check.
void expect_refused_as_printed_passes(const cv::Mat& img, const TableSpec& table_spec, const Json& tmpl,
                                      const Json& strict_scan) {
  const GridAlignment strict = align_template_to_grid_lines(img, tmpl, strict_scan);
  EXPECT_FALSE(strict.report["used"].get<bool>());
  EXPECT_EQ(strict.report["reason"], "bad_spacing");
  EXPECT_TRUE(align_template_to_grid_lines(testing::draw_table(table_spec), tmpl, strict_scan).report["used"].get<bool>());
}

TEST(GridAlignment, lines_that_would_squeeze_a_row_are_not_taken_for_the_ruling) {
  // Two row lines printed off their places towards each other (a dashed rule and
  // a row of digits on a 1-bit page take their places the same way): snapped to,
  // they would leave one row half as tall as the others.
  const TableSpec table_spec;
  cv::Mat img = testing::draw_table(table_spec);
  const int x0 = table_spec.grid_left() - table_spec.name_w(), x1 = table_spec.width() - table_spec.margin;
  for (const auto& [row, shift] : {std::pair{3, 15}, std::pair{4, -15}}) {
    const int y = table_spec.grid_top() + row * table_spec.row_h;
    cv::rectangle(img, cv::Rect(x0 + 2, y - 4, x1 - x0 - 4, 9), cv::Scalar(255, 255, 255), cv::FILLED);
    cv::line(img, {x0, y + shift}, {x1, y + shift}, cv::Scalar(0, 0, 0), 2);
  }
  const Json tmpl = testing::table_template(table_spec);
  const GridAlignment loose = align_template_to_grid_lines(img, tmpl, Json::object());
  ASSERT_TRUE(loose.report["used"].get<bool>()) << loose.report.dump();
  const Json strict_scan = {{"grid_align_max_spacing_deviation", 0.35}};
  expect_refused_as_printed_passes(img, table_spec, tmpl, strict_scan);
}

TEST(GridAlignment, rows_short_and_tall_in_turn_are_not_taken_for_the_ruling) {
  // Every other row line printed 16 px low (on a 1-bit page the lower edges of a
  // row of copy boxes take the place of broken row lines the same way): each row
  // stays within the spacing check, but neighbours differ by half a row.
  const TableSpec table_spec;
  cv::Mat img = testing::draw_table(table_spec);
  const int x0 = table_spec.grid_left() - table_spec.name_w(), x1 = table_spec.width() - table_spec.margin;
  for (int row = 1; row < table_spec.rows; row += 2) {
    const int y = table_spec.grid_top() + row * table_spec.row_h;
    cv::rectangle(img, cv::Rect(x0 + 2, y - 4, x1 - x0 - 4, 9), cv::Scalar(255, 255, 255), cv::FILLED);
    cv::line(img, {x0, y + 16}, {x1, y + 16}, cv::Scalar(0, 0, 0), 2);
  }
  const Json tmpl = testing::table_template(table_spec);
  const Json spacing_only = {{"grid_align_max_spacing_deviation", 0.35}};
  const GridAlignment loose = align_template_to_grid_lines(img, tmpl, spacing_only);
  ASSERT_TRUE(loose.report["used"].get<bool>()) << loose.report.dump();
  EXPECT_NEAR(loose.tmpl["grid"]["y_edges"][1].get<double>(), table_spec.grid_top() + table_spec.row_h + 16, 2.0);
  Json strict_scan = spacing_only;
  strict_scan["grid_align_max_neighbour_spacing_change"] = 0.45;
  expect_refused_as_printed_passes(img, table_spec, tmpl, strict_scan);
}

TEST(GridAlignment, an_outer_edge_taken_from_a_line_beyond_the_table_is_refused) {
  // A two-row table whose top row line did not come out, and a line across the
  // header above it: snapped to, the first row would be a quarter taller than
  // printed and its boxes read above their printed places, while both rows stay
  // alike enough for the spacing check.
  TableSpec table_spec;
  table_spec.rows = 2;
  cv::Mat img = testing::draw_table(table_spec);
  const int x0 = table_spec.grid_left() - table_spec.name_w(), x1 = table_spec.width() - table_spec.margin;
  const int y = table_spec.grid_top();
  cv::rectangle(img, cv::Rect(x0 + 2, y - 3, x1 - x0 - 4, 7), cv::Scalar(255, 255, 255), cv::FILLED);
  cv::line(img, {x0, y - 16}, {x1, y - 16}, cv::Scalar(0, 0, 0), 2);
  const Json tmpl = testing::table_template(table_spec);
  const Json spacing_only = {{"grid_align_max_spacing_deviation", 0.35}};
  const GridAlignment loose = align_template_to_grid_lines(img, tmpl, spacing_only);
  ASSERT_TRUE(loose.report["used"].get<bool>()) << loose.report.dump();
  EXPECT_NEAR(loose.tmpl["grid"]["y_edges"][0].get<double>(), y - 16, 2.0);
  Json strict_scan = spacing_only;
  strict_scan["grid_align_max_extent_deviation"] = 0.1;
  expect_refused_as_printed_passes(img, table_spec, tmpl, strict_scan);
}

TEST(RulingCheck, a_column_side_through_a_mark_marks_the_cells_on_both_sides) {
  const TableSpec table_spec;
  cv::Mat img = testing::draw_table(table_spec);
  const Json grid = testing::table_template(table_spec)["grid"];
  EXPECT_EQ(cells_with_ink_on_sides(img, grid, 60.0),
            std::vector<std::vector<bool>>(table_spec.rows, std::vector<bool>(table_spec.cols, false)));
  // A pen mark spread over the line between columns 2 and 3 of row 4 (the grid
  // slid onto a mark, or the mark spilled over the line), and a pale one over
  // the next line, no darker than a heavy rule.
  const int y = table_spec.grid_top() + 4 * table_spec.row_h;
  const int x = table_spec.grid_left() + 3 * table_spec.cell_w();
  cv::rectangle(img, cv::Rect(x - 8, y + 12, 16, 36), cv::Scalar(90, 40, 20), cv::FILLED);
  cv::rectangle(img, cv::Rect(x + table_spec.cell_w() - 8, y + 12, 16, 36), cv::Scalar(215, 215, 215), cv::FILLED);
  const auto inked = cells_with_ink_on_sides(img, grid, 60.0);
  ASSERT_EQ(inked.size(), static_cast<size_t>(table_spec.rows));
  for (int r = 0; r < table_spec.rows; ++r)
    for (int c = 0; c < table_spec.cols; ++c)
      EXPECT_EQ(inked[r][c], r == 4 && (c == 2 || c == 3)) << r << "," << c;
}

TEST(GridAlignment, unusable_templates_are_returned_unchanged_with_a_reason) {
  const TableSpec table_spec;
  const cv::Mat img = testing::draw_table(table_spec);
  const Json base = testing::table_template(table_spec);
  struct Case {
    const char* reason;
    std::function<void(Json&, Json&)> edit;
  };
  const Case cases[] = {
      {"disabled", [](Json&, Json& s) { s["grid_align_enabled"] = false; }},
      {"missing_grid", [](Json& t, Json&) { t.erase("mark_boxes"); }},
      {"invalid_grid", [](Json& t, Json&) { t["grid"]["cols"] = 0; }},
      {"edge_count_mismatch",
       [](Json& t, Json&) {
         t["grid"]["x_edges"] = {1, 2, 3};
       }},
      {"empty_search_bounds", [](Json& t, Json&) { t["grid"]["left"] = 5000; }},
      {"low_support",
       [](Json& t, Json& s) {
         t["grid"]["top"] = 0;
         s["grid_align_min_abs_energy"] = 5.0;
         s["grid_align_min_prominence"] = 5.0;
       }},
  };
  for (const auto& c : cases) {
    Json t = base, s = Json::object();
    c.edit(t, s);
    const GridAlignment a = align_template_to_grid_lines(img, t, s);
    EXPECT_FALSE(a.report["used"].get<bool>());
    EXPECT_EQ(a.report["reason"], c.reason);
    EXPECT_EQ(a.tmpl, t);
  }
}

TEST(GridAlignment, edge_snapping_interpolates_missing_edges) {
  const GridAlignConfig c;
  std::vector<double> profile(200, 0.0);
  profile[22] = profile[102] = 1.0;  // edges 0 and 2 found, 1 and 3 not
  const EdgeSnap s = snap_edges(profile, {20, 60, 100, 140}, 10, c);
  EXPECT_EQ(s.support, 2);
  EXPECT_EQ(s.edges, (std::vector<double>{22, 62, 102, 102}));
  std::vector<double> one(200, 0.0);
  one[65] = 1.0;
  EXPECT_EQ(snap_edges(one, {20, 60, 100}, 10, c).edges, (std::vector<double>{25, 65, 105}));
}

// A drawn table filled at random with every style of mark, and its template.
struct FilledTable {
  TableSpec shape{.rows = 10, .cols = 12, .row_h = 46, .table_w = 1149};  // a tables-only block's small cells
  Json tmpl;
  cv::Mat image;
  testing::FillPlan plan;
};

FilledTable filled_table(std::uint32_t seed) {
  FilledTable t;
  t.tmpl = testing::table_template(t.shape);
  // Read inside the printed outlines, as the shipped templates do.
  for (auto& b : t.tmpl["mark_boxes"]) {
    b["x"] = b["x"].get<int>() + 3;
    b["y"] = b["y"].get<int>() + 3;
    b["w"] = b["w"].get<int>() - 6;
    b["h"] = b["h"].get<int>() - 6;
  }
  t.image = testing::draw_table(t.shape);
  std::mt19937 rng(seed);
  t.plan = testing::random_fill_plan(t.shape.rows, t.shape.cols, rng, 0.4);
  testing::apply_fill_plan(
      t.image, t.plan, [&](int r, int c, int k) { return testing::table_copy_box(t.shape, r, c, k); }, rng);
  return t;
}

// The shipped template's decision thresholds as scan settings.
Json shipped_decision_scan() {
  return {{"omr_dark_percentile", 50.0},
          {"printed_baseline_signal_min", 22.0},
          {"high_threshold", 110},
          {"fill_margin_min", 0.2}};
}

// Pulls the table's bottom-left corner in, as a curled photo does: content moves
// right by up to `dx` and up by up to `dy`, fading to nothing at the table's middle.
cv::Mat pull_in_bottom_left(const cv::Mat& img, const TableSpec& s, double dx, double dy) {
  const double x_mid = s.grid_left() + s.cols * s.cell_w() / 2.0, x_left = s.grid_left();
  const double y_mid = s.grid_top() + s.rows * s.row_h / 2.0, y_bottom = s.grid_top() + s.rows * s.row_h;
  cv::Mat mx(img.size(), CV_32F), my(img.size(), CV_32F);
  for (int y = 0; y < img.rows; ++y)
    for (int x = 0; x < img.cols; ++x) {
      const double w =
          std::clamp((x_mid - x) / (x_mid - x_left), 0.0, 1.0) * std::clamp((y - y_mid) / (y_bottom - y_mid), 0.0, 1.0);
      mx.at<float>(y, x) = static_cast<float>(x - dx * w);
      my.at<float>(y, x) = static_cast<float>(y + dy * w);
    }
  cv::Mat out;
  cv::remap(img, out, mx, my, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
  return out;
}

int cells_wrong(const std::vector<OrderMark>& marks, const testing::FillPlan& plan) {
  int wrong = 0;
  for (const auto& m : marks) wrong += m.copies != plan.at(m.row, m.col);
  return wrong;
}

TEST(GridAlignment, local_refinement_follows_a_corner_pulled_in) {
  for (const std::uint32_t seed : {3u, 5u, 8u}) {
    SCOPED_TRACE(seed);
    FilledTable t = filled_table(seed);
    const cv::Mat bent = pull_in_bottom_left(t.image, t.shape, 18.0, 8.0);
    Json scan = shipped_decision_scan();
    scan["grid_align_near_peak_ratio"] = 0.5;
    const GridAlignment global = align_template_to_grid_lines(bent, t.tmpl, scan);
    ASSERT_TRUE(global.report["used"].get<bool>());
    EXPECT_FALSE(global.tmpl["grid"].contains("row_x_edges"));
    EXPECT_GT(cells_wrong(scan_omr(bent, global.tmpl, scan), t.plan), 0);  // one line per edge cannot follow the bend
    scan["grid_align_local_refine"] = true;
    const GridAlignment local = align_template_to_grid_lines(bent, t.tmpl, scan);
    ASSERT_TRUE(local.report["used"].get<bool>());
    EXPECT_EQ(cells_wrong(scan_omr(bent, local.tmpl, scan), t.plan), 0);
    // The bottom-left cell lies where its own lines were moved to.
    const cv::Rect2d corner = cell_rect(local.tmpl["grid"], t.shape.rows - 1, 0);
    EXPECT_NEAR(corner.x, t.shape.grid_left() + 18.0 * (1.0 - 1.0 / 20), 3.0);
    EXPECT_NEAR(corner.y + corner.height, t.shape.grid_top() + t.shape.rows * t.shape.row_h - 8.0, 3.0);
    EXPECT_GT(local.report["local_shift_max"].get<double>(), 8.0);
    EXPECT_GT(local_edge_shift_share(local.tmpl["grid"]), 0.1);
    EXPECT_EQ(local_edge_shift_share(global.tmpl["grid"]), 0.0);
    // Judged where each row and column puts its edges, the refined grid lies on
    // the ruling the single lines miss.
    const double fit_global = grid_ruling_fit(bent, global.tmpl["grid"]);
    const double fit_local = grid_ruling_fit(bent, local.tmpl["grid"]);
    EXPECT_GE(fit_local, 0.95);
    EXPECT_GT(fit_local, fit_global);
  }
}

TEST(GridAlignment, local_refinement_leaves_a_flat_table_on_its_grid) {
  for (const std::uint32_t seed : {3u, 4u}) {
    SCOPED_TRACE(seed);
    FilledTable t = filled_table(seed);
    Json scan = shipped_decision_scan();
    scan["grid_align_local_refine"] = true;
    scan["grid_align_near_peak_ratio"] = 0.5;
    const GridAlignment a = align_template_to_grid_lines(t.image, t.tmpl, scan);
    ASSERT_TRUE(a.report["used"].get<bool>());
    const Json& g = a.tmpl["grid"];
    ASSERT_EQ(g["row_x_edges"].size(), static_cast<size_t>(t.shape.rows));
    ASSERT_EQ(g["col_y_edges"].size(), static_cast<size_t>(t.shape.cols));
    for (const auto& row : g["row_x_edges"])
      for (size_t i = 0; i < row.size(); ++i)
        EXPECT_NEAR(row[i].get<double>(), t.shape.grid_left() + i * t.shape.cell_w(), 1.5);
    for (const auto& col : g["col_y_edges"])
      for (size_t j = 0; j < col.size(); ++j)
        EXPECT_NEAR(col[j].get<double>(), t.shape.grid_top() + j * t.shape.row_h, 1.5);
    EXPECT_EQ(cells_wrong(scan_omr(t.image, a.tmpl, scan), t.plan), 0);
    EXPECT_LT(local_edge_shift_share(g), 0.05);
  }
}

TEST(GridAlignment, near_peak_ratio_keeps_an_edge_on_its_own_line) {
  // A heavy frame line 26 px above the expected edge and the edge's own lighter line 1 px off it.
  struct Case {
    double ratio;
    double own_line;
    double snapped;
  };
  const Case cases[] = {
      {0.0, 0.48, 12},  // the highest peak wins by default
      {0.5, 0.48, 37},  // a clear peak nearer the expected edge wins
      {0.5, 0.40, 12},  // a peak under half the highest is not a line of its own
  };
  for (const auto& k : cases) {
    GridAlignConfig c;
    c.near_peak_ratio = k.ratio;
    std::vector<double> profile(120, 0.05);
    profile[11] = profile[13] = 0.6;
    profile[12] = 0.85;
    profile[36] = profile[38] = 0.3;
    profile[37] = k.own_line;
    EXPECT_EQ(snap_edges(profile, {38, 128}, 31, c).edges[0], k.snapped) << k.ratio << " " << k.own_line;
  }
}

TEST(MarkReading, a_box_that_lost_its_printed_shape_stands_out_from_its_row) {
  // One row of six cells, one box each: a printed frame round a digit-like bar.
  // Cell 2 is printed a pixel lower (a grid a pixel off is no mark); in cell 4 the
  // same ink as the frame lies as a blot over the box's middle instead.
  const Json grid = {{"rows", 1},         {"cols", 6},          {"left", 0},          {"top", 0},
                     {"cell_width", 40},  {"cell_height", 30},  {"base_cell_width", 40},
                     {"base_cell_height", 30}};
  const Json boxes = Json::array({{{"x", 8}, {"y", 5}, {"w", 24}, {"h", 20}}});
  cv::Mat page(30, 240, CV_8U, cv::Scalar(255));
  for (int c = 0; c < 6; ++c) {
    const cv::Rect box(c * 40 + 10, 7 + (c == 2), 20, 16);
    if (c == 4) {
      cv::rectangle(page, cv::Rect(box.x + 3, box.y + 2, 14, 11), cv::Scalar(0), cv::FILLED);
      continue;
    }
    cv::rectangle(page, box, cv::Scalar(0), 2);
    cv::line(page, {box.x + 10, box.y + 4}, {box.x + 10, box.y + 11}, cv::Scalar(0), 2);
  }
  const auto unlike = box_unlikeness(page, grid, boxes);
  ASSERT_EQ(unlike.size(), 6U);
  for (int c = 0; c < 6; ++c) {
    if (c == 4) {
      EXPECT_GT(unlike[4][0], 60.0);
    } else {
      EXPECT_LT(unlike[static_cast<size_t>(c)][0], 5.0) << c;
    }
  }
  EXPECT_TRUE(box_unlikeness(page, grid, Json::array()).empty());
  EXPECT_TRUE(box_unlikeness(cv::Mat(), grid, boxes).empty());
}

}  // namespace
}  // namespace pixmerel::recognition
