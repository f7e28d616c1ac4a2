#pragma once
// Geometry of the printed control sheet and its records. Everything here is
// pure arithmetic on page pixels (A4 at 300 dpi, origin top-left, y down); the
// drawing in control_sheet.cpp and the recognition template generator both read
// their positions from these functions, so the printed sheet and the template
// cannot drift apart.
#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace pixmerel::sheets {

inline constexpr int A4_WIDTH = 2480;
inline constexpr int A4_HEIGHT = 3508;
inline constexpr int HALF_WIDTH = 1240;
inline constexpr int SIDE_MARGIN = 40;
inline constexpr int USABLE_WIDTH = HALF_WIDTH - 2 * SIDE_MARGIN;  // 1160

inline constexpr const char* COLOR_TEXT = "#101010";
inline constexpr const char* COLOR_LINES = "#404040";
inline constexpr const char* COLOR_PRICE = "#606060";
inline constexpr const char* COLOR_BADGE = "#2D9CDB";

inline constexpr const char* WATERMARK_TEXT = "ОБРАЗЕЦ";
inline constexpr double WATERMARK_ALPHA = 0.2;
inline constexpr int QR_VERSION = 1;
inline constexpr int QR_FRAMES_PER_SHEET = 6;
inline constexpr const char* QR_TPL_ID = "A";
inline constexpr double QR_SIZE_MM = 14.0;
inline constexpr double QR_QUIET_MM = 1.0;
inline constexpr int GEOM_ANCHOR_SIZE_PX = 18;
inline constexpr int GEOM_ANCHOR_OFFSET_PX = 10;
// Pixels kept free between a product label and the first frame column.
inline constexpr int NAME_COLUMN_TEXT_GAP = 6;

inline constexpr int TABLE_HEADER_HEIGHT = 40;
inline constexpr int TABLE_ROW_HEIGHT = 60;
inline constexpr int PHOTO_GRID_TOP = 330;
inline constexpr int PHOTO_GRID_MAX_HEIGHT = 1160;

// One printed product row: label and price text ("300р").
struct MatrixRow {
  std::string label;
  std::string price_text;

  bool operator==(const MatrixRow&) const = default;
};

// The rows printed when a profile yields none or cannot be read.
const std::vector<MatrixRow>& builtin_matrix_rows();

struct ExternalFolderImageEntry {
  std::filesystem::path file_path;
  std::string file_name;
  std::string relative_dir;   // "/"-separated, empty for the photo root
  std::string relative_path;  // "/"-separated
};

struct OrderData {
  std::string order_code = "001";
  int start_frame = 1;
  std::string qr_payload;
  std::vector<ExternalFolderImageEntry> photos;
  // The photos' group (top-level subfolder); printed on the group line when
  // not empty.
  std::string group_name;
};

struct PhotoSlot {
  int x = 0;
  int y = 0;
  int w = 0;
  int h = 0;

  bool operator==(const PhotoSlot&) const = default;
};

struct PixelRect {
  int x = 0;
  int y = 0;
  int w = 0;
  int h = 0;

  bool operator==(const PixelRect&) const = default;
};

struct PixelPoint {
  int x = 0;
  int y = 0;

  bool operator==(const PixelPoint&) const = default;
};

// Control-sheet settings of a profile, derived once per run or preview.
struct ControlSheetSettings {
  std::string watermark_text = WATERMARK_TEXT;
  double watermark_alpha = WATERMARK_ALPHA;
  std::string qr_tpl_id = QR_TPL_ID;
  int qr_version = QR_VERSION;
  int qr_frames_per_sheet = QR_FRAMES_PER_SHEET;
  bool free_digital_enabled = true;
  // The price profile's promotion threshold (roubles), put in place of
  // PROMO_THRESHOLD_PLACEHOLDER in the promo texts.
  long long promo_threshold = 2000;
  Json texts = Json::object();
  std::vector<MatrixRow> matrix_rows = builtin_matrix_rows();
};

