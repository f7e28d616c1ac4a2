#pragma once
// Straightening a photographed sheet before the table is searched: the paper is
// found as a bright, unsaturated region, its quadrilateral is warped onto an
// upright rectangle of the sheet's proportions, and the remaining bow of the four
// paper edges is removed with a Coons-patch remap.
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "worker/records/order_records.h"

namespace pixmerel::recognition {

// The template's "sheet_dewarp" object plus the physical size from "sheet", read once.
struct SheetDewarpConfig {
  bool enabled = false;
  double min_confidence = 0.6;
  bool clahe_enabled = true;
  double clahe_clip_limit = 2.0;
  int clahe_tile_grid = 8;  // tiles per side, at least 2
  int mask_l_min = 155;     // Lab L, 0..255
  int mask_s_max = 92;      // HSV S, 0..255
  double min_area_ratio = 0.35;
  double expected_aspect = 0.707;  // paper width / height; its inverse when below 1
  double dpi = 300.0;
  double width_mm = 210.0;
  double height_mm = 297.0;

  static SheetDewarpConfig from_template(const Json& tmpl);
};

// The paper found in one image: its contour, where it came from ("paper_mask",
// "edges" or "none") and the score with its details.
struct PaperContour {
  std::optional<std::vector<cv::Point>> contour;
  std::string source = "none";
  double score = -1e9;
  Json info = Json::object();  // "source", "score" and the score details
};

// Contour score of a candidate paper outline in an image of `image_size`, with its
// details ("area_ratio", "solidity", "aspect_pen", "border_hits", or a "reason").
std::pair<double, Json> paper_contour_score(const std::vector<cv::Point>& contour, cv::Size image_size,
                                            const SheetDewarpConfig& config);

// The best paper contour of a BGR image (mask first, edges when the mask has none).
PaperContour find_paper_contour(const cv::Mat& bgr, const SheetDewarpConfig& config);

// The bow-removing Coons remap of a W x H image whose paper fills `mask`; also
// gives the fraction of columns and rows that held paper.
struct BoundaryMesh {
  cv::Mat map_x, map_y;  // CV_32F, W x H
  double valid_col_ratio = 0.0;
  double valid_row_ratio = 0.0;
};
BoundaryMesh boundary_mesh_maps(const cv::Mat& mask);

// Rectifies a photographed sheet (BGR). Never throws: a failure is method "error".
SheetDewarpResult rectify_sheet(const cv::Mat& image, const Json& tmpl, const Json& scan);
SheetDewarpResult rectify_sheet(const cv::Mat& image, const SheetDewarpConfig& config);

}  // namespace pixmerel::recognition
