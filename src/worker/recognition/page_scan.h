#pragma once
// The one call that turns a scanned control sheet into a PageResult: sheet
// rectification, table location and normalisation, grid rectification and
// alignment, mark reading, and the frame number of every column (QR code first,
// then the printed numbers, then the operator's start frame).
#include <opencv2/core.hpp>
#include <optional>
#include <vector>

#include "common/json.h"
#include "worker/recognition/cancel_token.h"
#include "worker/recognition/order_qr.h"
#include "worker/recognition/ruling_check.h"
#include "worker/records/order_records.h"

namespace pixmerel::recognition {

// The scan keys read by the page scan itself; every other key is passed on.
struct PageScanConfig {
  bool marker_auto_detect_enabled = true;
  bool micro_rotate_enabled = false;
  double micro_rotate_max_angle = 2.0;
  // A traced grid mesh below this confidence leaves every read of the page in doubt.
  double omr_min_mesh_confidence = 0.8;
  // Least share of the grid's lines that must lie on printed ruling
  // (grid_ruling_fit) for an automatically found table to be read; below it the
  // next way of finding the table is tried, and an operator's region has every
  // cell doubted. 0 switches the check off.
  double omr_min_ruling_fit = 0.0;
  // Least share of its length along which a grid line must show ruling
  // ("omr_ruling_line_min_share"). A 1-bit scan loses the grey bands of the
  // header and of every other row, whose edges stand for row lines: its pages
  // are judged with the "omr_bilevel_…" share and fit instead.
  double omr_ruling_line_min_share = RULING_LINE_MIN_SHARE;
  double omr_bilevel_ruling_line_min_share = 0.7;
  double omr_bilevel_min_ruling_fit = 0.6;
  // Above 0: on a 1-bit page, the grid alignment's grid_align_max_spacing_deviation
  // ("grid_align_bilevel_max_spacing_deviation"). The threshold breaks thin row
  // lines into dashes, and the lower edges of a row of copy boxes can then pass
  // for them.
  double grid_align_bilevel_max_spacing_deviation = 0.0;
  // Above 0: on a 1-bit page, grid_align_max_neighbour_spacing_change
  // ("grid_align_bilevel_max_neighbour_spacing_change"): rows that come out short,
  // tall, short in turn are those dashes and box edges taken in every other row.
  double grid_align_bilevel_max_neighbour_spacing_change = 0.0;
  int omr_ruling_along_px = 0;  // see grid_ruling_fit; 1-bit pages use 3
  // Above 0: where the anchor squares found frame no table that reads (or none
  // were found), they are searched once more with an adaptive threshold of this
  // window ("marker_retry_adaptive_block", pixels), taking rounded squares: the
  // usual window, narrower than a defocused anchor, hollows it into a pinched ring.
  int marker_retry_adaptive_block = 0;
  // Above 0: in a table photographed at fewer pixels than it was printed with,
  // a row line broken by the photo's pixels still counts as ruling when it
  // shows, with paper on both sides, along at least this share of its length
  // and of its stretches between the copy boxes ("omr_thin_ruling_min_share";
  // see ThinRuling).
  double omr_thin_ruling_min_share = 0.0;
  // Above 0, with the above: such a table's grid reads when it lies on at least
  // this share of the ruling, where it is lower than omr_min_ruling_fit
  // ("omr_thin_min_ruling_fit"). Its one-pixel row lines beside the shaded
  // bands, printed half covered, show along too little of their length.
  double omr_thin_min_ruling_fit = 0.0;
  // A table whose traced grid mesh reads no grid on the ruling is read once more
  // through the grid-line dewarp ("table_legacy_retry").
  bool table_legacy_retry = false;
  // A table the best four anchor squares gave, read only through the grid-line
  // dewarp because its traced mesh failed, gives way to the table of a next best
  // four whose mesh was traced and whose grid lies on the ruling
  // ("marker_prefer_traced_quad"): a bold letter beside an anchor can frame the
  // tidier rectangle, and the table between it and the other three comes out
  // askew, its rows of copy boxes passing for ruling.
  bool marker_prefer_traced_quad = false;
  // Above 0: a table read through the grid-line dewarp whose ruling, beside some
  // row or column, still lies farther than this share of a cell off the straight
  // grid has every cell doubted ("omr_line_dewarp_max_local_shift"): that dewarp
  // straightens the table as a whole, and a sheet it left that bent (a curled
  // page photographed at a tilt) bends the copy boxes between the lines too.
  double omr_line_dewarp_max_local_shift = 0.0;
  // Doubt every cell whose own sides do not lie on ruling ("omr_cell_ruling_doubt").
  bool omr_cell_ruling_doubt = false;
  // Above 0: a cell read empty beside a column side that runs through ink at
  // least this much (0..255) darker than the row's other sides is doubted
  // ("omr_ink_on_side_doubt"): the grid may have slipped onto a mark.
  double omr_ink_on_side_doubt = 0.0;
  // Above 0: a count read from a box less than this much (0..255) darker than
  // the same box of the column's cells read empty (of the page's, where the
  // column has fewer than two) is doubted ("omr_mark_above_column_min"): a
  // rule's halo or shadow that darkens a box in every row of a column is no mark.
  double omr_mark_above_column_min = 0.0;
  // Above 0: a table whose ruling neither line tracing nor grid alignment found is
  // still read when its grid lies on ruling (omr_min_ruling_fit) and the same grid
  // moved by half a cell fits at most this well ("omr_ruling_specific_max").
  double omr_ruling_specific_max = 0.0;
  // Above 0: a table whose ruling a 1-bit threshold or a smear wiped out is read
  // between its anchor squares when they form a flat scan's rectangle of the
  // template's proportions within this share ("omr_anchor_geometry_tolerance").
  // No box read empty is sure there, nor any cell unless the order code names as
  // many frames as the template has columns.
  double omr_anchor_geometry_tolerance = 0.0;
  // With the above: no table is read between its anchors where the grid
  // alignment traced every ruling line of the template and the grid it gave
  // still lies poorly on ruling ("omr_anchor_geometry_traced_refuse"). The
  // ruling is there to be seen, so anchors that frame it elsewhere are wrong (a
  // blurred letter beside the table taken for a square). Never on 1-bit pages,
  // whose broken row lines the alignment traces off their place.
  bool omr_anchor_geometry_traced_refuse = false;
  // Above 0: on a 1-bit page, a cell read empty with a box at least this far
  // (0..255) from the page's median of the same box is doubted
  // ("omr_bilevel_box_deviation_doubt"): a light mark the threshold all but lost.
  double omr_bilevel_box_deviation_doubt = 0.0;
  // Above 0: on a 1-bit page, a cell read empty with a box at least this unlike
  // (mean grey difference, 0..255) the same box of the other cells in its row is
  // doubted ("omr_bilevel_box_unlike_doubt"): a pencil mark the threshold turned
  // into no more ink than the printed box, but into another shape.
  double omr_bilevel_box_unlike_doubt = 0.0;
  // When no way of finding the table fits but a region read lay partly on
  // printed ruling, straighten the sheet on its own (even with sheet
  // rectification off) and search it once more.
  bool rectify_sheet_on_failure = false;
  // The printed frame numbers replace a QR start frame for the columns when they
  // read consistently (or, read otherwise, where they vouch for themselves);
  // when they disagree with the code, the cells are doubted, since one of the two
  // readings is wrong and the table may be another order's. (The page's
  // start_frame_doubtful is set then whatever this key says.)
  bool omr_doubt_frame_conflict = false;
  // Find which way up the page lies (the order code's finder patterns, else
  // upright, then upside down) and read it turned upright; off when the
  // operator turned it.
  bool auto_orientation = false;
  // With auto_orientation, a page without a readable code and unread upright
  // whose anchor squares frame the table once turned a quarter is read turned
  // 90°, then 270°, in place of upside down.
  bool sideways_by_anchors = false;

