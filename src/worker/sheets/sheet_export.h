#pragma once
// Generation runs: a photo folder into numbered two-order sheets, or a number of
// children or frames into tables-only pages, each page saved as a JPEG
// (2480 x 3508, quality 90) in the target folder. Runs report progress as events
// and stop between pages when their cancel query says so.
#include <QImage>
#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "worker/sheets/sheet_layout.h"

namespace pixmerel::sheets {

inline constexpr const char* CANCELLED_MESSAGE = "Формирование листов отменено пользователем.";
inline constexpr const char* TABLES_SHEET_LABEL = "Сортировочные таблицы";

struct SheetsExportResult {
  std::vector<std::filesystem::path> files;  // in saving order
  int total_images = 0;
  int total_orders = 0;
  int total_sheets = 0;
  // Photos that could not be read; their slots stay empty. Each is also sent as
  // a "photo_unreadable" event with "file_name" and "path".
  std::vector<std::filesystem::path> unreadable_photos;
  // The PDF of all pages when one was asked for and the run completed; it is
  // also sent as a "pdf_saved" event with "file_name" and "output_path".
  std::filesystem::path pdf_file;
  // Files below the photo folder that are not photos and were left out; each is
  // also sent as a "file_skipped" event with "file_name" and "path".
  std::vector<std::filesystem::path> skipped_files;
};

// Name of a run's PDF: "Sheets_<folder>.pdf", tables-only "SortingTables.pdf".
std::string sheets_pdf_file_name(const std::filesystem::path& photo_dir);
inline constexpr const char* TABLES_PDF_FILE_NAME = "SortingTables.pdf";

// Ends a run on cancellation.
class SheetsExportCancelled : public std::runtime_error {
 public:
  SheetsExportCancelled() : std::runtime_error(CANCELLED_MESSAGE) {}
};

// A run that cannot start (missing or empty photo folder, no tables); the
// message is shown to the user as it is.
class SheetsExportError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Events: {"type": "start" | "sheet_started" | "sheet_saved", ...}.
using SheetsEventCallback = std::function<void(const Json& event)>;
using CancelQuery = std::function<bool()>;

// One of imaging::PHOTO_EXTENSIONS (the list the source index uses), compared in lower case.
bool is_allowed_photo_extension(const std::filesystem::path& path);

// Natural order key: case-folded runs of digits (by value) and other text.
struct NaturalKeyPart {
  bool is_number = false;
  std::u32string text;  // the run (text parts)
  std::string digits;   // the run without leading zeros (number parts)
};
using NaturalKey = std::vector<NaturalKeyPart>;
NaturalKey natural_key(std::string_view text);
bool natural_less(const NaturalKey& a, const NaturalKey& b);

// File-name part with <>:"/\|?* and control characters removed, ends trimmed.
std::string safe_file_name_part(std::string_view text);
// Last component of a folder path (trailing separators ignored), or "Folder".
std::string root_label_of(std::string_view folder_path);
// The number made of all digits of a file name; nothing for none or below 1.
std::optional<long long> extract_start_frame_from_name(std::string_view file_name);
// "Не удалось записать <path>: …" for a write failure of a run, as the window shows it.
std::string writing_failure_text(const std::filesystem::filesystem_error& e);
// Page number with at least two digits: 1 -> "01", 100 -> "100".
std::string page_number_text(int page);

// The QR payload of one order. Photos numbered start, start + 1, ... get the
// profile's start-frame record as always; photos numbered otherwise (a deleted
// shot, child folders whose numbers interleave) get their explicit frame list,
// since recognition would otherwise take column i for start + i, another
// child's photo. Orders whose photos are not all numbered (1..65535) keep the
// start-frame record: no list could name their frames.
std::string order_qr_payload(const std::vector<ExternalFolderImageEntry>& photos, long long start_frame,
                             int frames_per_sheet, const ControlSheetSettings& settings);

// Every photo file below `folder`, at any depth, in folder-walk order; the
// subtree of `skip_dir` (the output folder of a run, when it lies inside) is
// not entered.
// Regular files that are not photos go to `skipped` when it is given.
std::vector<ExternalFolderImageEntry> collect_photo_entries(const std::filesystem::path& folder,
                                                            const std::filesystem::path& skip_dir = {},
                                                            std::vector<std::filesystem::path>* skipped = nullptr);

// Writes the page as JPEG, quality 90, replacing a file of the same name
// atomically. Throws std::runtime_error when the image cannot be encoded and
// std::filesystem::filesystem_error when the file cannot be written.
void save_sheet_jpeg(const QImage& page, const std::filesystem::path& path);

SheetsExportResult export_control_sheets_from_folder(const std::filesystem::path& photo_dir,
                                                     const std::filesystem::path& target_dir,
                                                     const ControlSheetSettings& settings,
                                                     const SheetsEventCallback& on_event = {},
                                                     const CancelQuery& cancel = {}, bool write_pdf = false);
SheetsExportResult export_control_sheets_from_folder(const std::filesystem::path& photo_dir,
                                                     const std::filesystem::path& target_dir,
                                                     const std::string& profile_id = "default",
                                                     const SheetsEventCallback& on_event = {},
                                                     const CancelQuery& cancel = {}, bool write_pdf = false);

struct TablesOnlyRequest {
  int children_count = 0;
  int total_frames = 0;
  int frames_per_table = 6;
  std::string profile_id = "default";
  SheetsEventCallback on_event;
  CancelQuery cancel;
  // Also all pages as one PDF (TABLES_PDF_FILE_NAME) beside the images.
  bool write_pdf = false;
};
SheetsExportResult export_tables_only_control_sheets(const std::filesystem::path& target_dir,
                                                     const TablesOnlyRequest& request);
SheetsExportResult export_tables_only_control_sheets(const std::filesystem::path& target_dir,
                                                     const TablesOnlyRequest& request,
                                                     const ControlSheetSettings& settings);

// Both kinds of run behind one object with callbacks; the control-sheets
// window runs generate() on a worker thread and calls cancel() from the GUI.
class BlanksGenerator {
 public:
  using StartCallback = std::function<void(int sheets, int orders, int images)>;
  using SheetSavedCallback = std::function<void(const std::string& file_name, int current, int total)>;
  using ProgressCallback = std::function<void(int current, int total)>;
  using FinishCallback = std::function<void(const Json& result)>;
  using ErrorCallback = std::function<void(const std::string& message)>;

