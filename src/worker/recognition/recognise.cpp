/*
 * Turns one page image into a Recognition by handing the template, its scan settings and the
 * operator's choices to scan_page_orders_until. The scan can end in three ways: orders read, an
 * empty optional for a cancelled run, or an exception, which becomes a failed status with its
 * text.
 */
#include "worker/recognition/recognise.h"

#include <exception>

#include "worker/recognition/page_scan.h"

namespace pixmerel::recognition {

Recognition recognise(const cv::Mat& image, const PageRequest& request, CancelToken cancel) {
  static const Json empty = Json::object();
  // `empty` is a const static, so both branches here and below bind a reference and the template
  // is not copied.
  const Json& tmpl = request.tmpl ? *request.tmpl : empty;
  const Json& scan = tmpl.is_object() && tmpl.contains("scan") && tmpl["scan"].is_object() ? tmpl["scan"] : empty;
  Recognition out;
  try {
    std::optional<std::vector<PageResult>> orders;
    if (request.keep_orientation && scan.contains("auto_orientation")) {
      // The operator's turn wins over the one the page shows.
      Json as_turned = scan;
      as_turned["auto_orientation"] = false;
      orders = scan_page_orders_until(image, request.page_index, tmpl, as_turned, request.roi, request.points,
                                      request.start_frame, request.columns, true, cancel);
    } else {
      orders = scan_page_orders_until(image, request.page_index, tmpl, scan, request.roi, request.points,
                                      request.start_frame, request.columns, true, cancel);
    }
    if (!orders) {
      out.status = RecognitionStatus::cancelled;
      return out;
    }
    out.orders = std::move(*orders);
  } catch (const std::exception& e) {
    out.status = RecognitionStatus::failed;
    // A failed result carries its error text and no orders.
    out.orders.clear();
    out.error = e.what();
  }
  return out;
}

}  // namespace pixmerel::recognition