  static PageScanConfig from_scan(const Json& scan);
};

// The first decodable QR payload from the template's QR box, the box grown, the
// whole normalised image and finally `source` (the page or the rectified sheet);
// with the template's scan key "qr_small_module_retry", a last binarised and
// enlarged read of `source` that takes only a checksummed record.
std::optional<OrderQrPayload> read_start_frame_qr(const cv::Mat& normalized, const cv::Mat& source, const Json& tmpl);
// The same, trying `likely` (a region of `source` where the code is expected)
// before the whole source image.
std::optional<OrderQrPayload> read_start_frame_qr(const cv::Mat& normalized, const cv::Mat& source, const Json& tmpl,
                                                  const std::optional<cv::Rect>& likely);

// A 1-bit image (every pixel black or white) smoothed into the grey a scanner
// saw, so that ruling its threshold broke into dashes reads as grey lines again;
// any other image as it is.
cv::Mat soften_bilevel(const cv::Mat& image);

// Every order an image holds, left then right: one page result for a cut half
// (or for an operator's rectangle or points), two for an uncut A4 page whose
// second table stands beside the first (`half` 0 and 1, page indices
// `page_index` and `page_index` + 1), each with the start frame of the QR code
// above its own table. `roi` is an operator rectangle and `manual_points` four
// operator corners, both in source pixels. A page whose table cannot be read is
// an unrecognised result whose `reason` says why:
//   "image_unreadable"  the image is empty
//   "no_anchor_squares" no anchor squares and no table outline were found
//   "no_table_found"    (anchor search off) no table outline was found
//   "ruling_mismatch"   a table was found, but its grid does not lie on the
//                       template's printed ruling
//   "roi_too_small"     the operator's rectangle is below 50 px on a side
//   "no_table_region"   automatic location is off and no region was given
//   "two_tables_one_unreadable"  the anchors of an uncut page's second order
//                       were found but its table could not be read
// With "auto_orientation" and neither a rectangle nor points, a page lying
// turned is read upright and `rotation` says the clockwise quarter turn applied
// (the ROI and the images are then in the turned page's pixels).
// Errors of the stages (a template without grid keys) propagate.
std::vector<PageResult> scan_page_orders(const cv::Mat& source, int page_index, const Json& tmpl, const Json& scan,
                                         const std::optional<RoiRect>& roi = std::nullopt,
                                         const std::optional<std::vector<cv::Point2d>>& manual_points = std::nullopt,
                                         int settings_start_frame = 1, int columns_per_page = 6,
                                         bool auto_detect = true);

// scan_page_orders that looks at `cancel` between its attempts (each way up the
// page, each way of finding the table): none when it was stopped.
std::optional<std::vector<PageResult>> scan_page_orders_until(
    const cv::Mat& source, int page_index, const Json& tmpl, const Json& scan, const std::optional<RoiRect>& roi,
    const std::optional<std::vector<cv::Point2d>>& manual_points, int settings_start_frame, int columns_per_page,
    bool auto_detect, const CancelToken& cancel);

// The first (left) order of scan_page_orders: for an uncut page the caller sees
// `half` 0 and must ask scan_page_orders for the other.
PageResult scan_page(const cv::Mat& source, int page_index, const Json& tmpl, const Json& scan,
                     const std::optional<RoiRect>& roi = std::nullopt,
                     const std::optional<std::vector<cv::Point2d>>& manual_points = std::nullopt,
                     int settings_start_frame = 1, int columns_per_page = 6, bool auto_detect = true);

}  // namespace pixmerel::recognition
