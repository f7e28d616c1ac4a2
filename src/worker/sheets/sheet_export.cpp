/*
 * Turns a photo folder, or a count of children or frames, into a list of planned pages, then
 * draws, saves and reports those pages one by one. Both export paths finish their planning before
 * the first drawing, so the start event already carries the final totals, and both end in
 * write_pages. BlanksGenerator picks one of the two paths, translates their JSON events into typed
 * callbacks and turns exceptions into a result map or an error message. Cancellation travels as an
 * exception raised between units of work. File and folder names are ordered by natural keys and
 * cleaned before they become output names.
 */
#include "worker/sheets/sheet_export.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageWriter>
#include <algorithm>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <system_error>

#include "common/json_file.h"
#include "common/text_rules.h"
#include "infrastructure/imaging/image_formats.h"
#include "worker/recognition/order_qr.h"
#include "worker/sheets/control_sheet.h"
#include "worker/sheets/control_sheet_settings.h"
#include "worker/sheets/sheets_pdf.h"
#include "worker/sheets/tables_only_sheet.h"

namespace pixmerel::sheets {
namespace {

// ASCII digits only: digits of other scripts stay in the text runs of natural_key.
bool is_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

// Pads but never cuts: 7 at width 3 gives "007", 1000 stays "1000". The zeros go in front of the
// whole string, a minus sign included, so this suits non-negative values. The size test also keeps
// the unsigned subtraction from wrapping.
std::string zero_padded(long long value, int width) {
  std::string s = std::to_string(value);
  if (static_cast<int>(s.size()) < width) s.insert(0, static_cast<std::size_t>(width) - s.size(), '0');
  return s;
}

// Relative paths must use '/' on Windows too, because the grouping by top-level subfolder splits
// at the first '/'.
std::string generic_utf8(const std::filesystem::path& p) {
  std::string s = path_to_utf8(p);
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

// An empty query means the run cannot be cancelled. Throwing instead of returning a flag lets the
// stack unwind past the PDF commit in write_pages.
void check_cancel(const CancelQuery& cancel) {
  if (cancel && cancel()) throw SheetsExportCancelled();
}

void emit(const SheetsEventCallback& on_event, const Json& event) {
  if (on_event) on_event(event);
}

// One output image: the orders to draw on it, the label handed to the drawing function, and the
// UTF-8 file name inside the target folder. Pages are fully planned before write_pages sees them.
struct PlannedPage {
  std::vector<OrderData> orders;
  std::string label;
  std::string file_name;
};

// Draws, saves and reports the planned pages one at a time.
// With a PDF name, every page also goes into that PDF, which is written after
// the last page; a cancelled or failed run leaves no PDF.
template <typename Draw>
void write_pages(const std::vector<PlannedPage>& pages, const std::filesystem::path& target_dir,
                 const SheetsEventCallback& on_event, const CancelQuery& cancel, SheetsExportResult& result,
                 const std::string& pdf_name, Draw draw) {
  const int total = static_cast<int>(pages.size());
  std::unique_ptr<SheetsPdfWriter> pdf;
  // With an empty PDF name this path is computed but not used; the null writer is what switches
  // the PDF off below.
  const std::filesystem::path pdf_path = target_dir / path_from_utf8(pdf_name);
  if (!pdf_name.empty()) {
    pdf = std::make_unique<SheetsPdfWriter>(pdf_path, QString::fromStdString(pdf_name));
  }
  for (int i = 0; i < total; ++i) {
    const PlannedPage& page = pages[static_cast<std::size_t>(i)];
    // Checked before a page is announced, so each sheet_started belongs to a page that is really
    // attempted. JPEGs saved before a cancel stay in the target folder. There is no check after
    // the last page, so a cancel arriving while that page is drawn still lets the PDF be
    // committed.
    check_cancel(cancel);
    emit(
        on_event,
        Json{
            {"type", "sheet_started"}, {"sheet_index", i + 1}, {"total_sheets", total}, {"file_name", page.file_name}});
    const std::filesystem::path out = target_dir / path_from_utf8(page.file_name);
    {
      // Drawing may itself send photo_unreadable events, which therefore arrive between
      // sheet_started and sheet_saved. The same image feeds the JPEG and the PDF, so each page is
      // drawn once, and the block releases it before the next page is drawn.
      const QImage image = draw(page);
      save_sheet_jpeg(image, out);
      if (pdf) pdf->add_page(image);
    }
    result.files.push_back(out);
    emit(on_event, Json{{"type", "sheet_saved"},
                        {"sheet_index", i + 1},
                        {"total_sheets", total},
                        {"file_name", page.file_name},
                        {"output_path", path_to_utf8(out)}});
  }
  // Reached only when every page was drawn and saved, as cancellation and errors leave by
  // exception. A run without pages commits nothing and leaves pdf_file empty.
  if (pdf && pdf->page_count() > 0) {
    pdf->commit();
    result.pdf_file = pdf_path;
    emit(on_event, Json{{"type", "pdf_saved"}, {"file_name", pdf_name}, {"output_path", path_to_utf8(pdf_path)}});
  }
}

}  // namespace

bool is_allowed_photo_extension(const std::filesystem::path& path) {
  return imaging::is_photo_file_name(path_to_utf8(path.filename()));
}

// Splits the lower-cased name into alternating digit and non-digit runs, so "IMG_012b" becomes
// "img_", 12, "b". Numbers stay strings, so a run of digits of any length cannot overflow.
NaturalKey natural_key(std::string_view input) {
  const std::u32string s = text::to_u32(text::to_lower(input));
  NaturalKey key;
  std::size_t i = 0;
  while (i < s.size()) {
    const bool digits = is_digit(s[i]);
    std::size_t j = i;
    while (j < s.size() && is_digit(s[j]) == digits) ++j;
    NaturalKeyPart part;
    part.is_number = digits;
    if (digits) {
      // Skips leading zeros but keeps the last digit, so "000" becomes "0" and not an empty
      // string. "img007" and "img7" thus get equal keys, and the stable sorts leave such names in
      // their incoming order.
      std::size_t k = i;
      while (k + 1 < j && s[k] == U'0') ++k;
      part.digits = text::to_utf8(s.substr(k, j - k));
    } else {
      part.text = s.substr(i, j - i);
    }
    key.push_back(std::move(part));
    i = j;
  }
  // An empty name still gets one empty text part, so a key made here has at least one element.
  if (key.empty()) key.push_back(NaturalKeyPart{});
  return key;
}

// Compares part by part and lets the first difference decide; if all shared parts match, the
// shorter key comes first. It must remain a strict ordering, since std::stable_sort relies on it.
bool natural_less(const NaturalKey& a, const NaturalKey& b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const NaturalKeyPart& x = a[i];
    const NaturalKeyPart& y = b[i];
    if (x.is_number != y.is_number) return !x.is_number;  // text before numbers
    if (x.is_number) {
      // Without leading zeros, more digits means a larger number, and equal lengths compare
      // correctly as strings. So "photo9" sorts before "photo10": length 1 against 2.
      if (x.digits.size() != y.digits.size()) return x.digits.size() < y.digits.size();
      if (x.digits != y.digits) return x.digits < y.digits;
    } else if (x.text != y.text) {
      return x.text < y.text;
    }
  }
  return a.size() < b.size();
}

std::string safe_file_name_part(std::string_view input) {
  std::u32string out;
  for (char32_t c : text::to_u32(input)) {
    if (c <= 0x1F) continue;
    switch (c) {
      case U'<':
      case U'>':
      case U':':
      case U'"':
      case U'/':
      case U'\\':
      case U'|':
      case U'?':
      case U'*':
        continue;
      default:
        out.push_back(c);
    }
  }
  return text::trim(text::to_utf8(out));
}

// Accepts both separators whatever the platform: "C:/Photos/May/" gives "May". A path made only of
// separators is stripped to nothing and gives "Folder".
std::string root_label_of(std::string_view folder_path) {
  std::string s(folder_path);
  while (!s.empty() && (s.back() == '/' || s.back() == '\\')) s.pop_back();
  const auto pos = s.find_last_of("/\\");
  std::string last = pos == std::string::npos ? s : s.substr(pos + 1);
  return last.empty() ? "Folder" : last;
}

// Joins all digits of the name, not just the last run: "IMG_0012.jpg" gives 12, but "A2_0012.jpg"
// gives 20012. Digits in the extension would count as well.
std::optional<long long> extract_start_frame_from_name(std::string_view file_name) {
  std::string digits;
  for (char c : file_name) {
    if (c >= '0' && c <= '9') digits.push_back(c);
  }
  if (digits.empty()) return std::nullopt;
  long long value = 0;
  for (char c : digits) {
    // Tested before multiplying: while value is at most (max - 9) / 10, value * 10 + 9 still fits.
    // Longer numbers stick at the maximum instead of overflowing, which is undefined for signed
    // integers.
    if (value > (std::numeric_limits<long long>::max() - 9) / 10) {
      value = std::numeric_limits<long long>::max();
      break;
    }
    value = value * 10 + (c - '0');
  }
  if (value < 1) return std::nullopt;
  return value;
}

std::string page_number_text(int page) { return zero_padded(page, 2); }

// The comparisons with std::errc go through portable error conditions, so they also match the
// platform's own codes for a full disk or denied access. Without a path in the exception the text
// names just a file.
std::string writing_failure_text(const std::filesystem::filesystem_error& e) {
  std::string text = "Не удалось записать ";
  text += e.path1().empty() ? std::string("файл") : path_to_utf8(e.path1());
  if (e.code() == std::errc::no_space_on_device) return text + ": на диске нет места";
  if (e.code() == std::errc::permission_denied || e.code() == std::errc::read_only_file_system)
    return text + ": нет прав на запись";
  return text + " (" + e.code().message() + ")";
}

std::string sheets_pdf_file_name(const std::filesystem::path& photo_dir) {
  std::string safe_root = safe_file_name_part(root_label_of(path_to_utf8(photo_dir)));
  if (safe_root.empty()) safe_root = "Folder";
  return "Sheets_" + safe_root + ".pdf";
}

// start_frame is expected to be the number of the first photo. With start 12, photos 12, 13, 14
// give the start-frame record, while 12, 13, 15 give the explicit list.
std::string order_qr_payload(const std::vector<ExternalFolderImageEntry>& photos, long long start_frame,
                             int frames_per_sheet, const ControlSheetSettings& settings) {
  std::vector<long long> frames;
  bool consecutive = true;
  for (std::size_t i = 0; i < photos.size() && i < static_cast<std::size_t>(frames_per_sheet); ++i) {
    const auto frame = extract_start_frame_from_name(photos[i].file_name);
    // One photo without a usable number discards the whole list, since a partial one would shift
    // the later columns. The emptied list then selects the start-frame record below, even if
    // consecutive is already false.
    if (!frame || *frame > 65535) {
      frames.clear();
      break;
    }
    if (*frame != start_frame + static_cast<long long>(i)) consecutive = false;
    frames.push_back(*frame);
  }
  if (consecutive || frames.empty()) {
    return recognition::build_order_qr_payload(start_frame, frames_per_sheet, settings.qr_tpl_id, settings.qr_version);
  }
  return recognition::encode_payload(start_frame, frames_per_sheet, settings.qr_tpl_id, frames);
}

std::vector<ExternalFolderImageEntry> collect_photo_entries(const std::filesystem::path& photo_dir,
                                                            const std::filesystem::path& skip_dir,
                                                            std::vector<std::filesystem::path>* skipped) {
  std::vector<ExternalFolderImageEntry> out;
  // "…/Group5/" and "…/Group5" walk the same folder.
  const std::filesystem::path folder = photo_dir.has_filename() ? photo_dir : photo_dir.parent_path();
  std::error_code ec;
  std::filesystem::recursive_directory_iterator it(folder, std::filesystem::directory_options::skip_permission_denied,
                                                   ec);
  for (; !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code fec;
    // Compares the folders on disk rather than their spelling, so a relative and an absolute path
    // to the output folder still match. An error in the comparison counts as not equal.
    if (!skip_dir.empty() && it->is_directory(fec) && std::filesystem::equivalent(it->path(), skip_dir, fec)) {
      it.disable_recursion_pending();  // our own pages are no photos
      continue;
    }
    if (!it->is_regular_file(fec)) continue;
    if (!is_allowed_photo_extension(it->path())) {
      if (skipped) skipped->push_back(it->path());
      continue;
    }
    ExternalFolderImageEntry e;
    e.file_path = it->path();
    e.file_name = path_to_utf8(it->path().filename());
    const std::filesystem::path rel = it->path().lexically_relative(folder);
    e.relative_path = generic_utf8(rel);
    const std::filesystem::path rel_dir = rel.parent_path();
    // Photos directly in the folder get an empty relative_dir, which later forms the root group.
    e.relative_dir = rel_dir.empty() || rel_dir == "." ? std::string() : generic_utf8(rel_dir);
    out.push_back(std::move(e));
  }
  return out;
}

void save_sheet_jpeg(const QImage& page, const std::filesystem::path& path) {
  // The page is encoded in memory first, so an encoding failure leaves an existing file of that
  // name untouched. The inner block ends the writer and the buffer before bytes is read.
  QByteArray bytes;
  {
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(90);
    // Pages are A4 at 300 dpi; say so in the file, so print tools that honour the
    // resolution tag print them at paper size.
    QImage tagged = page;
    // 300 dots per inch divided by 0.0254 metres per inch is about 11811 dots per metre. Setting
    // it on the copy detaches it, so the caller's image keeps its own resolution.
    tagged.setDotsPerMeterX(11811);
    tagged.setDotsPerMeterY(11811);
    if (!writer.write(tagged)) throw std::runtime_error("jpeg_encode_failed: " + writer.errorString().toStdString());
  }
  write_file_atomic(path, std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

SheetsExportResult export_control_sheets_from_folder(const std::filesystem::path& photo_dir,
                                                     const std::filesystem::path& target_dir,
                                                     const ControlSheetSettings& settings,
                                                     const SheetsEventCallback& on_event, const CancelQuery& cancel,
                                                     bool write_pdf) {
  std::error_code ec;
  // Must come before create_directories: with a target inside a missing photo folder, that call
  // would create the photo folder as well.
  if (!std::filesystem::is_directory(photo_dir, ec)) {
    throw SheetsExportError("Папка с фото не найдена: " + path_to_utf8(photo_dir));
  }
  std::filesystem::create_directories(target_dir);
  std::vector<std::filesystem::path> skipped;
  std::vector<ExternalFolderImageEntry> photos = collect_photo_entries(photo_dir, target_dir, &skipped);
  if (photos.empty()) {
    throw SheetsExportError(
        "В выбранной папке не найдено изображений (.jpg/.jpeg/.png/.bmp/.tif/.tiff/.webp/.heic/.heif).");
  }
  for (const auto& file : skipped)
    emit(on_event,
         Json{{"type", "file_skipped"}, {"file_name", path_to_utf8(file.filename())}, {"path", path_to_utf8(file)}});

  // Groups by top-level subfolder; the root group ("") first, then natural order.
  std::vector<std::string> group_names;
  std::map<std::string, std::vector<ExternalFolderImageEntry>> groups;
  for (auto& p : photos) {
    // "Anna/raw/day1" belongs to group "Anna". Without a '/', find returns npos and substr keeps
    // the whole string, so "" stays the root group.
    const std::string group = p.relative_dir.substr(0, p.relative_dir.find('/'));
    auto [it, inserted] = groups.try_emplace(group);
    if (inserted) group_names.push_back(group);
    // Moves out the entry's contents, but photos keeps its length, which total_images still uses
    // further down.
    it->second.push_back(std::move(p));
  }
  std::stable_sort(group_names.begin(), group_names.end(), [](const std::string& a, const std::string& b) {
    if (a.empty() != b.empty()) return a.empty();
    return natural_less(natural_key(a), natural_key(b));
  });

  const int n = normalize_frames_per_sheet(settings.qr_frames_per_sheet);
  const std::string root_label = root_label_of(path_to_utf8(photo_dir));
  std::string safe_root = safe_file_name_part(root_label);
  if (safe_root.empty()) safe_root = "Folder";

  std::vector<PlannedPage> pages;
  // Runs on across groups, so order codes are unique within the run, whereas page numbers restart
  // in each group.
  int counter = 1;
  int total_orders = 0;
  // Groups whose names differ only in characters a file name cannot hold ("x?"
  // and "x") get a numbered prefix, so no page replaces another of this run.
  std::set<std::string> used_prefixes;
  for (const std::string& group : group_names) {
    check_cancel(cancel);
    std::vector<ExternalFolderImageEntry>& items = groups[group];
    std::vector<std::pair<NaturalKey, std::size_t>> keys;
    keys.reserve(items.size());
    // Keys are built once per photo and sorted with their index, which avoids rebuilding them in
    // every comparison. The relative path is the key, so photos in deeper subfolders stay
    // together.
    for (std::size_t i = 0; i < items.size(); ++i) keys.emplace_back(natural_key(items[i].relative_path), i);
    std::stable_sort(keys.begin(), keys.end(),
                     [](const auto& a, const auto& b) { return natural_less(a.first, b.first); });
    std::vector<ExternalFolderImageEntry> sorted;
    sorted.reserve(items.size());
    for (const auto& k : keys) sorted.push_back(items[k.second]);

    const std::string label = group.empty() ? root_label : root_label + " / " + group;
    std::string prefix = safe_root;
    if (!group.empty()) {
      const std::string safe_group = safe_file_name_part(group);
      if (!safe_group.empty()) prefix += "_" + safe_group;
    }
    // Compared in lower case because "Anna" and "anna" name the same file on a case-insensitive
    // file system.
    if (!used_prefixes.insert(text::to_lower(prefix)).second) {
      int k = 2;
      while (!used_prefixes.insert(text::to_lower(prefix + "_" + std::to_string(k))).second) ++k;
      prefix += "_" + std::to_string(k);
    }

    std::vector<OrderData> orders;
    for (std::size_t i = 0; i < sorted.size(); i += static_cast<std::size_t>(n)) {
      OrderData order;
      order.order_code = zero_padded(counter, 3);
      order.group_name = group;
      order.photos.assign(sorted.begin() + static_cast<std::ptrdiff_t>(i),
                          sorted.begin() + static_cast<std::ptrdiff_t>(std::min(sorted.size(), i + n)));
      const auto from_name = extract_start_frame_from_name(order.photos.front().file_name);
      // Without a number in the first photo's name, the start follows from the order's position:
      // the third order with 6 frames each starts at 1 + 2 * 6 = 13.
      const long long start = from_name ? *from_name : 1 + static_cast<long long>(counter - 1) * n;
      order.start_frame = static_cast<int>(std::min<long long>(start, std::numeric_limits<int>::max()));
      order.qr_payload = order_qr_payload(order.photos, start, n, settings);
      orders.push_back(std::move(order));
      ++counter;
    }
    total_orders += static_cast<int>(orders.size());
    int page_no = 1;
    // Two orders per page, and a page never mixes groups: 5 orders of one group give 3 pages, the
    // last with a single order.
    for (std::size_t i = 0; i < orders.size(); i += 2, ++page_no) {
      PlannedPage page;
      page.orders.assign(orders.begin() + static_cast<std::ptrdiff_t>(i),
                         orders.begin() + static_cast<std::ptrdiff_t>(std::min(orders.size(), i + 2)));
      page.label = label;
      page.file_name = "Sheets_" + prefix + "_Page" + page_number_text(page_no) + ".jpg";
      pages.push_back(std::move(page));
    }
  }

  SheetsExportResult result;
  result.skipped_files = std::move(skipped);
  result.total_images = static_cast<int>(photos.size());
  result.total_orders = total_orders;
  result.total_sheets = static_cast<int>(pages.size());
  emit(on_event, Json{{"type", "start"},
                      {"total_sheets", result.total_sheets},
                      {"total_orders", total_orders},
                      {"total_images", result.total_images}});
  SheetOverrides overrides;
  // Captures result and on_event by reference, which holds because the drawing happens inside
  // write_pages, before this function returns. An unreadable photo is recorded and the run goes
  // on.
  overrides.on_unreadable_photo = [&](const ExternalFolderImageEntry& photo) {
    result.unreadable_photos.push_back(photo.file_path);
    emit(on_event,
         Json{{"type", "photo_unreadable"}, {"file_name", photo.file_name}, {"path", path_to_utf8(photo.file_path)}});
  };
  write_pages(
      pages, target_dir, on_event, cancel, result, write_pdf ? sheets_pdf_file_name(photo_dir) : "",
      [&](const PlannedPage& page) { return generate_landscape_sheet(page.orders, page.label, settings, overrides); });
  return result;
}

SheetsExportResult export_control_sheets_from_folder(const std::filesystem::path& photo_dir,
                                                     const std::filesystem::path& target_dir,
                                                     const std::string& profile_id, const SheetsEventCallback& on_event,
                                                     const CancelQuery& cancel, bool write_pdf) {
  return export_control_sheets_from_folder(photo_dir, target_dir, control_sheet_profile_defaults(profile_id), on_event,
                                           cancel, write_pdf);
}

// Uses the settings as given; request.profile_id matters only to the overload that loads them from
// the profile.
SheetsExportResult export_tables_only_control_sheets(const std::filesystem::path& target_dir,
                                                     const TablesOnlyRequest& request,
                                                     const ControlSheetSettings& settings) {
  std::filesystem::create_directories(target_dir);
  const int n = normalize_frames_per_sheet(request.frames_per_table);
  const std::vector<OrderData> tables =
      build_tables_only_orders(request.children_count, request.total_frames, n, settings);
  if (tables.empty()) throw SheetsExportError("Не удалось подготовить таблицы для генерации.");
  // Resolved once and used both for the page capacity and, through the overrides, for the drawing.
  // Different rows in the two places could put more tables on a page than fit.
  const std::vector<MatrixRow> rows = matrix_rows_or_builtin(settings.matrix_rows);
  const std::size_t capacity = static_cast<std::size_t>(tables_only_capacity_per_page(static_cast<int>(rows.size())));
  std::vector<PlannedPage> pages;
  // Advances by capacity, which must be at least 1 for the loop to end. With a capacity of 4, 10
  // tables fill pages of 4, 4 and 2.
  for (std::size_t i = 0; i < tables.size(); i += capacity) {
    PlannedPage page;
    page.orders.assign(tables.begin() + static_cast<std::ptrdiff_t>(i),
                       tables.begin() + static_cast<std::ptrdiff_t>(std::min(tables.size(), i + capacity)));
    page.label = TABLES_SHEET_LABEL;
    page.file_name = "SortingTables_Page" + page_number_text(static_cast<int>(pages.size()) + 1) + ".jpg";
    pages.push_back(std::move(page));
  }
  SheetsExportResult result;
  result.total_orders = static_cast<int>(tables.size());
  result.total_sheets = static_cast<int>(pages.size());
  emit(request.on_event, Json{{"type", "start"},
                              {"total_sheets", result.total_sheets},
                              {"total_orders", result.total_orders},
                              {"total_images", 0}});
  SheetOverrides overrides;
  overrides.matrix_rows = rows;
  overrides.frames_per_order = n;
  write_pages(pages, target_dir, request.on_event, request.cancel, result,
              request.write_pdf ? TABLES_PDF_FILE_NAME : "", [&](const PlannedPage& page) {
                return generate_tables_only_sheet(page.orders, page.label, settings, overrides);
              });
  return result;
}

SheetsExportResult export_tables_only_control_sheets(const std::filesystem::path& target_dir,
                                                     const TablesOnlyRequest& request) {
  return export_tables_only_control_sheets(target_dir, request, control_sheet_profile_defaults(request.profile_id));
}

// Input is normalised here, so later code needs no checks: any basis other than "total_frames"
// counts as "children", negative counts become 0, and a blank profile id becomes "default".
BlanksGenerator::BlanksGenerator(std::filesystem::path source_dir, std::filesystem::path target_dir,
                                 std::string profile_id, bool tables_only_mode, std::string tables_only_basis,
                                 int children_count, int total_frames, int frames_per_table)
    : source_dir_(std::move(source_dir)),
      target_dir_(std::move(target_dir)),
      profile_id_(text::trim(profile_id)),
      tables_only_mode_(tables_only_mode),
      tables_only_basis_(text::trim(tables_only_basis) == "total_frames" ? "total_frames" : "children"),
      children_count_(std::max(0, children_count)),
      total_frames_(std::max(0, total_frames)),
      frames_per_table_(normalize_frames_per_sheet(frames_per_table)) {
  if (profile_id_.empty()) profile_id_ = "default";
}

// Replaces all five callbacks at once; an empty one is simply not called. They are plain members
// without a lock, so set them before generate() starts on another thread.
void BlanksGenerator::set_callbacks(StartCallback on_start, SheetSavedCallback on_sheet_saved,
                                    ProgressCallback on_progress, FinishCallback on_finish, ErrorCallback on_error) {
  on_start_ = std::move(on_start);
  on_sheet_saved_ = std::move(on_sheet_saved);
  on_progress_ = std::move(on_progress);
  on_finish_ = std::move(on_finish);
  on_error_ = std::move(on_error);
}

void BlanksGenerator::set_settings_override(ControlSheetSettings settings) { settings_override_ = std::move(settings); }

// Runs on the thread that called generate(), and so do the callbacks it invokes. Only start and
// sheet_saved are translated; other event types are ignored. The totals are remembered because a
// cancelled run has no result to read them from.
void BlanksGenerator::handle_event(const Json& event) {
  const std::string type = event.value("type", "");
  if (type == "start") {
    last_sheets_ = event.value("total_sheets", 0);
    last_orders_ = event.value("total_orders", 0);
    last_images_ = event.value("total_images", 0);
    if (on_start_) on_start_(last_sheets_, last_orders_, last_images_);
  } else if (type == "sheet_saved") {
    const int index = event.value("sheet_index", 0);
    const int total = event.value("total_sheets", last_sheets_);
    if (on_sheet_saved_) on_sheet_saved_(event.value("file_name", ""), index, total);
    if (on_progress_) on_progress_(index, total);
  }
}

Json BlanksGenerator::generate() {
  // Clears the request of an earlier run so the object can be used again; only a cancel() made
  // after this point affects the run.
  cancelled_.store(false);
  const SheetsEventCallback on_event = [this](const Json& e) { handle_event(e); };
  const CancelQuery cancel = [this] { return cancelled_.load(); };
  try {
    const ControlSheetSettings settings =
        settings_override_ ? *settings_override_ : control_sheet_profile_defaults(profile_id_);
    SheetsExportResult result;
    if (tables_only_mode_) {
      TablesOnlyRequest request;
      const bool by_children = tables_only_basis_ == "children";
      // The unused basis is passed as 0, so only the chosen one reaches build_tables_only_orders.
      request.children_count = by_children ? children_count_ : 0;
      request.total_frames = by_children ? 0 : total_frames_;
      request.frames_per_table = frames_per_table_;
      request.profile_id = profile_id_;
      request.on_event = on_event;
      request.cancel = cancel;
      request.write_pdf = write_pdf_;
      result = export_tables_only_control_sheets(target_dir_, request, settings);
    } else {
      result = export_control_sheets_from_folder(source_dir_, target_dir_, settings, on_event, cancel, write_pdf_);
    }
    Json map = {{"sheets", result.total_sheets}, {"orders", result.total_orders}, {"images", result.total_images}};
    if (!result.pdf_file.empty()) map["pdf"] = path_to_utf8(result.pdf_file);
    // A cancel that comes too late for any check still silences on_finish, though the complete map
    // is returned.
    if (!cancelled_.load() && on_finish_) on_finish_(map);
    return map;
  } catch (const SheetsExportCancelled&) {
    // This handler and the next must stand before the std::exception one, which would otherwise
    // catch both types. Cancellation is a normal outcome here: neither on_error nor on_finish is
    // called.
    return Json{{"sheets", 0}, {"orders", last_orders_}, {"images", last_images_}};
  } catch (const std::filesystem::filesystem_error& e) {
    // The window shows this as it is: say what could not be written, in words.
    const std::string message = writing_failure_text(e);
    if (on_error_) on_error_(message);
    // Thrown from within a handler, so the handler below does not see it and on_error is called
    // just once.
    throw SheetsExportError(message);
  } catch (const std::exception& e) {
    if (on_error_) on_error_(e.what());
    // Rethrows the original object, so the caller can still tell a SheetsExportError from other
    // types.
    throw;
  }
}

}  // namespace pixmerel::sheets
