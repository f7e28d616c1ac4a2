/*
 * Runs the page scanner on sheets the tests draw themselves, so every expected copy count and
 * frame number is known beforehand. Most tests build or alter an image, pass it with a template to
 * scan_page and compare the returned marks, column frames, sources and doubt flags with what was
 * drawn. Others call the QR reader or the ruling measure directly, and the last runs the
 * command-line tool and parses what it prints. The rule behind many of the checks is that a
 * doubtful reading must carry a reason instead of passing as a sure order.
 */
#include "worker/recognition/page_scan.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "common/json_file.h"
#include "support/sheet_filler.h"
#include "support/sheet_fixtures.h"
#include "support/temp_dir.h"
#include "worker/recognition/grid_geometry.h"
#include "worker/recognition/layout_template.h"
#include "worker/recognition/order_qr.h"
#include "worker/recognition/ruling_check.h"
#include "worker/sheets/sheet_export.h"

namespace pixmerel::recognition {
namespace {

using Cols = std::vector<std::optional<int>>;

// Reads the file anew on each call and returns it by value, so a test may edit its copy without
// touching another test's.
Json shipped_template() {
  return read_json_object_file(testing::source_dir() / "resources/profiles/default/order_sheet_template.json");
}

// Builds the expected frames of a table numbered in a row: consecutive(41, 6) gives 41 to 46, each
// wrapped as a present optional so the list compares directly with the scanner's columns.
Cols consecutive(int start, int n) {
  Cols c;
  for (int i = 0; i < n; ++i) c.push_back(start + i);
  return c;
}

// Every cell of a generated page read exactly, with no doubt flag on it.
void expect_exact(const testing::AccuracyCase& c, const PageResult& r) {
  // A fatal assertion in a helper leaves only the helper. The calling test goes on, so its later
  // code must cope with a page that was not recognised.
  ASSERT_TRUE(r.recognized) << c.name;
  ASSERT_EQ(r.marks.size(), static_cast<size_t>(c.plan.rows * c.plan.cols)) << c.name;
  for (const auto& m : r.marks) {
    // The plan is looked up by the mark's own row and column, so this check does not depend on the
    // order of the marks.
    EXPECT_EQ(m->copies, c.plan.at(m->row, m->col)) << c.name << " cell " << m->row << "," << m->col;
    EXPECT_FALSE(m->reason_if_uncertain.has_value()) << c.name << " cell " << m->row << "," << m->col;
  }
  EXPECT_EQ(r.start_frame, c.start_frame) << c.name;
  EXPECT_EQ(r.start_frame_source, "qr") << c.name;
  // The plan holds plain ints and the result holds optionals. Copying them over lets one
  // comparison cover both length and values, and a column left without a frame would fail it.
  Cols expected;
  for (const int f : c.col_frames) expected.push_back(f);
  EXPECT_EQ(r.col_frames, expected) << c.name;
  EXPECT_FALSE(r.has_uncertain) << c.name;
}

TEST(PageScan, reads_generated_pages_exactly) {
  const Json base = shipped_template();
  // The seed is the last member with a default, so a case names one only when it needs a
  // particular rendering, as the first case does with 7.
  struct Case {
    testing::CaptureKind kind;
    int index;
    std::uint32_t seed = 2026;
  };
  // Clean prints, flatbed scans and phone photos over several layouts, a
  // tables-only block among them (index 4).
  const Case cases[] = {// A 150-dpi scan whose thin ruling is blurred light grey.
                        {testing::CaptureKind::scan, 92, 7},
                        {testing::CaptureKind::clean, 0},
                        {testing::CaptureKind::clean, 4},
                        {testing::CaptureKind::scan, 1},
                        {testing::CaptureKind::scan, 3},
                        {testing::CaptureKind::photo, 0},
                        // A block photographed on a dark table: the paper's edge and the
                        // block's border enclose the anchor squares.
                        {testing::CaptureKind::photo, 4}};
  for (const auto& k : cases) {
    const testing::AccuracyCase c = testing::make_accuracy_case(k.kind, k.index, base, k.seed);
    // Page index 3 differs from zero, so a result that merely kept a zero index would fail below.
    // The 1 is the start frame to fall back on, and the last argument is the number of frame
    // columns in this layout.
    const PageResult r = scan_page(c.image, 3, c.tmpl, c.tmpl["scan"], std::nullopt, std::nullopt, 1,
                                   static_cast<int>(c.col_frames.size()));
    expect_exact(c, r);
    EXPECT_EQ(r.page_index, 3);
    for (const auto& m : r.marks) {
      EXPECT_EQ(m->page_index, 3);
      // The frame belongs to the column alone: cells in different rows of one column must name the
      // same photo.
      EXPECT_EQ(m->frame_number, c.col_frames[static_cast<size_t>(m->col)]);
      EXPECT_EQ(m->start_frame_source, "qr");
    }
  }
}

TEST(PageScan, a_grid_off_the_printed_ruling_is_never_read_as_sure) {
  const Json base = shipped_template();
  const testing::AccuracyCase c = testing::make_accuracy_case(testing::CaptureKind::clean, 0, base);
  const PageResult r = scan_page(c.image, 0, c.tmpl, c.tmpl["scan"], std::nullopt, std::nullopt, 1,
                                 static_cast<int>(c.col_frames.size()));
  // Both conditions are needed before going on, since the image is an optional that the next lines
  // dereference.
  ASSERT_TRUE(r.recognized && r.normalized_image);
  EXPECT_GE(grid_ruling_fit(*r.normalized_image, r.recognition_grid), 0.95);
  // The same grid half a cell to the right lies on no ruling.
  Json shifted = r.recognition_grid;
  // The explicit edge lists are removed so that left and cell_width describe the columns.
  // Otherwise the grid would hold two conflicting positions after the shift below.
  shifted.erase("x_edges");
  shifted.erase("y_edges");
  // Half a cell is the largest miss possible on evenly spaced lines. Only the columns move here;
  // the row lines keep their heights, which is why the limit below is far milder than for
  // moved_grid.
  shifted["left"] = shifted["left"].get<double>() + shifted["cell_width"].get<double>() / 2;
  EXPECT_LT(grid_ruling_fit(*r.normalized_image, shifted), 0.9);
  // Moved by half a cell either way, as the check for ruling no line search found
  // moves it: the table's ruling fits the grid only where it is.
  EXPECT_LT(grid_ruling_fit(*r.normalized_image, moved_grid(r.recognition_grid, 0.5, 0.0)), 0.3);
  EXPECT_LT(grid_ruling_fit(*r.normalized_image, moved_grid(r.recognition_grid, 0.0, 0.5)), 0.3);
  // A busy dark picture shows "ink" under any grid, moved or not.
  cv::Mat busy(r.normalized_image->size(), CV_8UC3);
  // Uniform noise from 0 to 254 in each channel; the upper bound is exclusive.
  cv::randu(busy, cv::Scalar::all(0), cv::Scalar::all(255));
  EXPECT_GT(grid_ruling_fit(busy, moved_grid(r.recognition_grid, 0.5, 0.0)), 0.3);

  // A template with one frame column too many over the same table: its outer
  // lines and all the row lines still lie on ruling, the inner column lines do
  // not, and the many good rows must not carry it.
  const testing::AccuracyCase tall = testing::make_accuracy_case(testing::CaptureKind::clean, 10, base);
  // The edge arithmetic below relies on this layout. These two checks stop the test if the
  // generator ever gives index 10 another shape.
  ASSERT_EQ(tall.plan.rows, 11);
  ASSERT_EQ(tall.plan.cols, 3);
  const PageResult t = scan_page(tall.image, 0, tall.tmpl, tall.tmpl["scan"], std::nullopt, std::nullopt, 1,
                                 static_cast<int>(tall.col_frames.size()));
  ASSERT_TRUE(t.recognized && t.normalized_image);
  const std::vector<double> xs = grid_edges(t.recognition_grid, true);
  Json wider = t.recognition_grid;
  wider["x_edges"] = Json::array();
  // Three columns have four edges, so xs.size() is 4 and the inclusive loop writes five edges, at
  // 0, 1/4, 1/2, 3/4 and 1 of the table's width. The outer two stay where they were, while evenly
  // spaced real inner lines would lie at 1/3 and 2/3.
  for (size_t i = 0; i <= xs.size(); ++i) {
    wider["x_edges"].push_back(xs.front() + (xs.back() - xs.front()) * static_cast<double>(i) / xs.size());
  }
  EXPECT_GE(grid_ruling_fit(*t.normalized_image, t.recognition_grid), 0.95);
  EXPECT_LT(grid_ruling_fit(*t.normalized_image, wider), 0.75);
  // A row edge on every row's copy-box outlines (a template with rows too many,
  // its edges pulled onto the nearest lines): those dashed runs are no ruling.
  const std::vector<double> ys = grid_edges(t.recognition_grid, false);
  // The box's y counts from the top of its cell, so this is an offset to add to a row edge, 3
  // pixels above the first box. A box at y 20 would give 17.
  const int box_top = tall.tmpl["mark_boxes"][0]["y"].get<int>() - 3;
  Json doubled = t.recognition_grid;
  // These further edge lists are dropped so that the y_edges built below are not contradicted by
  // positions from the original grid.
  doubled.erase("row_x_edges");
  doubled.erase("col_y_edges");
  doubled["y_edges"] = Json::array();
  // Eleven rows have twelve edges. Each but the last is followed by a false one inside its row,
  // which makes 23 edges in ascending order, 12 of them real.
  for (size_t i = 0; i < ys.size(); ++i) {
    doubled["y_edges"].push_back(ys[i]);
    if (i + 1 < ys.size()) doubled["y_edges"].push_back(ys[i] + box_top);
  }
  EXPECT_LT(grid_ruling_fit(*t.normalized_image, doubled), 0.6);

  // An operator rectangle round the whole half (photos, texts and table) is read
  // as chosen, but no cell of it passes as sure.
  const PageResult whole = scan_page(c.image, 0, c.tmpl, c.tmpl["scan"], RoiRect{0, 0, c.image.cols, c.image.rows},
                                     std::nullopt, 1, static_cast<int>(c.col_frames.size()));
  ASSERT_TRUE(whole.recognized);
  EXPECT_TRUE(whole.has_uncertain);
  // Empty cells need a reason too: a zero read from a misplaced grid is no more reliable than a
  // mark.
  for (const auto& m : whole.marks) EXPECT_TRUE(m->reason_if_uncertain.has_value()) << m->row << "," << m->col;
}

// Checks the intermediate results as well as the marks, so a change in one stage shows up here
// even when the final counts stay right.
TEST(PageScan, shipped_template_reads_the_default_sheet_with_every_stage_reported) {
  const Json tmpl = shipped_template();
  cv::Mat half = testing::draw_order_half({.start_frame = 41});
  // Each triple is row, column and copies, counted from zero: {2, 3, 4} orders four copies in the
  // third row under the fourth photo, frame 44.
  testing::shade_marks(half, testing::half_table_layout(), {{0, 0, 1}, {2, 3, 4}, {6, 5, 2}});
  const PageResult r = scan_page(half, 0, tmpl, tmpl["scan"]);
  ASSERT_TRUE(r.recognized);
  EXPECT_EQ(r.table_dewarp_method, "trace_mesh+grid_align");
  EXPECT_TRUE(r.table_dewarp_used);
  EXPECT_GT(r.table_dewarp_confidence, 0.8);
  // The shipped template leaves sheet rectification off, which is reported as "disabled" and
  // yields no rectified image. A skipped stage reports "none" instead, as the operator test shows.
  EXPECT_EQ(r.sheet_dewarp_method, "disabled");
  EXPECT_FALSE(r.sheet_rectified_image.has_value());
  ASSERT_TRUE(r.roi.has_value());
  // The region is expected to begin at 22, 8 pixels left of x 30; the tolerance accepts 19 to 25.
  EXPECT_NEAR(r.roi->x, 30 - 8, 3);
  EXPECT_EQ(r.ocr_columns, consecutive(41, 6));
  EXPECT_TRUE(r.ocr_is_consistent);
  EXPECT_EQ(r.ocr_valid_count, 6);
  EXPECT_EQ(r.ocr_mode, "qr");
  ASSERT_TRUE(r.normalized_image.has_value());
  // cv::Size takes width before height, so this is an image of 480 rows and 1180 columns.
  EXPECT_EQ(r.normalized_image->size(), cv::Size(1180, 480));
  EXPECT_TRUE(r.recognition_grid.contains("x_edges"));
  EXPECT_EQ(r.recognition_mark_boxes.size(), 4u);
  int marked = 0;
  for (const auto& m : r.marks) {
    // The comparison adds one for each cell with copies, so this counts marked cells and not the
    // copies ordered.
    marked += m->copies > 0;
    // Slot ids count rows from one while marks count from zero: the cell at row 6, column 5 is
    // "row_7_canvas_60x90".
    EXPECT_EQ(m->slot_id, "row_" + std::to_string(m->row + 1) + "_" + m->product_key);
  }
  EXPECT_EQ(marked, 3);
  EXPECT_EQ(r.marks[0]->copies, 1);
  // Marks are stored row by row with six columns each, so row 2, column 3 is element 15 and row 6,
  // column 5 is element 41.
  EXPECT_EQ(r.marks[2 * 6 + 3]->copies, 4);
  EXPECT_EQ(r.marks[6 * 6 + 5]->copies, 2);
  EXPECT_EQ(r.marks[6 * 6 + 5]->product_key, "canvas_60x90");
}

// Replaces the printed QR code of a drawn half by one with `payload` (or by
// nothing), keeping the rest of the sheet.
void replace_qr(cv::Mat& half, const std::optional<std::string>& payload) {
  // Paints over the caller's image, so a test that reuses its drawing has to pass a clone. The
  // cleared area spans x 600 to 1239 and y 30 to 239, and the erasing comes first so that no
  // remains of the old code surround the new one.
  cv::rectangle(half, cv::Rect(600, 30, 640, 210), cv::Scalar::all(255), cv::FILLED);
  if (!payload) return;
  cv::Mat qr = generate_qr_image(*payload, 6, 2);
  // The generated code is in RGB order while the sheets are BGR, OpenCV's usual layout.
  cv::cvtColor(qr, qr, cv::COLOR_RGB2BGR);
  qr.copyTo(half(cv::Rect(900, 40, qr.cols, qr.rows)));
}

TEST(PageScan, qr_is_read_anywhere_in_the_likely_area_among_clutter) {
  const Json tmpl = shipped_template();
  // A blank normalized table carries no code, so whatever is read must come from the source image.
  const cv::Mat normalized(480, 1180, CV_8UC3, cv::Scalar::all(255));
  const std::string payload = encode_payload(1234, 6, "A");
  struct Case {
    const char* name;
    double angle;
    cv::Point at;
    int module;
  };
  const Case cases[] = {
      {"upright", 0.0, {900, 120}, 4},
      {"turned", 17.0, {300, 500}, 4},
      {"small_modules", -4.0, {1200, 300}, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cv::Mat source(900, 1600, CV_8UC3, cv::Scalar::all(250));
    // Seeded inside the loop, so each case gets the same clutter and only the code's angle, place
    // and module size differ.
    cv::RNG rng(21);
    // Finder-like nests and boxes elsewhere on the page.
    for (int i = 0; i < 3; ++i) {
      // Squares of 42, 30 and 18 pixels nested 6 apart give a line through the middle 6 black, 6
      // white, 18 black, 6 white and 6 black. That is the 1:1:3:1:1 pattern by which QR finders
      // are recognised.
      const cv::Point p(60 + 160 * i, 80);
      cv::rectangle(source, cv::Rect(p.x, p.y, 42, 42), cv::Scalar::all(0), cv::FILLED);
      cv::rectangle(source, cv::Rect(p.x + 6, p.y + 6, 30, 30), cv::Scalar::all(255), cv::FILLED);
      cv::rectangle(source, cv::Rect(p.x + 12, p.y + 12, 18, 18), cv::Scalar::all(0), cv::FILLED);
    }
    // Drawn before the code is pasted, so no box can cover it. Boxes that run past the page's edge
    // are clipped by OpenCV.
    for (int i = 0; i < 30; ++i) {
      const cv::Point a(rng.uniform(0, 1600), rng.uniform(300, 900));
      cv::rectangle(source, cv::Rect(a.x, a.y, rng.uniform(10, 120), rng.uniform(10, 80)),
                    cv::Scalar::all(rng.uniform(0, 200)), rng.uniform(1, 4));
    }
    cv::Mat qr = generate_qr_image(payload, c.module, 4);
    const cv::Mat turn = cv::getRotationMatrix2D(cv::Point2f(qr.cols / 2.0f, qr.rows / 2.0f), c.angle, 1.0);
    // The code turns about its own centre on a canvas half as wide and half as high again, and the
    // uncovered parts are filled white to keep a light margin round it.
    cv::warpAffine(qr, qr, turn, qr.size() + cv::Size(qr.cols / 2, qr.rows / 2), cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                   cv::Scalar::all(255));
    // The target rectangle must lie wholly inside the source, otherwise OpenCV throws. Keep this
    // in mind when adding cases near an edge or with larger modules.
    qr.copyTo(source(cv::Rect(c.at, qr.size())));
    const auto read = read_start_frame_qr(normalized, source, tmpl, cv::Rect(0, 0, source.cols, source.rows));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->start_frame, 1234);
  }
  // Nests that form no code give nothing, as before.
  cv::Mat decoys(900, 1600, CV_8UC3, cv::Scalar::all(250));
  // Three nests in one row, 60 pixels apart, have the right pattern but cannot be the three
  // corners of a square code.
  for (int i = 0; i < 3; ++i) {
    cv::rectangle(decoys, cv::Rect(100 + 60 * i, 100, 42, 42), cv::Scalar::all(0), cv::FILLED);
    cv::rectangle(decoys, cv::Rect(106 + 60 * i, 106, 30, 30), cv::Scalar::all(255), cv::FILLED);
    cv::rectangle(decoys, cv::Rect(112 + 60 * i, 112, 18, 18), cv::Scalar::all(0), cv::FILLED);
  }
  EXPECT_FALSE(read_start_frame_qr(normalized, decoys, tmpl, cv::Rect(0, 0, 1600, 900)).has_value());
}

TEST(PageScan, frame_sources_follow_qr_then_print_then_settings) {
  const Json tmpl = shipped_template();
  const cv::Mat printed_41 = testing::draw_order_half({.start_frame = 41});
  struct Case {
    const char* name;
    std::optional<std::string> payload;
    bool hide_numbers;
    int start;
    const char* source;
    Cols columns;
  };
  // All cases start from a sheet printed 41 to 46. A frame list in the code overrides the print,
  // and its three entries are continued by counting up to six columns. A code with only a start
  // frame sets the start, while readable printed numbers still set the columns.
  const Case cases[] = {
      {"version2_frame_list",
       encode_payload(31, 6, "A", std::vector<long long>{31, 32, 33}),
       false,
       31,
       "qr",
       {31, 32, 33, 34, 35, 36}},
      {"version1_start_with_printed_columns", encode_payload(7, 6, "A"), false, 7, "qr", consecutive(41, 6)},
      {"no_qr_printed_numbers", std::nullopt, false, 41, "ocr", consecutive(41, 6)},
      {"nothing_readable_uses_settings", std::nullopt, true, 500, "fallback", consecutive(500, 6)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cv::Mat half = printed_41.clone();
    replace_qr(half, c.payload);
    if (c.hide_numbers) {
      const auto t = testing::half_table_layout();
      // Covers the printed numbers with a flat light grey. The patch keeps 4 pixels off the sides,
      // 6 off the top and 4 off the bottom, so the header's outer lines stay for finding the
      // table.
      cv::rectangle(half, cv::Rect(t.column_left(0) + 4, t.table_y + 6, 6 * t.column_width - 8, t.header_height - 10),
                    cv::Scalar::all(224), cv::FILLED);
    }
    // The fallback start of 500 is far from both the printed and the coded numbers, so its
    // appearance in a result proves which source was used.
    const PageResult r = scan_page(half, 0, tmpl, tmpl["scan"], std::nullopt, std::nullopt, 500, 6);
    ASSERT_TRUE(r.recognized);
    EXPECT_EQ(r.start_frame, c.start);
    EXPECT_EQ(r.start_frame_source, c.source);
    // The mode names the source of the start frame. It is "qr" even in the case where the columns
    // come from the printed numbers.
    EXPECT_EQ(r.ocr_mode, c.source);
    EXPECT_EQ(r.col_frames, c.columns);
    for (const auto& m : r.marks) {
      EXPECT_EQ(m->detected_start_frame, c.start);
      EXPECT_EQ(m->frame_number, c.columns[static_cast<size_t>(m->col)]);
    }
  }
}

// Printed numbers that read consistently but disagree with the code's start frame
// (a digit misread in every column, or another order's table) still set the
// columns, but every cell is doubted; when the two agree nothing is.
TEST(PageScan, printed_columns_disagreeing_with_the_code_doubt_the_ordered_cells) {
  const Json tmpl = shipped_template();
  cv::Mat printed_41 = testing::draw_order_half({.start_frame = 41});
  testing::shade_marks(printed_41, testing::half_table_layout(), {{0, 1, 2}, {2, 3, 1}});
  // With 41 the code and the print agree; with 7 they do not. The sheet and its marks are
  // otherwise identical, so a difference in doubt can only come from the code.
  for (const int qr_start : {41, 7}) {
    SCOPED_TRACE(qr_start);
    cv::Mat half = printed_41.clone();
    // No frame list is encoded, which leaves the printed numbers to name the columns.
    replace_qr(half, encode_payload(qr_start, 6, "A"));
    const PageResult r = scan_page(half, 0, tmpl, tmpl["scan"], std::nullopt, std::nullopt, 500, 6);
    ASSERT_TRUE(r.recognized);
    EXPECT_EQ(r.start_frame, qr_start);
    EXPECT_EQ(r.col_frames, consecutive(41, 6));
    int ordered = 0;
    for (const auto& m : r.marks) {
      // Empty cells are held to the same expectation as ordered ones; they are only kept out of
      // the count.
      if (m->copies == 0) {
        EXPECT_EQ(m->reason_if_uncertain.has_value(), qr_start != 41) << m->row << "," << m->col;
        continue;
      }
      ++ordered;
      EXPECT_EQ(m->reason_if_uncertain.has_value(), qr_start != 41) << m->row << "," << m->col;
    }
    // Doubt must not erase an order: both shaded cells are still reported when the numbers
    // disagree.
    EXPECT_EQ(ordered, 2);
    EXPECT_EQ(r.has_uncertain, qr_start != 41);
  }
}

// Child folders whose frame numbers interleave (113-116, then 121-124) give an
// order printed 113, 114, 115, 116, 121, 122. A box shaded under 121 is ordered
// as 121: sure from the generated sheet's frame list; from a start-frame-only
// code (a sheet printed before frame lists) the printed numbers name the columns
// but the page and the ordered cell are doubtful, never 117 taken silently.
TEST(PageScan, regression_photos_not_numbered_in_a_row_keep_their_frames) {
  const Json tmpl = shipped_template();
  testing::TempDir dir;
  for (const char* child : {"A", "B"}) {
    for (int i = 0; i < 4; ++i) {
      // Folder A gets frames 113 to 116 and folder B 121 to 124, eight photos in all. The file
      // names carry the number after a zero, as in IMG_0113.jpg.
      const int frame = (child[0] == 'A' ? 113 : 121) + i;
      const auto file = dir / "in" / "G" / child / ("IMG_0" + std::to_string(frame) + ".jpg");
      std::filesystem::create_directories(file.parent_path());
      cv::imwrite(file.string(), cv::Mat(60, 40, CV_8UC3, cv::Scalar(90, 120, 150)));
    }
  }
  const auto sheets = sheets::export_control_sheets_from_folder(dir / "in", dir / "out", testing::fixture_settings());
  ASSERT_EQ(sheets.files.size(), 1u);
  // Keeps the left 1240 pixels of the exported sheet, the half that the scanner takes as one page.
  cv::Mat half = cv::imread(sheets.files[0].string())(cv::Rect(0, 0, 1240, 3508)).clone();
  // Column 4 is the fifth one, the first after the gap in numbering. Counting on from 113 would
  // give it 117.
  testing::shade_marks(half, testing::half_table_layout(), {{0, 4, 1}});
  const Cols printed{113, 114, 115, 116, 121, 122};
  for (const bool frame_list : {true, false}) {
    SCOPED_TRACE(frame_list ? "frame_list" : "start_frame_only");
    cv::Mat scanned = half.clone();
    // Overwrites the exported code, which lists the frames, with one that holds only the start and
    // the count.
    if (!frame_list) replace_qr(scanned, encode_payload(113, 6, "A"));
    const PageResult r = scan_page(scanned, 0, tmpl, tmpl["scan"], std::nullopt, std::nullopt, 1, 6);
    ASSERT_TRUE(r.recognized);
    EXPECT_EQ(r.start_frame, 113);
    EXPECT_EQ(r.start_frame_source, "qr");
    EXPECT_EQ(r.ocr_columns, printed);
    EXPECT_EQ(r.col_frames, printed);
    // With only a start frame the code implies 113 to 118, which the print contradicts from the
    // fifth column on.
    EXPECT_EQ(r.start_frame_doubtful, !frame_list);
    EXPECT_EQ(r.has_uncertain, !frame_list);
    int ordered = 0;
    for (const auto& m : r.marks) {
      if (m->copies == 0) continue;
      ++ordered;
      EXPECT_EQ(m->frame_number, 121);
      EXPECT_EQ(m->reason_if_uncertain, frame_list ? std::nullopt : std::optional<std::string>("low_margin"));
    }
    EXPECT_EQ(ordered, 1);
  }
}

TEST(PageScan, operator_rectangle_and_points_skip_sheet_rectification) {
  Json tmpl = shipped_template();
  // Rectification is switched on so that "none" below shows it was skipped for the operator's
  // choice and not merely turned off.
  tmpl["sheet_dewarp"] = {{"enabled", true}};
  const cv::Mat half = testing::draw_order_half({.start_frame = 41});
  const auto t = testing::half_table_layout();
  // The corners run clockwise from the top left, 10 pixels outside the table on each side.
  const std::vector<cv::Point2d> corners = {{t.table_x - 10.0, t.table_y - 10.0},
                                            {t.table_x + t.table_w + 10.0, t.table_y - 10.0},
                                            {t.table_x + t.table_w + 10.0, t.table_y + t.table_h + 10.0},
                                            {t.table_x - 10.0, t.table_y + t.table_h + 10.0}};
  const PageResult by_points = scan_page(half, 0, tmpl, tmpl["scan"], std::nullopt, corners);
  ASSERT_TRUE(by_points.recognized);
  EXPECT_EQ(by_points.sheet_dewarp_method, "none");
  EXPECT_FALSE(by_points.sheet_dewarp_used);
  EXPECT_EQ(by_points.sheet_dewarp_confidence, 0.0);
  EXPECT_FALSE(by_points.roi.has_value());
  EXPECT_EQ(by_points.col_frames, consecutive(41, 6));

  const RoiRect roi{t.table_x - 30, t.table_y - 30, t.table_w + 60, t.table_h + 60};
  const PageResult by_roi = scan_page(half, 0, tmpl, tmpl["scan"], roi);
  ASSERT_TRUE(by_roi.recognized);
  EXPECT_EQ(by_roi.roi, roi);
  EXPECT_EQ(by_roi.sheet_dewarp_method, "none");

  // A rectangle only 49 pixels wide is too narrow to read. The result is an unrecognised page that
  // keeps its index and has no marks, not an exception.
  const PageResult narrow = scan_page(half, 5, tmpl, tmpl["scan"], RoiRect{0, 0, 49, 300});
  EXPECT_FALSE(narrow.recognized);
  EXPECT_EQ(narrow.page_index, 5);
  EXPECT_TRUE(narrow.marks.empty());
}

TEST(PageScan, bad_input_is_unrecognised_or_an_error_never_an_order) {
  const Json tmpl = shipped_template();
  // Fixed seed, so the clutter repeats from run to run. The standard leaves the distribution's
  // algorithm open, so another standard library may draw a different picture.
  std::mt19937 rng(5);
  cv::Mat clutter(3508, 1240, CV_8UC3, cv::Scalar(235, 240, 245));
  for (int i = 0; i < 300; ++i) {
    const cv::Point p(std::uniform_int_distribution<int>(0, 1239)(rng),
                      std::uniform_int_distribution<int>(0, 3507)(rng));
    const int s = std::uniform_int_distribution<int>(5, 120)(rng);
    const cv::Scalar colour(rng() % 200, rng() % 200, rng() % 200);
    if (i % 2) {
      // Odd steps draw squares, and those divisible by three (3, 9, 15 and so on) are filled, 50
      // of the 150. Even steps draw circles.
      cv::rectangle(clutter, cv::Rect(p.x, p.y, s, s), colour, i % 3 ? 2 : cv::FILLED);
    } else {
      cv::circle(clutter, p, s / 2, colour, 3);
    }
  }
  cv::Mat upside_down = testing::draw_order_half({.start_frame = 41});
  testing::shade_marks(upside_down, testing::half_table_layout(), {{0, 0, 1}});
  cv::rotate(upside_down, upside_down, cv::ROTATE_180);
  const struct {
    const char* name;
    cv::Mat image;
  } pages[] = {{"blank", cv::Mat(3508, 1240, CV_8UC3, cv::Scalar::all(255))},
               {"clutter", clutter},
               {"upside_down", upside_down}};
  // Read as it lies (the operator chose the turn), an upside-down page is no order either.
  Json as_given = tmpl["scan"];
  as_given["auto_orientation"] = false;
  for (const auto& p : pages) {
    SCOPED_TRACE(p.name);
    const PageResult r = scan_page(p.image, 0, tmpl, as_given);
    // Either outcome is accepted, because clutter may happen to look like a table. What counts is
    // that no cell with copies comes without a reason.
    if (r.recognized) {
      // Whatever was found there, nothing may be ordered from it without doubt.
      for (const auto& m : r.marks) EXPECT_TRUE(m->copies == 0 || m->reason_if_uncertain.has_value());
    } else {
      EXPECT_TRUE(r.marks.empty());
    }
  }
  Json no_grid = tmpl;
  // A template lacking its grid size is a configuration error and must throw, unlike a poor image,
  // which gives an unrecognised result.
  no_grid["grid"].erase("cell_width");
  no_grid["grid"].erase("rows");
  EXPECT_THROW(scan_page(testing::draw_order_half({}), 0, no_grid, no_grid["scan"]), std::invalid_argument);
}

TEST(PageScanCli, scan_prints_one_json_line_per_page_in_input_order) {
  const testing::TempDir dir;
  const Json base = shipped_template();
  std::vector<testing::AccuracyCase> cases;
  // The same layout (it follows the index), filled and captured differently.
  cases.push_back(testing::make_accuracy_case(testing::CaptureKind::clean, 1, base));
  cases.push_back(testing::make_accuracy_case(testing::CaptureKind::scan, 1, base));
  // One template serves both pages, since the layout depends on the index they share.
  const Json tmpl = cases[0].tmpl;
  write_json_file_atomic(dir / "tpl.json", tmpl, 4);
  std::string args;
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto path = dir / ("page" + std::to_string(i) + ".jpg");
    cv::imwrite(path.string(), cases[i].image);
    args += " '" + path.string() + "'";
  }
  // The missing file goes last, so its error is expected on the third line, after the two good
  // pages.
  args += " '" + (dir / "missing.jpg").string() + "'";
  // Three jobs for three files let pages finish in any order, which is what gives the check of
  // output order its meaning. Error output is discarded so that only the JSON lines are examined.
  const std::string cmd = "'" + (testing::binary_dir() / "pixmerel-cli").string() + "' --data-dir '" +
                          (dir / "data").string() + "' scan --template '" + (dir / "tpl.json").string() + "'" + args +
                          " --jobs 3 --debug-dir '" + (dir / "debug").string() + "' > '" + (dir / "out.txt").string() +
                          "' 2>/dev/null";
  // std::system returns only after the command has ended, so the output file is complete when it
  // is read below.
  const int status = std::system(cmd.c_str());
  EXPECT_NE(status, 0);  // the missing file
  std::ifstream in(dir / "out.txt");
  std::vector<Json> lines;
  // Each line has to be a whole JSON document, since the parser throws on anything else.
  for (std::string line; std::getline(in, line);) lines.push_back(Json::parse(line));
  ASSERT_EQ(lines.size(), 3u);
  for (size_t i = 0; i < cases.size(); ++i) {
    const Json& j = lines[i];
    EXPECT_EQ(j["file"], (dir / ("page" + std::to_string(i) + ".jpg")).string());
    ASSERT_TRUE(j["recognized"].get<bool>());
    EXPECT_EQ(j["start_frame"], cases[i].start_frame);
    EXPECT_EQ(j["start_frame_source"], "qr");
    ASSERT_EQ(j["marks"].size(), static_cast<size_t>(cases[i].plan.rows * cases[i].plan.cols));
    for (const auto& m : j["marks"]) {
      EXPECT_EQ(m["copies"], cases[i].plan.at(m["row"].get<int>(), m["col"].get<int>()));
      EXPECT_EQ(m["densities"].size(), 4u);
      EXPECT_TRUE(m.contains("reason") && m.contains("frame_number") && m.contains("product_key"));
    }
    // The debug image's name joins the input's stem and its position, as in
    // page1_1_normalized.jpg.
    EXPECT_TRUE(std::filesystem::exists(dir / "debug" /
                                        ("page" + std::to_string(i) + "_" + std::to_string(i) + "_normalized.jpg")));
  }
  // An unreadable file still gets its line, so callers can match output lines to inputs by
  // position.
  EXPECT_EQ(lines[2]["error"], "image_unreadable");
  EXPECT_FALSE(lines[2]["recognized"].get<bool>());
}

}  // namespace
}  // namespace pixmerel::recognition
