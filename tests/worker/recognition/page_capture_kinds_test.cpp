// Pages as photographers really feed them: turned, photographed sideways or from
// afar, 1-bit and grey files, blurred, at 100 dpi. A small fixed subset of every
// kind the accuracy benchmark measures.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <tuple>

#include "common/json_file.h"
#include "support/page_files.h"
#include "support/scan_simulation.h"
#include "support/sheet_filler.h"
#include "support/sheet_fixtures.h"
#include "support/temp_dir.h"
#include "worker/recognition/grid_alignment.h"
#include "worker/recognition/layout_template.h"
#include "worker/recognition/page_location.h"
#include "worker/recognition/page_orientation.h"
#include "worker/recognition/page_scan.h"
#include "worker/recognition/ruling_check.h"
#include "worker/recognition/table_markers.h"

namespace pixmerel::recognition {
namespace {

using testing::CaptureKind;

Json shipped_template() {
  return read_json_object_file(testing::source_dir() / "resources/profiles/default/order_sheet_template.json");
}

// One generated case of a kind, by its index and the generator's seed.
struct SeededCase {
  CaptureKind kind;
  int index;
  std::uint32_t seed;
};

TEST(PageOrientation, the_order_code_tells_every_quarter_turn) {
  const cv::Mat half = testing::draw_order_half({.start_frame = 12});
  for (const int fed : {0, 90, 180, 270}) {
    SCOPED_TRACE(fed);
    const PageTurnGuess g = guess_page_turns(testing::turned(half, fed));
    EXPECT_TRUE(g.from_code);
    EXPECT_EQ(g.turns.front(), (360 - fed) % 360);
  }
  // Nothing to go by: upright first, then upside down.
  const PageTurnGuess blank = guess_page_turns(cv::Mat(3508, 1240, CV_8UC3, cv::Scalar::all(255)));
  EXPECT_FALSE(blank.from_code);
  EXPECT_EQ(blank.turns, (std::vector<int>{0, 180, 90, 270}));
}

TEST(PageOrientation, table_cells_holding_a_mark_cast_no_vote) {
  // A photo turned a quarter: three cells, each ruled round a filled box, nest
  // like finders and stand at a code's corner; their cores sit off centre.
  // Ruled round a filled box near the middle, a copy box still shows a thin dark
  // ring round a wide light one, where a finder's two rings are alike.
  for (const auto& [index, seed] : {std::pair{17, 2026u}, std::pair{27, 7u}}) {
    const testing::AccuracyCase c = testing::make_accuracy_case(CaptureKind::turn_270, index, shipped_template(), seed);
    SCOPED_TRACE(c.name);
    const PageTurnGuess g = guess_page_turns(c.image);
    EXPECT_TRUE(g.from_code);
    EXPECT_EQ(g.turns.front(), c.rotation);
  }
}

TEST(PageOrientation, a_code_photographed_tilted_or_at_a_slant_still_tells_the_turn) {
  // Sideways photos of the sheet held at an angle: the finders' cores no longer
  // fill their upright boxes, and perspective shortens one side of the code and
  // shears its corner.
  const SeededCase cases[] = {
      {CaptureKind::turn_90, 33, 2026},  // tilted some ten degrees
      {CaptureKind::turn_90, 83, 7},     // one side of the code a sixth shorter
      {CaptureKind::turn_270, 39, 7},    // its corner sheared by 15 degrees
  };
  for (const auto& k : cases) {
    const testing::AccuracyCase c = testing::make_accuracy_case(k.kind, k.index, shipped_template(), k.seed);
    SCOPED_TRACE(c.name);
    const PageTurnGuess g = guess_page_turns(c.image);
    EXPECT_TRUE(g.from_code);
    EXPECT_EQ(g.turns.front(), c.rotation);
  }
}

TEST(TableMarkers, a_sideways_table_is_never_taken_for_a_wide_one) {
  // A thin table standing upright in the image: the corner ordering would make
  // its long left side the "top", and the normalised table a mirror image.
  const MarkerConfig c;
  const std::vector<std::string> r =
      marker_geometry_reasons({{1333, 1538}, {1515, 2482}, {1621, 2464}, {1435, 1516}}, cv::Size(3000, 4000), c);
  ASSERT_FALSE(r.empty());
  EXPECT_EQ(r.back().rfind("marker_roi_sideways:", 0), 0u) << r.back();
  EXPECT_TRUE(
      marker_geometry_reasons({{300, 2000}, {2700, 2100}, {2700, 2900}, {300, 2800}}, cv::Size(3000, 4000), c).empty());
}

// Pages whose anchors the search used to miss or mistake, each with what stood in
// the way; the corners found must frame the table itself: of its shape, and with
// the template's grid on the printed ruling of the normalised image (where the
// ruling is sharp enough to tell).
TEST(TableMarkers, finds_the_anchors_where_other_squares_compete_with_them) {
  const Json base = shipped_template();
  struct Case {
    CaptureKind kind;
    int index;
    const char* why;
    bool sharp = true;
  };
  const Case cases[] = {
      {CaptureKind::dpi_100, 5, "at 100 dpi the filled copy boxes outnumber and outsize the anchors"},
      {CaptureKind::dpi_100, 10, "the same, with a block of marks forming a tidy rectangle"},
      {CaptureKind::far_photo, 10, "a letter beside the top-left anchor fits the expected aspect better"},
      {CaptureKind::far_photo, 12, "a one-row table 1.6 % of the photo high", false},
      {CaptureKind::far_photo, 14, "in perspective the near anchors are twice the far ones' area"},
      {CaptureKind::far_photo, 15, "perspective widens the top-right anchor's box beyond 4:3"},
  };
  for (const auto& k : cases) {
    const testing::AccuracyCase c = testing::make_accuracy_case(k.kind, k.index, base);
    SCOPED_TRACE(c.name + ": " + k.why);
    const MarkerDetection d = detect_table_markers(c.image, MarkerConfig::from_scan(c.tmpl["scan"]));
    ASSERT_TRUE(d.corners.has_value()) << d.tag << " " << d.info.dump();
    PointList quad;
    for (const auto& p : *d.corners) quad.emplace_back(p.x, p.y);
    const double aspect = (cv::norm(quad[1] - quad[0]) + cv::norm(quad[2] - quad[3])) /
                          (cv::norm(quad[3] - quad[0]) + cv::norm(quad[2] - quad[1]));
    EXPECT_NEAR(aspect / c.tmpl["scan"]["marker_expected_aspect"].get<double>(), 1.0, 0.2);
    if (!k.sharp) continue;
    // The grid aligned to the lines found, as the page scan reads it.
    const cv::Mat normalized = normalize_page_from_points(c.image, quad, c.tmpl);
    const GridAlignment aligned = align_template_to_grid_lines(normalized, c.tmpl, c.tmpl["scan"]);
    EXPECT_GE(grid_ruling_fit(normalized, aligned.tmpl["grid"]), 0.8);
  }
}

TEST(PageFiles, one_bit_and_grey_files_load_as_the_page_they_hold) {
  cv::Mat page = testing::draw_order_half({.start_frame = 5})(cv::Rect(0, 2500, 1240, 600)).clone();
  const cv::Mat bilevel = testing::to_bilevel(page);
  for (const auto f : {testing::PageFileFormat::png_mono, testing::PageFileFormat::bmp_mono,
                       testing::PageFileFormat::tiff_g4, testing::PageFileFormat::png_grey}) {
    SCOPED_TRACE(testing::page_file_format_name(f));
    const cv::Mat loaded = testing::through_page_file(bilevel, f);
    ASSERT_EQ(loaded.type(), CV_8UC3);
    ASSERT_EQ(loaded.size(), bilevel.size());
    cv::Mat grey;
    cv::cvtColor(loaded, grey, cv::COLOR_BGR2GRAY);
    EXPECT_EQ(cv::norm(grey, bilevel, cv::NORM_INF), 0.0);
  }
  // A 1-bit page is smoothed into grey for reading; any other page is left alone.
  EXPECT_GT(cv::norm(soften_bilevel(bilevel), bilevel, cv::NORM_INF), 0.0);
  cv::Mat grey_scan;
  cv::GaussianBlur(page, grey_scan, cv::Size(0, 0), 1.2);
  EXPECT_EQ(soften_bilevel(grey_scan).data, grey_scan.data);
}

// What may never happen, whatever the input: a cell read wrong without a flag, a
// wrong start frame without a doubt, a page read the wrong way up, an unread page
// without its reason.
void expect_honest(const testing::AccuracyCase& c, const PageResult& r) {
  if (!r.recognized) {
    EXPECT_FALSE(r.reason.empty()) << c.name;
    return;
  }
  // Read the wrong way up, every cell must be in doubt.
  if (r.rotation != c.rotation) {
    for (const auto& m : r.marks) EXPECT_TRUE(m->reason_if_uncertain.has_value()) << c.name;
  }
  if (r.start_frame != c.start_frame) {
    EXPECT_TRUE(r.start_frame_doubtful) << c.name;
  }
  for (const auto& m : r.marks) {
    if (m->copies != c.plan.at(m->row, m->col)) {
      EXPECT_TRUE(m->reason_if_uncertain.has_value()) << c.name << " cell " << m->row << "," << m->col;
    }
  }
}

// The case is read, and every cell and the start frame come out right or doubted.
void expect_read_honestly(const SeededCase& k) {
  const testing::AccuracyCase c = testing::make_accuracy_case(k.kind, k.index, shipped_template(), k.seed);
  SCOPED_TRACE(c.name + " " + c.variant);
  const PageResult r = scan_page(c.image, 0, c.tmpl, c.tmpl["scan"], std::nullopt, std::nullopt, 1,
                                 static_cast<int>(c.col_frames.size()));
  ASSERT_TRUE(r.recognized) << r.reason;
  expect_honest(c, r);
}

TEST(PageScan, reads_the_pages_photographers_feed_it) {
  const Json base = shipped_template();
  struct Case {
    CaptureKind kind;
    int index;
    bool must_read;  // read, with every cell and the start frame right
  };
  const Case cases[] = {
      {CaptureKind::landscape, 0, true},  // a one-row table 560 px wide in a sideways 12-MP photo
      {CaptureKind::landscape, 3, true},
      {CaptureKind::far_photo, 1, true},
      {CaptureKind::far_photo, 4, true},  // a tables-only block small in the frame
      {CaptureKind::grey, 0, true},
      {CaptureKind::grey, 1, true},
      {CaptureKind::turn_90, 1, true},
      {CaptureKind::turn_180, 0, true},
      {CaptureKind::turn_270, 2, true},
      {CaptureKind::turn_90, 35, true},  // one side of its code a fifth shorter in a sideways photo
      {CaptureKind::bilevel_300, 0, false},
      {CaptureKind::bilevel_300, 1, false},
      {CaptureKind::bilevel_200, 0, false},
      {CaptureKind::motion_blur, 0, false},
      {CaptureKind::motion_blur, 1, false},
      {CaptureKind::defocus, 0, false},
      {CaptureKind::defocus, 1, false},
      {CaptureKind::dpi_100, 0, false},
      {CaptureKind::dpi_100, 1, false},
      // Upside down with no code or number to tell: read, but every cell doubted.
      {CaptureKind::turn_180, 6, false},
      // An uncut photo whose anchors beside the cut frame a table of both halves
      // best: the left order is still its own table under its own code.
      {CaptureKind::uncut, 3, true},
      {CaptureKind::uncut, 1, true},
  };
  for (const auto& k : cases) {
    const testing::AccuracyCase c = testing::make_accuracy_case(k.kind, k.index, base);
    SCOPED_TRACE(c.name + " " + c.variant);
    const PageResult r = scan_page(c.image, 0, c.tmpl, c.tmpl["scan"], std::nullopt, std::nullopt, 1,
                                   static_cast<int>(c.col_frames.size()));
    expect_honest(c, r);
    if (!k.must_read) continue;
    ASSERT_TRUE(r.recognized) << r.reason;
    EXPECT_EQ(r.rotation, c.rotation);
    EXPECT_EQ(r.start_frame, c.start_frame);
    for (const auto& m : r.marks) EXPECT_EQ(m->copies, c.plan.at(m->row, m->col)) << m->row << "," << m->col;
  }
}

TEST(PageScan, a_sideways_page_without_its_code_is_turned_by_its_anchors) {
  // The code torn off (or too blurred to find): nothing tells the turn but the
  // anchor squares, which frame the table only once the page is turned a quarter.
  const Json base = shipped_template();
  for (const auto& [kind, index] : {std::pair{CaptureKind::turn_90, 1}, std::pair{CaptureKind::turn_270, 2}}) {
    testing::AccuracyCase c = testing::make_accuracy_case(kind, index, base);
    SCOPED_TRACE(c.name);
    std::vector<cv::Rect> finders = qr_finder_nests(c.image, 64);
    ASSERT_GE(finders.size(), 3u);
    cv::Rect code = finders.front();
    for (const auto& f : finders) code |= f;
    const int grow = std::max(code.width, code.height) / 2;
    code = cv::Rect(code.x - grow, code.y - grow, code.width + 2 * grow, code.height + 2 * grow) &
           cv::Rect(0, 0, c.image.cols, c.image.rows);
    c.image(code).setTo(cv::Scalar::all(255));
    ASSERT_FALSE(guess_page_turns(c.image).from_code);
    const PageResult r = scan_page(c.image, 0, c.tmpl, c.tmpl["scan"], std::nullopt, std::nullopt, 1,
                                   static_cast<int>(c.col_frames.size()));
    expect_honest(c, r);
    ASSERT_TRUE(r.recognized) << r.reason;
    EXPECT_EQ(r.rotation, c.rotation);
    for (const auto& m : r.marks) EXPECT_EQ(m->copies, c.plan.at(m->row, m->col)) << m->row << "," << m->col;
  }
}

TEST(PageScan, ruling_smeared_by_a_moving_feeder_is_still_the_tables) {
  // No line search finds the column lines of this page, smeared across by 6 px;
  // the grid still lies on them, and only there.
  const testing::AccuracyCase c = testing::make_accuracy_case(CaptureKind::motion_blur, 3, shipped_template());
  SCOPED_TRACE(c.name + " " + c.variant);
  const PageResult r = scan_page(c.image, 0, c.tmpl, c.tmpl["scan"], std::nullopt, std::nullopt, 1,
                                 static_cast<int>(c.col_frames.size()));
  ASSERT_TRUE(r.recognized) << r.reason;
  expect_honest(c, r);
  int exact = 0;
  for (const auto& m : r.marks) exact += m->copies == c.plan.at(m->row, m->col);
  EXPECT_EQ(exact, c.plan.rows * c.plan.cols);
}

TEST(PageScan, a_small_table_whose_thin_lines_fall_between_the_photos_pixels_is_read) {
  // Tables about 510 and 600 px wide in 12-MP photos, upright and sideways:
  // every other row line is one printed pixel thin and shows along only some
  // two thirds of its length, the one below the shaded header along barely half.
  // The next three, 540-660 px wide, have their grid on 0.82 of the ruling. In
  // the last two, curled sheets photographed sideways, the line below the
  // header shows along under half its length.
  // Read with a template of another shape, the same photo gives no sure cell.
  const Json base = shipped_template();
  struct Case {
    CaptureKind kind;
    int index;
    std::uint32_t seed;
  };
  for (const auto& k :
       {Case{CaptureKind::far_photo, 11, 31}, Case{CaptureKind::landscape, 81, 7}, Case{CaptureKind::far_photo, 37, 31},
        Case{CaptureKind::far_photo, 28, 1}, Case{CaptureKind::far_photo, 58, 1}, Case{CaptureKind::landscape, 88, 43},
        Case{CaptureKind::landscape, 88, 5}}) {
    const testing::AccuracyCase c = testing::make_accuracy_case(k.kind, k.index, base, k.seed);
    SCOPED_TRACE(c.name);
    const PageResult r = scan_page(c.image, 0, c.tmpl, c.tmpl["scan"], std::nullopt, std::nullopt, 1,
                                   static_cast<int>(c.col_frames.size()));
    ASSERT_TRUE(r.recognized) << r.reason;
    expect_honest(c, r);
    EXPECT_EQ(r.start_frame, c.start_frame);
    for (const Json& other : {template_for_table(photo_half_table(c.plan.cols, c.plan.rows + 1), base),
                              template_for_table(photo_half_table(c.plan.cols + 1, c.plan.rows), base)}) {
      const PageResult w = scan_page(c.image, 0, other, other["scan"], std::nullopt, std::nullopt, 1, c.plan.cols);
      if (!w.recognized) continue;
      for (const auto& m : w.marks) EXPECT_TRUE(m->reason_if_uncertain.has_value()) << m->row << "," << m->col;
    }
  }
}

TEST(PageScan, a_one_bit_page_whose_threshold_wiped_out_the_ruling_is_read_between_its_anchors) {
  // 200-dpi 1-bit files at thresholds that left little or none of the thin ruling:
  // the anchor squares place the table, the order code confirms its columns, and
  // no box read empty passes as sure (a light mark may have gone the same way).
  for (const int index : {1, 2, 3}) {
    const testing::AccuracyCase c = testing::make_accuracy_case(CaptureKind::bilevel_200, index, shipped_template());
    SCOPED_TRACE(c.name + " " + c.variant);
    const PageResult r = scan_page(c.image, 0, c.tmpl, c.tmpl["scan"], std::nullopt, std::nullopt, 1,
                                   static_cast<int>(c.col_frames.size()));
    ASSERT_TRUE(r.recognized) << r.reason;
    expect_honest(c, r);
    EXPECT_EQ(r.start_frame, c.start_frame);
    for (const auto& m : r.marks) {
      if (m->copies == 0) {
        EXPECT_TRUE(m->reason_if_uncertain.has_value()) << m->row << "," << m->col;
      }
    }
  }
}

TEST(PageScan, a_one_bit_page_reads_no_cell_wrong_without_a_doubt) {
  const SeededCase cases[] = {
      // The threshold left a pencil mark no darker than the printed box beside
      // it, but broke the box's border and digit.
      {CaptureKind::bilevel_300, 21, 7},
      {CaptureKind::bilevel_300, 37, 7},
      // Dashed rules and digits the threshold left would pass for the row lines
      // of a row half as tall as the rest, and its neighbour's mark for its own.
      {CaptureKind::bilevel_200, 39, 2026},
      // The lower edges of a row of copy boxes taken for every other row line,
      // whose dashes the threshold had broken: rows a third shorter and taller
      // in turn, and a faint mark read in the wrong place.
      {CaptureKind::bilevel_300, 54, 3},
      // A pencil mark the threshold turned into a broken border and a few
      // specks, its box only a little unlike the row's others.
      {CaptureKind::bilevel_300, 11, 13},
      // The same box edges taken for every other row line, the rows then
      // within the spacing check but short and tall in turn.
      {CaptureKind::bilevel_300, 83, 19},
  };
  for (const auto& k : cases) expect_read_honestly(k);
}

TEST(PageScan, ruling_taken_for_a_mark_or_a_mark_for_ruling_is_never_silent) {
  const SeededCase cases[] = {
      // Two-row tables whose first row line, thin beside the heavy frame over the
      // header, lost out to the frame: the first row's boxes were read above
      // their printed places.
      {CaptureKind::turn_270, 79, 31},
      {CaptureKind::dpi_100, 19, 31},
      // At 100 dpi a column line bent within the table, and its edge slid onto a
      // mark in the next column, read as ruling.
      {CaptureKind::dpi_100, 39, 7},
      // A curled 100-dpi sheet whose traced mesh failed: the line dewarp left
      // its ruling bent by an eighth of a cell beside some rows, and the
      // boxes of a marked cell were read beside the mark: empty, sure.
      {CaptureKind::dpi_100, 94, 17},
      // In a distant photo the frame's blurred halo darkened the last copy box
      // of the last column in every row, and in one row enough to pass for a mark.
      {CaptureKind::far_photo, 58, 43},
      // Defocus left a pencil stroke in box 1 only 10 levels above the row's
      // empty boxes, and the cell was read empty, sure.
      {CaptureKind::defocus, 99, 31},
      // In a distant photo of a three-row table, box 2 of a cell whose printed
      // outline fell on whole pixels read 24 levels above the row's other boxes;
      // its column had one other empty cell to weigh it against.
      {CaptureKind::far_photo, 38, 1},
  };
  for (const auto& k : cases) expect_read_honestly(k);
}

TEST(PageScan, anchors_that_frame_visible_ruling_wrongly_are_not_read_between) {
  // A defocused photo of a 12-frame block whose top-left anchor was taken from a
  // blurred letter of the header. The grid alignment traced every ruling line,
  // off the grid the anchors give; read between them, with the order code
  // readable, every mark came out sure and a box or a column off.
  const testing::AccuracyCase c = testing::make_accuracy_case(CaptureKind::defocus, 69, shipped_template(), 7);
  SCOPED_TRACE(c.name + " " + c.variant);
  const PageResult r = scan_page(c.image, 0, c.tmpl, c.tmpl["scan"], std::nullopt, std::nullopt, 1,
                                 static_cast<int>(c.col_frames.size()));
  if (r.recognized) {
    expect_honest(c, r);
  } else {
    EXPECT_EQ(r.reason, "ruling_mismatch");
  }
}

TEST(PageScan, squares_that_frame_a_tidier_rectangle_than_the_anchors_leave_the_table_read) {
  // Photos whose best four squares are not the anchors. In two, a bold letter of
  // the header beside the top-left anchor: in the photo's perspective it frames
  // a tidier rectangle with the other three than the anchor does, and no ruling
  // lies on their grid. In the third, four copy boxes of a distant table frame a
  // rectangle too small for it. In the fourth, a page fed turned, the letter
  // frames a table whose mesh cannot be traced, and it reads only through
  // the line dewarp, its rows of copy boxes passing for ruling. The next best
  // four, the anchors, read every cell right.
  for (const auto& [kind, index, seed] :
       {std::tuple{CaptureKind::landscape, 39, 43u}, std::tuple{CaptureKind::far_photo, 44, 31u},
        std::tuple{CaptureKind::far_photo, 77, 1u}, std::tuple{CaptureKind::turn_270, 29, 19u}}) {
    const testing::AccuracyCase c = testing::make_accuracy_case(kind, index, shipped_template(), seed);
    SCOPED_TRACE(c.name + " " + c.variant);
    const PageResult r = scan_page(c.image, 0, c.tmpl, c.tmpl["scan"], std::nullopt, std::nullopt, 1,
                                   static_cast<int>(c.col_frames.size()));
    ASSERT_TRUE(r.recognized) << r.reason;
    expect_honest(c, r);
    EXPECT_FALSE(r.marks.empty());
    for (const auto& m : r.marks) EXPECT_EQ(m->copies, c.plan.at(m->row, m->col)) << m->row << "," << m->col;
  }
}

TEST(PageScan, a_curled_sheet_whose_traced_frame_lies_at_the_spacing_from_the_edge_is_read) {
  // A curled sheet photographed sideways: the frame's traced line, pushed to
  // the least spacing from the table image's last column, made the mesh fail
  // its own spacing check by a rounding error, and the line dewarp left the
  // curl in.
  const testing::AccuracyCase c = testing::make_accuracy_case(CaptureKind::landscape, 27, shipped_template(), 43);
  SCOPED_TRACE(c.name + " " + c.variant);
  const PageResult r = scan_page(c.image, 0, c.tmpl, c.tmpl["scan"], std::nullopt, std::nullopt, 1,
                                 static_cast<int>(c.col_frames.size()));
  ASSERT_TRUE(r.recognized) << r.reason;
  expect_honest(c, r);
}

TEST(PageScan, a_sheet_with_more_product_rows_than_the_template_reads_no_sure_cell) {
  // Flatbed scans of sheets printed before the product list lost a row: the
  // template's rows, laid over the printed ones, find a row line at every edge,
  // and the one left over runs across a row.
  const Json base = shipped_template();
  for (const int index : {3, 8}) {
    const testing::AccuracyCase c = testing::make_accuracy_case(CaptureKind::scan, index, base, 7);
    SCOPED_TRACE(c.name);
    const int cols = static_cast<int>(c.col_frames.size());
    const Json fewer = template_for_table(photo_half_table(cols, c.plan.rows - 1), base);
    const PageResult r = scan_page(c.image, 0, fewer, fewer["scan"], std::nullopt, std::nullopt, 1, cols);
    ASSERT_TRUE(r.recognized) << r.reason;
    for (const auto& m : r.marks) EXPECT_TRUE(m->reason_if_uncertain.has_value()) << m->row << "," << m->col;
    // With the template it was printed for, the same sheet reads sure.
    const PageResult right = scan_page(c.image, 0, c.tmpl, c.tmpl["scan"], std::nullopt, std::nullopt, 1, cols);
    ASSERT_TRUE(right.recognized) << right.reason;
    EXPECT_FALSE(right.has_uncertain);
  }
}

TEST(PageScan, anchor_squares_that_blur_rounded_off_still_place_the_table) {
  // A scan smeared 10 px by a moving feeder, and a defocused scan: the threshold
  // leaves the anchors as discs of six or more sides, their edges eaten into. The
  // table still reads, every cell right or in doubt.
  for (const auto& [kind, index] : {std::pair{CaptureKind::motion_blur, 38}, std::pair{CaptureKind::defocus, 86}}) {
    const testing::AccuracyCase c = testing::make_accuracy_case(kind, index, shipped_template(), 7);
    SCOPED_TRACE(c.name + " " + c.variant);
    const PageResult r = scan_page(c.image, 0, c.tmpl, c.tmpl["scan"], std::nullopt, std::nullopt, 1,
                                   static_cast<int>(c.col_frames.size()));
    ASSERT_TRUE(r.recognized) << r.reason;
    expect_honest(c, r);
    // Too blurred for the order code and the printed numbers: the start is left to the operator.
    EXPECT_TRUE(r.start_frame_doubtful);
  }
}

TEST(PageScan, defocused_anchors_wider_than_the_threshold_window_still_place_the_table) {
  // 12-MP photos of 12-frame tables-only blocks, well out of focus (discs of 5
  // and 4 px at 300 dpi): the usual threshold window hollows each anchor into a
  // ring with pinched sides, too concave for a square, and specks in the table
  // frame a quad that reads no ruling. Every cell reads right.
  for (const auto& [index, seed, disc] : {std::tuple{9, 31u, 5.0}, std::tuple{19, 7u, 4.0}}) {
    const testing::AccuracyCase c =
        testing::make_accuracy_case(CaptureKind::defocus, index, shipped_template(), seed, disc);
    SCOPED_TRACE(c.name + " " + c.variant);
    const PageResult r = scan_page(c.image, 0, c.tmpl, c.tmpl["scan"], std::nullopt, std::nullopt, 1,
                                   static_cast<int>(c.col_frames.size()));
    ASSERT_TRUE(r.recognized) << r.reason;
    expect_honest(c, r);
    EXPECT_EQ(r.marks.size() % 12, 0u);
    EXPECT_FALSE(r.marks.empty());
    for (const auto& m : r.marks) EXPECT_EQ(m->copies, c.plan.at(m->row, m->col)) << m->row << "," << m->col;
  }
}

// Both orders of an uncut page, each from its own table under its own code, read
// in full: a scan tilted 3 degrees with one-row tables whose anchors lie close to
// the cut, a photo whose best four anchors mix both tables, one whose cutting line
// leans 11 degrees, and one whose whole page reads no table at all; photos of
// 12-frame pages whose last column stops 11 px short of the frame (box 4 of that
// column was read empty off its printed place), and a page filling less of the
// frame, whose anchors lie within a few pixels of the cutting line (the left order
// was dropped as an empty half).
TEST(PageScanOrders, an_uncut_scan_or_photo_gives_both_orders_in_full) {
  const Json base = shipped_template();
  struct Case {
    int index;
    std::uint32_t seed;
  };
  for (const auto& k : {Case{0, 2026}, Case{3, 2026}, Case{13, 2026}, Case{19, 2026}, Case{19, 7}, Case{71, 7}}) {
    const testing::AccuracyCase c = testing::make_accuracy_case(CaptureKind::uncut, k.index, base, k.seed);
    SCOPED_TRACE(c.name + " " + c.variant);
    ASSERT_TRUE(c.right.has_value());
    const std::vector<PageResult> r = scan_page_orders(c.image, 3, c.tmpl, c.tmpl["scan"], std::nullopt, std::nullopt,
                                                       1, static_cast<int>(c.col_frames.size()));
    ASSERT_EQ(r.size(), 2u);
    for (int h = 0; h < 2; ++h) {
      SCOPED_TRACE(h);
      const testing::FillPlan& plan = h == 0 ? c.plan : c.right->plan;
      ASSERT_TRUE(r[h].recognized) << r[h].reason;
      EXPECT_EQ(r[h].half, h);
      EXPECT_EQ(r[h].page_index, 3 + h);
      EXPECT_EQ(r[h].start_frame, h == 0 ? c.start_frame : c.right->start_frame);
      EXPECT_EQ(r[h].start_frame_source, "qr");
      EXPECT_FALSE(r[h].start_frame_doubtful);
      for (const auto& m : r[h].marks) EXPECT_EQ(m->copies, plan.at(m->row, m->col)) << m->row << "," << m->col;
    }
  }
}

TEST(PageScan, a_table_placed_by_its_anchors_alone_must_have_the_templates_proportions) {
  // Smeared 11.6 px in a direction of its own, the ruling is gone; the anchors
  // of a flat scan still place the table.
  const testing::AccuracyCase smeared = testing::make_accuracy_case(CaptureKind::motion_blur, 11, shipped_template());
  const PageResult r = scan_page(smeared.image, 0, smeared.tmpl, smeared.tmpl["scan"], std::nullopt, std::nullopt, 1,
                                 static_cast<int>(smeared.col_frames.size()));
  ASSERT_TRUE(r.recognized) << r.reason;
  EXPECT_EQ(r.table_dewarp_method, "anchor_geometry");
  expect_honest(smeared, r);
  // A template with a row too many over a wiped-out 1-bit table: the anchors'
  // rectangle has the wrong proportions, and nothing is read as sure.
  const testing::AccuracyCase c = testing::make_accuracy_case(CaptureKind::bilevel_200, 1, shipped_template());
  const Json taller = template_for_table(photo_half_table(c.plan.cols, c.plan.rows + 1), shipped_template());
  const PageResult t = scan_page(c.image, 0, taller, taller["scan"], std::nullopt, std::nullopt, 1, c.plan.cols);
  if (t.recognized) {
    for (const auto& m : t.marks) EXPECT_TRUE(m->reason_if_uncertain.has_value()) << m->row << "," << m->col;
  }
}

TEST(PageScanCli, a_turned_page_reports_its_turn_and_the_operators_turn_wins) {
  const testing::TempDir dir;
  const testing::AccuracyCase c = testing::make_accuracy_case(CaptureKind::turn_180, 0, shipped_template());
  write_json_file_atomic(dir / "tpl.json", c.tmpl, 4);
  cv::imwrite((dir / "page.png").string(), c.image);
  auto run = [&](const std::string& extra) {
    const std::string cmd = "'" + (testing::binary_dir() / "pixmerel-cli").string() + "' --data-dir '" +
                            (dir / "data").string() + "' scan --template '" + (dir / "tpl.json").string() + "' '" +
                            (dir / "page.png").string() + "'" + extra + " > '" + (dir / "out.txt").string() +
                            "' 2>/dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream in(dir / "out.txt");
    std::string line;
    std::getline(in, line);
    return Json::parse(line);
  };
  const Json found = run("");
  ASSERT_TRUE(found["recognized"].get<bool>());
  EXPECT_EQ(found["rotation"], 180);
  EXPECT_EQ(found["start_frame"], c.start_frame);
  // Turned by the operator, the page is read as given: no turn of its own.
  const Json given = run(" --rotate 180");
  ASSERT_TRUE(given["recognized"].get<bool>());
  EXPECT_EQ(given["rotation"], 0);
  EXPECT_EQ(given["start_frame"], c.start_frame);
  ASSERT_EQ(found["marks"].size(), given["marks"].size());
  for (size_t i = 0; i < found["marks"].size(); ++i)
    EXPECT_EQ(found["marks"][i]["copies"], given["marks"][i]["copies"]);
}

}  // namespace
}  // namespace pixmerel::recognition
