#pragma once
// The plain records that carry an order from recognition to the sorted files.
// Value types with public fields and defaults; no behaviour of their own.
//
// Marks are shared: a page holds its marks through std::shared_ptr and every
// OrderItem made from a mark points at the same object, so an edit made through
// the page (copies, frame number, doubt) is seen through the item until the items
// are rebuilt. Copying a PageResult copies the pointers, not the marks; use
// clone_marks() for an independent copy.
#include <memory>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/json.h"

namespace pixmerel {

// Whole roubles. 64-bit, so that no order total of a valid profile can overflow.
using Money = long long;

struct ProductConfig {
  std::string key;
  std::string label;
  std::string output_folder;
  Money unit_price = 0;
  std::string kind;  // "print", "digital" or "canvas"

  bool operator==(const ProductConfig&) const = default;
};

struct PromoConfig {
  Money threshold = 2000;
  std::string scope = "print_only";  // "print_only" or "all_marked"
  bool cancel_paid_digital = true;

  bool operator==(const PromoConfig&) const = default;
};

struct AppSettings {
  int start_frame = 1;
  int columns_per_page = 6;
  bool per_page_frame_start_enabled = true;
  bool ocr_head_check = true;
  std::string child_mode = "by_subfolder";  // "by_subfolder" or "unknown"
  std::string sort_mode = "copy";           // "copy" or "hardlink"
  std::string conflict_policy = "suffix";   // "suffix" or "skip"
  bool group_packaging = false;
  // Prints named after their order for labs that print names on the back:
  // "0007_IMG_0001.jpg" for sheet 7 of the list.
  bool print_names_with_order = false;
  std::string template_path = "config/template.json";
  PromoConfig promo;
  std::vector<ProductConfig> products;

  bool operator==(const AppSettings&) const = default;
};

struct OrderMark {
  int page_index = 0;
  int row = 0;
  int col = 0;
  std::string slot_id;
  int copies = 0;
  double confidence = 0.0;
  std::optional<std::string> reason_if_uncertain;  // "flat_signal", "low_margin", "shadow_noise"
  std::string product_key;
  std::optional<int> frame_number;
  std::optional<int> detected_start_frame;
  std::string start_frame_source = "fallback";  // "qr", "ocr", "fallback", "manual"
  std::vector<double> densities;                // per mark box; box i stands for i+1 copies

  bool operator==(const OrderMark&) const = default;
};

using OrderMarkPtr = std::shared_ptr<OrderMark>;

inline OrderMarkPtr make_mark(OrderMark m) { return std::make_shared<OrderMark>(std::move(m)); }

struct ResolvedFrame {
  int frame_number = 0;
  std::optional<std::string> source_path;
  std::string group_name;
  std::string child_name;
  bool is_missing = false;
  std::vector<std::string> conflict_paths;

  bool operator==(const ResolvedFrame&) const = default;
};

struct OrderItem {
  OrderMarkPtr mark = std::make_shared<OrderMark>();
  std::optional<ResolvedFrame> resolved;
  std::optional<ProductConfig> product;
  Money line_total = 0;
  bool is_free_digital = false;
  std::string child_name;
};

// Integer point as the sheet outline and corners are given.
using IntPoint = std::pair<int, int>;
using RealPoint = std::pair<double, double>;

struct SheetDewarpResult {
  std::optional<cv::Mat> image;
  double confidence = 0.0;
  bool used = false;
  bool used_fallback = false;
  std::string method = "none";  // "disabled", "skipped", "rejected", "boundary_mesh", "error"
  Json debug = Json::object();
  std::optional<std::vector<IntPoint>> contour;
  std::vector<IntPoint> corners;
};

struct TableDewarpResult {
  std::optional<cv::Mat> image;
  double confidence = 0.0;
  bool used = false;
  bool used_fallback = false;
  std::string method = "none";  // "disabled", "legacy_missing", "legacy_grid", "trace_mesh", "error"
  Json debug = Json::object();
  std::vector<RealPoint> detected_points;
  std::optional<double> residual_px;
};

struct RoiRect {
  int x = 0;
  int y = 0;
  int w = 0;
  int h = 0;

  bool operator==(const RoiRect&) const = default;
};

struct PageResult {
  int page_index = 0;
  bool recognized = false;
  int start_frame = 1;
  std::string start_frame_source = "fallback";
  std::vector<std::optional<int>> col_frames;
  std::vector<std::optional<int>> ocr_columns;
  int ocr_valid_count = 0;
  bool ocr_is_consistent = false;
  std::string ocr_mode = "none";
  std::vector<OrderMarkPtr> marks;
  bool has_uncertain = false;
  std::string digital_status = "none";  // "none", "paid", "free"
  bool child_name_required = false;
  std::string child_name;
  std::optional<RoiRect> roi;
  std::optional<cv::Mat> sheet_rectified_image;
  double sheet_dewarp_confidence = 0.0;
  bool sheet_dewarp_used = false;
  std::string sheet_dewarp_method = "none";
  double table_dewarp_confidence = 0.0;
  bool table_dewarp_used = false;
  std::string table_dewarp_method = "none";
  std::optional<cv::Mat> normalized_image;
  Json recognition_grid = Json::object();
  std::vector<Json> recognition_mark_boxes;
  // Why a page that was tried could not be read (a snake_case code such as
  // "no_anchor_squares", "ruling_mismatch", "image_unreadable"); empty when read.
  std::string reason;
  // The start frame came from neither the QR code nor consistent printed numbers,
  // or the printed numbers disagree with a readable code: the operator must set it.
  bool start_frame_doubtful = false;
  // Clockwise quarter turn (0, 90, 180, 270) the scan applied to read the page upright.
  int rotation = 0;
  // Which order of an uncut A4 page this is: -1 the image holds one order, 0 left, 1 right.
  int half = -1;
};

// Deep copy of a page's marks (new objects with the same values).
inline std::vector<OrderMarkPtr> clone_marks(const std::vector<OrderMarkPtr>& marks) {
  std::vector<OrderMarkPtr> out;
  out.reserve(marks.size());
  for (const auto& m : marks) out.push_back(m ? std::make_shared<OrderMark>(*m) : nullptr);
  return out;
}

struct FrameConflict {
  int frame = 0;
  std::vector<std::string> paths;

  bool operator==(const FrameConflict&) const = default;
};

struct OrderSummary {
  Money total = 0;
  std::vector<int> promo_pages;
  std::vector<int> free_digital_frames;
  std::vector<int> missing_frames;
  std::vector<FrameConflict> conflicts;
  std::vector<OrderItem> items;
};

struct PipelineResult {
  std::vector<PageResult> pages;
  std::optional<OrderSummary> summary;
  std::vector<int> free_digital_frames;
  bool all_recognized = false;
  bool has_uncertain = false;
};

struct SortingResult {
  int copied_files = 0;
  int skipped_files = 0;
  std::vector<std::string> errors;
  std::string output_root;
};

}  // namespace pixmerel
