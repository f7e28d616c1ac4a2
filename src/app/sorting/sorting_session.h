#pragma once
// The state of one sorting-window session that needs no widget: the listed sheets
// with their cached images, regions and page results, the chosen folders, the
// settings copied from the controls and the recognition template. The window only
// shows it and forwards input; tests drive it directly.
#include <QImage>
#include <cstdint>
#include <map>
#include <memory>
#include <opencv2/core.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/sorting/sheet_files.h"
#include "app/sorting/sheet_image_cache.h"
#include "common/json.h"
#include "worker/orders/source_index.h"
#include "worker/records/order_records.h"

namespace pixmerel::app::sorting {

// One listed sheet. `id` is stable for the sheet's life in the list (never reused
// within a session), so a background result computed for it can be recognised as
// stale after the sheet was moved, deleted, turned or given a new region.
struct SheetEntry {
  std::uint64_t id = 0;
  std::string path;
  // Which order of an uncut A4 page this entry stands for (-1 the whole image).
  int half = -1;
  // The operator's clockwise quarter turns of the decoded image, kept apart from the
  // image cache so an evicted sheet comes back turned.
  int quarter_turns = 0;
  // The operator turned the sheet: it is read the way up it now stands, without the
  // scan's own search for which way is up.
  bool operator_turned = false;
  // Bumped on every change that makes a running recognition of this sheet stale
  // (turn, new region, new points, re-recognition).
  std::uint64_t generation = 0;
  // SHA-256 of the file's content when it was added (empty when not checked).
  std::string digest{};
  // Why the file cannot be read (a code of inspect_sheet_file), empty when it can.
  std::string file_problem{};
};

// What the sheet list shows of a sheet.
enum class SheetState { not_read, read, needs_look, unread, file_unreadable };

struct SheetStatus {
  SheetState state = SheetState::not_read;
  // The tooltip: what the state means for this sheet, in the operator's words.
  std::string text;
};

// Read pages need a look for a doubtful mark, a start frame not settled, or a
// child name still missing; unread ones name why.
SheetStatus sheet_status(const SheetEntry& sheet, const PageResult* page);
bool needs_attention(SheetState state);

// What adding checked files did.
struct AddSheetsResult {
  int added = 0;
  // Not added: the same content is listed already, or earlier in the same batch.
  std::vector<std::string> duplicates;
  // Added, but their files cannot be read (path and problem code).
  std::vector<std::pair<std::string, std::string>> unreadable;
};

class SortingSession {
 public:
  // Sheets in processing order; the index is the page index.
  std::vector<SheetEntry> sheets;
  // Table region per sheet id, in the coordinates of the turned sheet image.
  std::map<std::uint64_t, RoiRect> page_rois;
  // One page result per sheet (page_index i for sheet i and all its marks).
  PipelineResult pipeline;
  std::vector<OrderItem> items;
  int current_page = 0;
  std::string source_root;
  std::string output_root;
  std::optional<orders::SourceIndex> source_index;
  AppSettings settings;
  Json recognition_template = Json::object();
  Json scan_cfg = Json::object();
  // While set, text changes of the frame-number fields are ignored.
  bool suspend_column_edits = false;
  // Decoded sheets by sheet id, with the quarter turns they were made with.
  std::shared_ptr<SheetImageCache> images = std::make_shared<SheetImageCache>();

  // ---- The sheet list. Every operation keeps one page result per sheet, each
  // numbered with its index (marks too), and keeps regions, cached images and page
  // results with their sheets.
  int sheet_count() const { return static_cast<int>(sheets.size()); }
  // Appends the paths as new sheets (the same file may be listed twice).
  void add_sheets(const std::vector<std::string>& paths);
  // Appends the checked files, except those whose content is listed already; an
  // unreadable file is listed with its problem, as an unread page that says why.
  AddSheetsResult add_checked_sheets(const std::vector<SheetFileCheck>& files);
  // Removes the given rows (any order, duplicates ignored).
  void delete_rows(std::vector<int> rows);
  // Swaps rows r and r - 1 (up) or r and r + 1 (down); false when it cannot move.
  bool move_up(int row);
  bool move_down(int row);
  void swap_sheets(int a, int b);
  void renumber();
  void bring_to_count();
  // An uncut page read as its left order: sheet `page` becomes that order (half 0)
  // and a new sheet for the right order (half 1, not yet read) follows it. False,
  // changing nothing, for a sheet that is already a half or was turned.
  bool split_uncut_sheet(int page);
  // Keeps current_page on a listed sheet (0 with none).
  void clamp_current_page();

  // Index of the sheet with this id, or -1.
  int index_of(std::uint64_t id) const;
  const SheetEntry* sheet(int page) const;
  PageResult* page_result(int page);
  int recognized_count() const;

  std::optional<RoiRect> roi(int page) const;
  void set_roi(int page, const std::optional<RoiRect>& roi);
  // Marks a sheet's running recognitions stale.
  void bump_generation(int page);

  // The operator corrected the page's reading (kept with the sheet when it moves).
  void note_correction(int page);
  bool has_corrections(int page) const;

  // The sheet image as the window works on it: cached, else decoded from its file
  // with the operator's turns applied (and cached). None for an unlisted page or an
  // unreadable file.
  std::optional<cv::Mat> sheet_image(int page);
  // Turns the sheet by +90 (clockwise), -90 or 180 and its stored region with it;
  // false when the image cannot be loaded.
  bool rotate_sheet(int page, int angle);
  // Forgets the decoded image and the operator's turns: the file is read afresh.
  void drop_sheet_image(int page);

 private:
  std::uint64_t next_id_ = 1;
  std::set<std::uint64_t> corrected_;
};

// The table region after turning an image of `size` (before the turn) by `angle`
// (+90 clockwise, -90 anticlockwise; other angles leave it unchanged).
RoiRect rotate_roi(const RoiRect& roi, cv::Size size, int angle);

// Decodes a sheet file and applies `quarter_turns` clockwise quarter turns and,
// for half >= 0, keeps that half of the page. A JPEG or PNG cut off before its
// end gives nothing: its missing part would be read as empty boxes. Safe off the
// GUI thread.
std::optional<cv::Mat> load_sheet_image(const std::string& path, int quarter_turns, int half);

}  // namespace pixmerel::app::sorting
