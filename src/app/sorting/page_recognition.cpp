/*
 * Runs one recognition from a self-contained request and files its result in the session.
 * run_recognition gets the image, picks the search by the request's kind and always hands back an
 * outcome, with cancellation and exceptions turned into fields. It touches no session, so it can
 * run on a worker thread; store_page_result changes the session and belongs on the thread that
 * owns it. Between the two, the caller compares sheet id and generation to see whether the outcome
 * still fits.
 */
#include "app/sorting/page_recognition.h"

#include <algorithm>
#include <map>
#include <opencv2/imgproc.hpp>

#include "app/sorting/sorting_session.h"
#include "worker/recognition/recognise.h"

namespace pixmerel::app::sorting {

namespace {

bool stopped(const std::atomic<bool>* cancel) { return cancel && cancel->load(); }

// One read through the recognition's own way in, as `pixmerel-cli scan` reads
// the same file: the pipeline's locators (the anchor squares first among them)
// unless a region or four corners are given. False when it was stopped.
bool read(const cv::Mat& image, const RecognitionRequest& r, const std::optional<RoiRect>& roi,
          const std::optional<std::vector<cv::Point2d>>& points, const std::atomic<bool>* cancel,
          RecognitionOutcome& out) {
  recognition::PageRequest request;
  request.tmpl = r.tmpl;
  request.page_index = r.page_index;
  request.roi = roi;
  request.points = points;
  request.start_frame = r.start_frame;
  request.columns = r.columns;
  request.keep_orientation = r.keep_orientation;
  recognition::Recognition read = recognition::recognise(image, request, recognition::CancelToken(cancel));
  // A failed read returns true like a finished one: the return value only tells whether the read
  // was stopped, and the caller looks at the error and the result for the rest.
  switch (read.status) {
    case recognition::RecognitionStatus::cancelled:
      out.cancelled = true;
      out.result.reset();
      return false;
    case recognition::RecognitionStatus::failed:
      out.result.reset();
      out.error = read.error;
      return true;
    case recognition::RecognitionStatus::done:
      break;
  }
  // The window lists an uncut page's right order as a sheet of its own, read
  // from its half: here it takes the left (or only) order.
  out.result = std::move(read.orders.front());
  return true;
}

// An unread page also has a result, so the recognised flag must be looked at too.
bool read_ok(const RecognitionOutcome& out) { return out.result && out.result->recognized; }

}  // namespace

RecognitionOutcome run_recognition(const RecognitionRequest& r, const std::atomic<bool>* cancel) {
  RecognitionOutcome out;
  // Copied before anything can end the run, so that even a cancelled or failed outcome can be
  // matched to its sheet and job.
  out.sheet_id = r.sheet_id;
  out.generation = r.generation;
  out.background = r.background;
  out.notice = r.notice;
  out.kind = r.kind;
  if (stopped(cancel)) {
    out.cancelled = true;
    return out;
  }
  try {
    std::optional<cv::Mat> image = r.image;
    if (!image) {
      image = load_sheet_image(r.path, r.quarter_turns, r.half);
      // Only an operator's run hands its decoded image back for the cache; a background run over
      // many sheets would otherwise fill it with pages nobody is looking at.
      if (image && !r.background) out.decoded = image;
    }
    // image_loaded stays false here, which tells the caller that the file and not the table was
    // the trouble.
    if (!image) return out;
    out.image_loaded = true;
    if (stopped(cancel)) {
      out.cancelled = true;
      return out;
    }
    auto automatic = [&] {
      out.full_detection = true;
      return read(*image, r, std::nullopt, std::nullopt, cancel, out);
    };
    switch (r.kind) {
      case RecognitionKind::with_roi:
        read(*image, r, r.roi, std::nullopt, cancel, out);
        break;
      case RecognitionKind::with_points:
        out.from_points = true;
        read(*image, r, std::nullopt, r.points, cancel, out);
        break;
      case RecognitionKind::full_detection:
        automatic();
        break;
      case RecognitionKind::marker_zoom:
        // The pipeline's locators (the anchors first), then the stored region.
        if (r.try_marker_zoom) {
          // The stored region gets its turn only when the search ran to its end without an error
          // and still recognised nothing; a stop, a success or an error ends the attempt here.
          if (!automatic() || read_ok(out) || !out.error.empty()) break;
          if (r.roi) {
            // The outcome now rests on the region, so a failure is no longer told as one of the
            // whole-sheet search.
            out.full_detection = false;
            read(*image, r, r.roi, std::nullopt, cancel, out);
          } else if (!r.full_detection_fallback) {
            out.result.reset();  // a page already read keeps its reading
          }
        } else if (r.roi) {
          read(*image, r, r.roi, std::nullopt, cancel, out);
        } else if (r.full_detection_fallback) {
          automatic();
        }
        break;
      case RecognitionKind::automatic:
        if (r.roi) {
          read(*image, r, r.roi, std::nullopt, cancel, out);
        } else {
          automatic();
        }
        break;
    }
    if (out.result) compact_page_result(*out.result);
  } catch (const std::exception& e) {
    // A half-finished result is dropped, so an outcome with an error from an exception carries no
    // page.
    out.result.reset();
    out.error = e.what();
  }
  return out;
}

RoiRect marker_zoom_roi(const std::vector<cv::Point>& corners, cv::Size size) {
  // Needs at least one corner. Corners spanning (100, 50) to (300, 200) in a 1000 x 800 image give
  // x 92 to 308 and y 42 to 208, so a region of 216 x 166 at (92, 42).
  int min_x = corners.front().x, max_x = min_x, min_y = corners.front().y, max_y = min_y;
  for (const cv::Point& p : corners) {
    min_x = std::min(min_x, p.x);
    max_x = std::max(max_x, p.x);
    min_y = std::min(min_y, p.y);
    max_y = std::max(max_y, p.y);
  }
  const int x0 = std::max(0, min_x - 8);
  const int y0 = std::max(0, min_y - 8);
  const int x1 = std::min(size.width - 1, max_x + 8);
  const int y1 = std::min(size.height - 1, max_y + 8);
  return RoiRect{x0, y0, std::max(10, x1 - x0), std::max(10, y1 - y0)};
}

void compact_page_result(PageResult& result) {
  result.sheet_rectified_image.reset();
  // An image already grey is left alone, so the second call, from store_page_result, costs
  // nothing.
  if (result.normalized_image && !result.normalized_image->empty() && result.normalized_image->channels() != 1) {
    cv::Mat grey;
    cv::cvtColor(*result.normalized_image, grey,
                 result.normalized_image->channels() == 4 ? cv::COLOR_BGRA2GRAY : cv::COLOR_BGR2GRAY);
    result.normalized_image = grey;
  }
}

void store_page_result(SortingSession& session, int page, PageResult result, bool from_points) {
  PageResult* previous = session.page_result(page);
  if (!previous) return;
  // A name the page already has survives a new reading that found none; a name in the new result
  // wins.
  if (!previous->child_name.empty() && result.child_name.empty()) result.child_name = previous->child_name;
  // Brings any multiple of 90 into 0 to 3: -90 gives -1, then 3; 450 gives 5, then 1. The added 4
  // is needed because the remainder of a negative number is negative in C++.
  const int quarter = ((result.rotation / 90) % 4 + 4) % 4;
  if (quarter != 0 && page < session.sheet_count()) {
    // The scan turned the sheet to read it; the window takes that turn over, so the
    // region below and the full-sheet view are in the upright sheet's pixels.
    SheetEntry& s = session.sheets[static_cast<size_t>(page)];
    s.quarter_turns = (s.quarter_turns + quarter) % 4;
    // The new generation makes other results still under way for the old position stale, and the
    // cached image goes because it was decoded with the old turns.
    ++s.generation;
    session.images->erase(s.id);
    if (from_points) session.set_roi(page, std::nullopt);
  }
  // With no region stored, a later automatic request searches the whole sheet again.
  if (result.sheet_dewarp_used) {
    session.set_roi(page, std::nullopt);
  } else if (result.roi && !from_points) {
    session.set_roi(page, result.roi);
  }
  compact_page_result(result);
  // The page's place in the list now, which may differ from the one in the request; the marks
  // carry the same number and must follow it.
  result.page_index = page;
  for (const auto& m : result.marks)
    if (m) m->page_index = page;
  *previous = std::move(result);
}

bool needs_orientation_question(int w, int h) {
  // 850 x 1000 gives 0.85 and raises the question, 900 x 1000 gives 0.9 and does not. A height of
  // 0 counts as square, which avoids the division.
  const double ratio = h == 0 ? 1.0 : static_cast<double>(w) / static_cast<double>(h);
  return ratio < 0.9;
}

std::string unread_reason_text(const std::string& code) {
  static const std::map<std::string, std::string> texts = {
      {"image_unreadable", "файл изображения не читается"},
      {"no_anchor_squares", "не найдены угловые метки и контур таблицы"},
      {"no_table_found", "таблица не найдена"},
      {"table_not_found", "таблица не найдена"},
      {"ruling_mismatch", "найденная таблица не совпадает с разлиновкой шаблона"},
      {"roi_too_small", "выделенная область слишком мала"},
      {"no_table_region", "не задана область таблицы"},
      {"two_tables_one_unreadable", "вторая таблица листа не читается"},
      {"recognition_failed", "ошибка распознавания"},
  };
  // A code may carry details after a colon, so "ruling_mismatch:x" is looked up as
  // "ruling_mismatch". An unknown code is returned whole, details included.
  const std::string key = code.substr(0, code.find(':'));
  const auto it = texts.find(key);
  return it == texts.end() ? code : it->second;
}

}  // namespace pixmerel::app::sorting