  BlanksGenerator(std::filesystem::path source_dir, std::filesystem::path target_dir,
                  std::string profile_id = "default", bool tables_only_mode = false,
                  std::string tables_only_basis = "children", int children_count = 0, int total_frames = 0,
                  int frames_per_table = 6);

  void set_callbacks(StartCallback on_start, SheetSavedCallback on_sheet_saved, ProgressCallback on_progress,
                     FinishCallback on_finish, ErrorCallback on_error);
  void cancel() { cancelled_.store(true); }
  bool is_cancelled() const { return cancelled_.load(); }
  // Also write the run's pages as one PDF; the result map then names it as "pdf".
  void set_write_pdf(bool on) { write_pdf_ = on; }
  bool write_pdf() const { return write_pdf_; }
  // {"sheets", "orders", "images"} and "pdf" when one was written; a cancelled run gives 0 sheets and the
  // planned totals. Errors other than cancellation reach on_error and the caller.
  Json generate();

  // Tests and tools can hand in settings instead of reading the profile.
  void set_settings_override(ControlSheetSettings settings);

  const std::filesystem::path& source_dir() const { return source_dir_; }
  const std::filesystem::path& target_dir() const { return target_dir_; }
  const std::string& profile_id() const { return profile_id_; }
  bool tables_only_mode() const { return tables_only_mode_; }
  const std::string& tables_only_basis() const { return tables_only_basis_; }
  int children_count() const { return children_count_; }
  int total_frames() const { return total_frames_; }
  int frames_per_table() const { return frames_per_table_; }

 private:
  void handle_event(const Json& event);

  std::filesystem::path source_dir_;
  std::filesystem::path target_dir_;
  std::string profile_id_;
  bool tables_only_mode_ = false;
  std::string tables_only_basis_;
  int children_count_ = 0;
  int total_frames_ = 0;
  int frames_per_table_ = 6;
  bool write_pdf_ = false;
  std::atomic<bool> cancelled_{false};
  StartCallback on_start_;
  SheetSavedCallback on_sheet_saved_;
  ProgressCallback on_progress_;
  FinishCallback on_finish_;
  ErrorCallback on_error_;
  int last_sheets_ = 0;
  int last_orders_ = 0;
  int last_images_ = 0;
  std::optional<ControlSheetSettings> settings_override_;
};

}  // namespace pixmerel::sheets
