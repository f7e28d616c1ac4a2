#pragma once
// Drawing of the A4 control sheet: two order halves with photos, order code, QR
// code, name lines, promotion text and the product-by-frame table with copy
// boxes and anchor squares. Pages are QImage canvases (RGB32, 2480 x 3508).
#include <QImage>
#include <QPainter>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "worker/sheets/sheet_layout.h"

namespace pixmerel::sheets {

// A white page.
QImage new_canvas();

// The QR code of `payload` as a size x size image: OpenCV's encoder at level Q,
// the libqrencode image at level M when that fails. Throws when both fail.
QImage build_qr_image(std::string_view payload, int size);

// Draws the QR box (white, grey outline, code inside) and gives its rectangle.
PixelRect draw_order_qr(QPainter& p, int start_x, int order_w, std::string_view payload, int top, int side,
                        int code_box_left);
// Four black squares just outside the corners of the table.
void draw_table_geom_anchors(QPainter& p, int table_x, int table_y, int table_w, int table_h);
// The numbered boxes 1..4 of one product cell.
void draw_copy_buttons(QPainter& p, int cell_x, int row_y, int cell_w, int row_h);
// Draws a product label or price in the name column at (x, y) so that it never
// reaches the frame columns: the font (bold or not, starting at `size`) shrinks
// by 1 until the text is at most `max_width` wide, down to 10; a text still too
// wide is clipped at max_width.
void draw_name_column_text(QPainter& p, int x, int y, int max_width, std::string_view text, int size, bool bold,
                           const QColor& color);
// The group line with the group's name in place of its blank (the run of
// underscores), or after the text when it has none; the line as it is when the
// name is empty, and nothing when the line is empty.
std::string group_line_text(std::string_view line, std::string_view group_name);
// The largest bold size, 26 at most, at which the frame number fits inside the
// badge disc (BADGE_TEXT_MAX_WIDTH wide); 8 for a text that fits at no size.
int badge_font_size(std::string_view label);
inline constexpr int BADGE_RADIUS = 28;
inline constexpr int BADGE_TEXT_MAX_WIDTH = 44;

// The run's label at the bottom of both halves; nothing for an empty label.
void draw_sheet_label(QPainter& p, std::string_view label);
// The translucent rotated watermark centred on a photo slot.
void draw_watermark(QPainter& p, int x, int y, int w, int h, const ControlSheetSettings& settings);

struct FittedPhoto {
  QImage image;  // new_w x new_h
  int dx = 0;
  int dy = 0;
};
// Scales the image to fit box_w x box_h (enlarging small ones) with a Lanczos filter.
FittedPhoto fit_image_inside(const QImage& image, int box_w, int box_h);
// Opens a photo file with its EXIF orientation, decoding it only as large as the
// box needs, and fits it. Nothing when the file cannot be read or decoded.
std::optional<FittedPhoto> load_fitted_photo(const std::filesystem::path& path, int box_w, int box_h);

// One order half at start_x (0 or 1240).
void draw_vertical_order(QImage& canvas, int start_x, const OrderData& order, const ControlSheetSettings& settings,
                         const SheetOverrides& overrides = {});

// The two-order sheet: the first two orders, a middle line and the label.
QImage generate_landscape_sheet(const std::vector<OrderData>& orders, std::string_view sheet_label,
                                const ControlSheetSettings& settings, const SheetOverrides& overrides = {});
QImage generate_landscape_sheet(const std::vector<OrderData>& orders, std::string_view sheet_label,
                                const std::string& profile_id, const SheetOverrides& overrides = {});

// The profile editor's preview: two orders without photos, label "Предпросмотр".
QImage render_control_sheet_preview_image(const std::string& profile_id, const SheetOverrides& overrides = {});
QImage render_control_sheet_preview_image(const ControlSheetSettings& settings, const SheetOverrides& overrides = {});

// What a half prints above its table, after overrides and the profile's switches.
OrderTextPresence order_text_presence(const ControlSheetSettings& settings, const SheetOverrides& overrides);

}  // namespace pixmerel::sheets
