#pragma once
// The one way into recognition: what `scan`, `order` and the sorting window call
// to read one page image. The table is found by the pipeline's own locators (an
// uncut page's cut line, the anchor squares, the table outline, the straightened
// sheet), unless the operator gave its region or its four corners; the page is
// turned upright unless the operator turned it. A file therefore reads the same
// wherever it is read.
#include <memory>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "worker/recognition/cancel_token.h"
#include "worker/records/order_records.h"

namespace pixmerel::recognition {

struct PageRequest {
  // The recognition template, its "scan" keys included; none reads as {}.
  std::shared_ptr<const Json> tmpl;
  int page_index = 0;
  // The operator's table rectangle, or four table corners, in image pixels.
  std::optional<RoiRect> roi;
  std::optional<std::vector<cv::Point2d>> points;
  // The operator's start frame (used where neither QR code nor printed numbers
  // give one) and the number of frame columns.
  int start_frame = 1;
  int columns = 6;
  // The operator turned the image: it is read the way up it is given.
  bool keep_orientation = false;
};

enum class RecognitionStatus {
  done,       // `orders` holds the page's reading (recognised or not)
  cancelled,  // stopped between two attempts: nothing is kept
  failed,     // a stage could not run (a template without its grid): see `error`
};

struct Recognition {
  RecognitionStatus status = RecognitionStatus::done;
  // Every order the image holds, left then right: one for a cut half, two for an
  // uncut A4 page (`half` 0 and 1).
  std::vector<PageResult> orders;
  std::string error;
};

Recognition recognise(const cv::Mat& image, const PageRequest& request, CancelToken cancel = {});

}  // namespace pixmerel::recognition