// Values that replace the profile's for one drawing (the profile editor's
// preview). Absent means "from the profile"; an empty string or list is a value.
struct SheetOverrides {
  std::optional<std::vector<MatrixRow>> matrix_rows;
  std::optional<int> frames_per_order;
  std::optional<std::string> promo_line;
  std::optional<std::string> promo_note_line;
  std::optional<std::string> instruction_line;
  // The threshold the promo texts name (the editor's value before it is saved).
  std::optional<long long> promo_threshold;
  // Told about every photo that could not be read (its slot stays empty).
  std::function<void(const ExternalFolderImageEntry&)> on_unreadable_photo;
};

// round(mm * 2480 / 210), at least 1.
int mm_to_px(double mm);

// Raised to 3, lowered to 12.
int normalize_frames_per_sheet(long long value);
// A JSON value as integer (fraction truncated, numeric text accepted, anything
// else `fallback`), then raised to 3 and lowered to 12.
int normalize_frames_per_sheet(const Json& value, int fallback = QR_FRAMES_PER_SHEET);

// The sheet text under `key` of the profile's "texts" (any JSON value as text;
// an empty string counts as present), else the built-in default.
std::string profile_text(const ControlSheetSettings& settings, std::string_view key);
std::string default_sheet_text(std::string_view key);
// A JSON value as the profile's text: strings as they are, other values in JSON form.
std::string json_as_text(const Json& value);

// Written in a promo text where the threshold goes: "При заказе от {порог}р ...".
inline constexpr const char* PROMO_THRESHOLD_PLACEHOLDER = "{порог}";
// The text with every placeholder replaced by the threshold's digits.
std::string fill_promo_threshold(std::string_view text, long long threshold);
// For a promo text typed with a number instead of the placeholder: the first
// amount in it (digits, optionally grouped by spaces, followed by "р", "₽" or
// "руб") when that differs from the threshold. Nothing when the text uses the
// placeholder, names no amount, or names the threshold.
std::optional<long long> promo_text_amount_mismatch(std::string_view text, long long threshold);

// Rows to print: the profile's, or the built-in rows when it has none.
std::vector<MatrixRow> matrix_rows_or_builtin(const std::vector<MatrixRow>& rows);

// Digits of the file name (extension included); the name without extension when
// it has no digit. Printed on the badge and above the column.
std::string frame_number_label(std::string_view file_name);

struct PhotoGrid {
  std::vector<PhotoSlot> slots;
  int height = 0;
};
// Slots for n photos (n normalised to 3..12) in a region `width` wide at (start_x, start_y).
PhotoGrid build_photo_slots(int start_x, int start_y, int width, int n);

// The four copy boxes of one product cell (box k means k + 1 copies). Each box
// is outlined from (x, y) to (x + w, y + h) inclusive.
struct CopyBoxes {
  std::array<PixelRect, 4> boxes{};
  int gap = 0;
  int font_size = 10;
};
CopyBoxes copy_box_geometry(int cell_x, int row_y, int cell_w, int row_h);

// Top-left corners of the four anchor squares (TL, TR, BR, BL) around a table;
// each square spans (x, y) to (x + 18, y + 18) inclusive.
std::array<PixelPoint, 4> anchor_square_origins(int table_x, int table_y, int table_w, int table_h);

// The product table of one order half, in page pixels.
struct OrderTableLayout {
  int n = 6;        // frame columns
  int rows = 0;     // product rows
  int table_x = 0;  // left edge of the table frame
  int table_y = 0;  // top edge (T)
  int table_w = USABLE_WIDTH;
  int table_h = 0;       // header + rows
  int name_width = 220;  // product-name column
  int column_width = 0;  // frame column width c
  int header_height = TABLE_HEADER_HEIGHT;
  int row_height = TABLE_ROW_HEIGHT;
  int header_font_size = 22;
  int column_left(int i) const { return table_x + name_width + i * column_width; }
  int row_top(int r) const { return table_y + header_height + r * row_height; }
};

// Which optional lines above the table are printed.
struct OrderTextPresence {
  bool promo_line = true;
  bool promo_note_line = true;
  bool instruction_line = true;
};

int order_name_column_width(int n);
int order_header_font_size(int n);
// Table of the half that starts at `start_x` for n frames and `rows` products.
OrderTableLayout order_table_layout(int start_x, int n, int rows, const OrderTextPresence& presence);

}  // namespace pixmerel::sheets
