#pragma once
// The state of one sorting-window session that needs no widget: the listed sheets
// with their cached images, regions and page results, the chosen folders, the
// settings copied from the controls and the recognition template. The window only
// shows it and forwards input; tests drive it directly.
#include <QImage>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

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
  // Bumped on every change that makes a running recognition of this sheet stale
  // (turn, new region, new points, re-recognition).
  std::uint64_t generation = 0;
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
};

}  // namespace pixmerel::app::sorting
