/*
 * Turns the session's images and page results into pixmaps for the review tab. The normalised view
 * sets image, scale, overlay and marks and ends with the header crop; a page without a normalised
 * image gets the full sheet instead. The header crop is cut from the cached sheet, and on a cache
 * miss the job goes to the decoder, which shows the crop again later. Scale and scroll position
 * start afresh with each new page image.
 */
#include "app/sorting/page_preview.h"

#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QScrollArea>
#include <QScrollBar>
#include <algorithm>

#include "app/sorting/header_preview_widget.h"
#include "app/sorting/image_preview_widget.h"
#include "app/sorting/preview_geometry.h"
#include "app/sorting/review_tab.h"
#include "app/sorting/sorting_session.h"
#include "app/sorting/sorting_texts.h"
#include "app/sorting/widget_names.h"

namespace pixmerel::app::sorting {

namespace {

// BGR colour as RGB, grey as 8-bit grey; the pixels are copied.
QPixmap to_pixmap(const cv::Mat& m) {
  if (m.empty()) return {};
  if (m.channels() == 1) {
    // The row step is passed because the matrix may be a cut-out of a larger one, as in cell_zoom
    // and show_header_crop, whose rows lie a full image width apart. The QImage only borrows the
    // pixels, hence the copy.
    return QPixmap::fromImage(
        QImage(m.data, m.cols, m.rows, static_cast<qsizetype>(m.step), QImage::Format_Grayscale8).copy());
  }
  if (m.channels() == 4) {
    return QPixmap::fromImage(
        QImage(m.data, m.cols, m.rows, static_cast<qsizetype>(m.step), QImage::Format_ARGB32).copy());
  }
  return QPixmap::fromImage(QImage(m.data, m.cols, m.rows, static_cast<qsizetype>(m.step), QImage::Format_BGR888)
                                .convertToFormat(QImage::Format_RGB888));
}

// A new image starts at its top-left corner, like its new fitted scale.
void scroll_to_origin(QScrollArea* scroll) {
  scroll->horizontalScrollBar()->setValue(0);
  scroll->verticalScrollBar()->setValue(0);
}

}  // namespace

QPixmap cell_zoom(const Json& tmpl, const PageResult& page, int row, int col, QSize room) {
  if (!page.normalized_image || page.normalized_image->empty() || room.isEmpty()) return {};
  const cv::Mat& image = *page.normalized_image;
  const PreviewGrid grid(scaled_preview_geometry(tmpl, page, QSize(image.cols, image.rows)));
  if (row < 0 || col < 0 || row >= grid.rows() || col >= grid.cols()) return {};
  // The cell with a little of its neighbours, so the ink at its edge is seen whole.
  const QRectF cell = grid.cell(row, col);
  // A cell of 100 x 40 gains 8 pixels on each side, reckoned from its longer edge. The rectangle
  // is then rounded outwards and cut to the image, since OpenCV throws for a region reaching
  // outside the matrix.
  const double margin = 0.08 * std::max(cell.width(), cell.height());
  const QRect r = cell.adjusted(-margin, -margin, margin, margin).toAlignedRect() & QRect(0, 0, image.cols, image.rows);
  if (r.width() < 2 || r.height() < 2) return {};
  const QPixmap crop = to_pixmap(image(cv::Rect(r.x(), r.y(), r.width(), r.height())));
  return crop.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

void PagePreview::set_scale(double scale) {
  review_.preview->set_scale(scale);
  // Read back from the widget, so the label shows the clamped scale and not the one asked for.
  review_.zoom_label->setText(tr_text(texts::ZOOM_LABEL).arg(static_cast<int>(review_.preview->scale() * 100)));
}

void PagePreview::show_full_sheet(int page) {
  const std::optional<cv::Mat> image = session_.sheet_image(page);
  if (image) {
    review_.preview->set_image(to_pixmap(*image));
    const QSize vp = review_.preview_scroll->viewport()->size();
    // A view of 50 pixels or less either way keeps the former scale. Otherwise a 2000 x 3000 sheet
    // in an 800 x 900 view gets min(0.4, 0.3, 1.0) = 0.3.
    if (vp.width() > 50 && vp.height() > 50) {
      const double fit = std::min(
          {static_cast<double>(vp.width()) / image->cols, static_cast<double>(vp.height()) / image->rows, 1.0});
      set_scale(std::max(0.1, fit));
    }
    scroll_to_origin(review_.preview_scroll);
  } else {
    review_.preview->set_image(QPixmap());
  }
  review_.preview->set_current_roi(session_.roi(page));
  // The grid info also tells PageReview which view is up: its drawing modes switch to the full
  // sheet only while it is set.
  review_.preview->set_grid_info(std::nullopt);
  review_.preview->update();
}

void PagePreview::show_normalized(int page) {
  const PageResult* p = session_.page_result(page);
  if (!p || !p->normalized_image || p->normalized_image->empty()) {
    review_.preview->set_col_frames({});
    show_full_sheet(page);
    return;
  }
  const QPixmap pixmap = to_pixmap(*p->normalized_image);
  review_.preview->set_image(pixmap);
  const QSize vp = review_.preview_scroll->viewport()->size();
  if (vp.width() > 50 && vp.height() > 50) {
    const double fit = std::min(
        {static_cast<double>(vp.width()) / pixmap.width(), static_cast<double>(vp.height()) / pixmap.height(), 1.5});
    set_scale(std::max(0.3, fit));
  }
  scroll_to_origin(review_.preview_scroll);
  review_.preview->set_grid_info(scaled_preview_geometry(session_.recognition_template, *p, pixmap.size()));
  review_.preview->set_marks(p->marks);
  review_.preview->set_col_frames(p->col_frames);
  // The stored region is in sheet pixels and would lie wrongly on the normalised table.
  review_.preview->set_current_roi(std::nullopt);
  show_header_crop(page);
}

void PagePreview::show_header_crop(int page) {
  const SheetEntry* sheet = session_.sheet(page);
  // The cache is asked for the sheet in its present turns, so an image decoded before a turn is
  // not used.
  std::optional<cv::Mat> image = sheet ? session_.images->get(sheet->id, sheet->quarter_turns) : std::nullopt;
  if (!image && sheet && decode_) {
    // Never the previous page's names beside this page's table.
    review_.header_preview->set_pixmap(QPixmap());
    decode_(page);
    return;
  }
  if (!image) image = session_.sheet_image(page);
  if (!image) {
    review_.header_preview->set_pixmap(QPixmap());
    return;
  }
  const QRect r = header_crop_rect(QSize(image->cols, image->rows), session_.recognition_template,
                                   review_.header_choice->currentText().toStdString());
  if (r.isEmpty()) {
    review_.header_preview->set_pixmap(QPixmap());
    return;
  }
  review_.header_preview->set_pixmap(to_pixmap((*image)(cv::Rect(r.x(), r.y(), r.width(), r.height()))));
  // A new crop starts at its top-left corner, where the names are written.
  scroll_to_origin(review_.header_scroll);
}

}  // namespace pixmerel::app::sorting
