#pragma once
// Reads the frame numbers printed above the table columns by matching each digit
// shape against drawn digit templates, and checks that they rise column by column.
#include <opencv2/core.hpp>
#include <optional>
#include <vector>

#include "common/json.h"

namespace pixmerel::recognition {

// The "scan" keys of frame-number reading, read once. The defaults read every
// box as drawn digit shapes, one outer contour per digit.
struct FrameNumberConfig {
  // Least height of a digit piece, as a share of the box height
  // ("frame_digit_min_height_ratio").
  double min_height_ratio = 0.3;
  // Pieces below this share of the box's tallest piece are specks or ruling
  // rather than digits ("frame_digit_min_share_of_tallest"; 0 keeps them all).
  double min_share_of_tallest = 0.0;
  // A piece wider than one digit is cut into as many digits as its width holds:
  // blur and low resolution join neighbouring bold digits into one shape
  // ("frame_digit_split_joined").
  bool split_joined = false;
  // When positive, a piece whose best digit leads the runner-up by less than this
  // (correlation coefficient), or that matches no digit, leaves the whole box
  // unread: a doubtful digit must not turn into a wrong frame number
  // ("frame_digit_doubt_margin").
  double doubt_margin = 0.0;

  static FrameNumberConfig from_scan(const Json& scan);
};

struct FrameIdReading {
  std::vector<std::optional<int>> columns;  // one per frame column; gaps filled after a good check
  int valid_count = 0;                      // columns read, before gap filling
  bool is_consistent = false;
  std::optional<int> estimated_start;  // filled column 0, with 3 or more consistent reads
};

// A white-on-black digit shape scaled (aspect kept) and centred on 30 x 20.
cv::Mat fit_digit_shape(const cv::Mat& white_on_black);

// Ten 30 x 20 images (white digit on black), built once per process; safe to call
// from several threads.
const std::vector<cv::Mat>& digit_templates();

// The same digits in the bold face the sheets are printed with (so that our own
// printed numbers are read reliably); built once, like the drawn templates.
const std::vector<cv::Mat>& printed_digit_templates();

// The correlation coefficient of a patch and a template (TM_CCOEFF_NORMED of
// cv::matchTemplate at the first position); computed directly when both are
// 8-bit grey of one size.
double digit_match_score(const cv::Mat& patch, const cv::Mat& templ);

// The best-matching digit (drawn or printed template) of a 30 x 20 white-on-black patch, when it scores above 0.3.
std::optional<int> match_digit(const cv::Mat& patch);

// The best digit of a patch with its score and the best score of any other digit.
struct DigitMatch {
  int digit = -1;
  double score = 0.0;
  double runner_up = 0.0;
};
DigitMatch score_digit(const cv::Mat& patch);

// The number printed in a box of the grey image (x, y, w, h), or nothing.
std::optional<long long> read_box_number(const cv::Mat& grey, const cv::Rect& box, const FrameNumberConfig& cfg = {});

// Consistency check and gap filling of per-column reads.
FrameIdReading check_frame_columns(std::vector<std::optional<int>> columns);

// Header boxes first, badge boxes fill the columns the header left unread. The
// reading keys come from the template's "scan" object.
FrameIdReading read_frame_ids(const cv::Mat& image, const Json& tmpl);

// The printed numbers held against a code that gives only a start frame (column
// i is start + i). `disagree` when some column read another number: then one of
// the two is wrong. The columns are the code's, except where the print vouches
// for itself: reads that are all different (every column is another photo) and,
// within a run of two or more neighbouring reads that rise exactly with their
// positions, every column of the run (gaps inside it filled). A lone read that
// disagrees keeps the code's number, as does every column when some number was
// read twice.
struct PrintedAgainstCode {
  bool disagree = false;
  std::vector<std::optional<int>> columns;  // `count` entries
};
PrintedAgainstCode printed_against_start(const std::vector<std::optional<int>>& printed, int start_frame, int count);

}  // namespace pixmerel::recognition
