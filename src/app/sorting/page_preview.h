#pragma once
// What the review tab's two previews show for a page: the normalised table with
// its overlay scaled to the image shown, the full sheet with its stored region,
// and the crop of the sheet header.
#include <QPixmap>
#include <QSize>
#include <functional>

#include "common/json.h"
#include "worker/records/order_records.h"

namespace pixmerel::app::sorting {

class ReviewTab;
class SortingSession;

// The boxes of table cell (row, col) cut from the page's normalised image and
// enlarged to fill `room`; null without a normalised image or outside the table.
QPixmap cell_zoom(const Json& tmpl, const PageResult& page, int row, int col, QSize room);

class PagePreview {
 public:
  PagePreview(SortingSession& session, ReviewTab& review) : session_(session), review_(review) {}

  // The page preview's zoom (clamped by the widget) and the zoom label with it.
  void set_scale(double scale);
  // The sheet (fitted to the view, at most 100 %) with its stored region; no overlay.
  void show_full_sheet(int page);
  // The normalised table with grid, frame numbers and marks (fitted, at most 150 %),
  // then the header crop; the full sheet for a page without a normalised image.
  void show_normalized(int page);
  // The header crop chosen in the review tab, at 100 %. A sheet not decoded yet
  // is handed to the decoder (when one is set) and the crop left empty meanwhile.
  void show_header_crop(int page);
  // Decodes the sheet off the GUI thread and shows its crop again when done.
  void set_decoder(std::function<void(int page)> decode) { decode_ = std::move(decode); }

 private:
  SortingSession& session_;
  ReviewTab& review_;
  std::function<void(int page)> decode_;
};

}  // namespace pixmerel::app::sorting
