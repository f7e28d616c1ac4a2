#pragma once
// One recognition of one sheet, as the sorting window runs it off the GUI thread,
// and the rules for storing its result in the session. The request carries what
// it was computed for (sheet id and generation), so the window can drop a result
// that is no longer current.
#include <atomic>
#include <cstdint>
#include <memory>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "worker/records/order_records.h"

namespace pixmerel::app::sorting {

class SortingSession;

// What a recognition is asked to do. Every kind reads through the recognition's
// one way in (recognition::recognise), as `pixmerel-cli scan` does: "automatic"
// is its own search for the table (an uncut page's cut line, the anchor squares,
// the table outline, the straightened sheet).
enum class RecognitionKind {
  automatic,       // the stored region, else the automatic search
  marker_zoom,     // the automatic search (when asked), then the stored region
  with_roi,        // the given region
  with_points,     // the given four corners
  full_detection,  // the automatic search
};

struct RecognitionRequest {
  std::uint64_t sheet_id = 0;
  std::uint64_t generation = 0;
  int page_index = 0;
  std::string path;
  int quarter_turns = 0;
  int half = -1;
  // Read the image the way up it is given (the operator turned it).
  bool keep_orientation = false;
  // The cached sheet image when there is one; else the worker decodes the file.
  std::optional<cv::Mat> image;
  RecognitionKind kind = RecognitionKind::automatic;
  std::optional<RoiRect> roi;
  std::optional<std::vector<cv::Point2d>> points;
  // marker_zoom: start with the automatic search (the automatic mode).
  bool try_marker_zoom = true;
  // marker_zoom only: where the stored region gave nothing, keep the reading the
  // automatic search gave, unread or not (off for a page already read: it keeps
  // its own then).
  bool full_detection_fallback = true;
  int start_frame = 1;
  int columns = 6;
  // The recognition template, its "scan" keys included.
  std::shared_ptr<const Json> tmpl;
  bool background = false;  // started by the window for an unread sheet
  bool notice = false;      // tell the operator when the table was not found
};

struct RecognitionOutcome {
  std::uint64_t sheet_id = 0;
  std::uint64_t generation = 0;
  bool background = false;
  bool notice = false;
  RecognitionKind kind = RecognitionKind::automatic;
  bool image_loaded = false;
  bool cancelled = false;
  // The page result; none when the scan failed (see error) or nothing ran.
  std::optional<PageResult> result;
  std::string error;
  // The recognition was made from the operator's four points.
  bool from_points = false;
  // The table was searched on the whole sheet (the path whose failure is told).
  bool full_detection = false;
  // The decoded image (when the worker decoded it), for the cache.
  std::optional<cv::Mat> decoded;
};

// Runs the recognition; never throws. `cancel` is checked before the heavy steps
// and between the recognition's attempts (a stopped one comes back `cancelled`).
RecognitionOutcome run_recognition(const RecognitionRequest& request, const std::atomic<bool>* cancel = nullptr);

// The marker zoom's region: the corners' bounding box widened by 8 pixels on each
// side and clipped to the image, at least 10 x 10.
RoiRect marker_zoom_roi(const std::vector<cv::Point>& corners, cv::Size image_size);

// Stores a result for `page`: the child name carried over, the stored region
// dropped after sheet rectification, else taken from the result when no points
// were given; the result replaces the page's, recognised or not. The normalised
// image is kept in grey and the rectified sheet dropped, to keep 500 pages small.
void store_page_result(SortingSession& session, int page, PageResult result, bool from_points);

// Grey normalised image, no rectified sheet.
void compact_page_result(PageResult& result);

// A drawn region this much narrower than high suggests a turned sheet.
bool needs_orientation_question(int w, int h);

// A short Russian text for an unread page's reason code; the code itself when unknown.
std::string unread_reason_text(const std::string& code);

}  // namespace pixmerel::app::sorting
