// scan: reads scanned control sheets and prints one JSON object per order (two for
// an uncut A4 page); every page of a PDF or TIFF is a sheet of its own.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <ostream>
#include <sstream>
#include <thread>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#ifdef _WIN32
#include <windows.h>
#endif

#include "cli/command_registry.h"
#include "common/json.h"
#include "common/json_file.h"
#include "common/json_values.h"
#include "common/text_rules.h"
#include "infrastructure/config/profile_loader.h"
#include "infrastructure/imaging/page_file.h"
#include "worker/recognition/grid_geometry.h"
#include "worker/recognition/mark_reading.h"
#include "worker/recognition/page_location.h"
#include "worker/recognition/page_scan.h"
#include "worker/recognition/recognise.h"
#include "worker/records/recognition_template.h"

namespace pixmerel::cli {
namespace {

namespace fs = std::filesystem;

// Prints one JSON line for each order read from the given pages. run_scan first settles the
// options, above all whether the template comes from a profile or a file and how many frame
// columns it has, then lists the pages of the files as items. Worker threads draw item numbers
// from an atomic counter, load, turn and recognise the page, and fill the result slot of the same
// number with page_json or failure_json. After the join the slots are printed in input order, and
// one failed slot is enough for exit status 1.
constexpr const char* kUsage =
    "usage: pixmerel-cli scan IMAGE... [--profile ID | --template PATH]\n"
    "                         [--roi x,y,w,h | --points x1,y1,x2,y2,x3,y3,x4,y4]\n"
    "                         [--rotate 90|180|270] [--start-frame N] [--columns N]\n"
    "                         [--jobs N] [--debug-dir DIR]\n"
    "Reads each page with the recognition template of the profile (the active one by\n"
    "default), in step with its products and frames per sheet, or of the given file as\n"
    "it stands, and prints one JSON object per order, in input order: an uncut A4\n"
    "page gives two, left then right (\"half\" 0 and 1; null for one order). Every\n"
    "page of a PDF or TIFF is read (\"page\", from 0; null where the file itself could\n"
    "not be opened). An unread\n"
    "page has \"recognized\" false and a \"reason\"; \"start_frame_doubtful\" marks a\n"
    "page whose start frame no QR code or printed number confirmed, or whose QR code\n"
    "and printed numbers name different frames. --columns sets the frame columns of\n"
    "either template.\n"
    "--roi and --points give the table in source pixels; --jobs reads pages in parallel\n"
    "(default and limit: the cores, and no more than the free memory holds);\n"
    "--debug-dir writes the normalised table with grid and marks.\n"
    "Exit status: 0 all pages read, 1 a page could not be read or failed, 2 bad arguments.";

// Reads exactly count numbers separated by commas, with blanks around them allowed: "10, 20,30,40"
// passes for 4. A wrong count or one bad part rejects the whole text.
std::optional<std::vector<double>> parse_numbers(const std::string& text, size_t count) {
  std::vector<double> out;
  std::stringstream ss(text);
  std::string part;
  while (std::getline(ss, part, ',')) {
    const std::string t = text::trim(part);
    try {
      size_t used = 0;
      const double v = std::stod(t, &used);
      // stod stops at the first character it cannot use and does not complain: of "10x" it reads
      // two characters out of three. Comparing the lengths rejects such a part.
      if (used != t.size()) return std::nullopt;
      out.push_back(v);
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  if (out.size() != count) return std::nullopt;
  return out;
}

std::optional<long long> parse_int(const std::string& text) { return text::parse_decimal_integer(text); }

// Memory one page in flight may take: the photo and its working copies.
constexpr unsigned long long kBytesPerPage = 512ull << 20;

// Pages read at once: no more than the cores, nor than the free memory holds.
int max_parallel_pages() {
  // Stays 0 when the system gives no figure, which is taken as unknown further down and not as no
  // memory.
  unsigned long long available = 0;
#ifdef _WIN32
  MEMORYSTATUSEX status{};
  // Windows requires the size to be filled in before the call; without it the call fails.
  status.dwLength = sizeof status;
  if (GlobalMemoryStatusEx(&status)) available = status.ullAvailPhys;
#else
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  unsigned long long kib = 0;
  std::string unit;
  // Reads the file as triples of name, number and unit, and ends at the first entry that does not
  // fit this form. The figures are in units of 1024 bytes.
  while (meminfo >> key >> kib >> unit) {
    if (key == "MemAvailable:") {
      available = kib * 1024ull;
      break;
    }
  }
#endif
  // hardware_concurrency may return 0 when the number is not known, so at least one core is
  // assumed.
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  if (available == 0) return cores;  // unknown: the cores alone
  // With 4 GiB free, 4096 / 512 gives 8 pages: 16 cores are held to 8, while 4 cores stay at 4.
  // Less than 512 MiB gives 0, which is raised to 1. The cap of 4096 keeps the quotient within int
  // before the cast.
  return std::clamp(static_cast<int>(std::min<unsigned long long>(available / kBytesPerPage, 4096)), 1, cores);
}

// An unknown frame becomes null and is not left out, so the position in the array still tells the
// column: 3, none, 5 gives [3, null, 5].
Json frames_json(const std::vector<std::optional<int>>& frames) {
  Json a = Json::array();
  for (const auto& f : frames) a.push_back(f ? Json(*f) : Json(nullptr));
  return a;
}

Json page_json(const std::string& file, int page, const PageResult& r) {
  Json j = Json::object();
  j["file"] = file;
  j["page"] = page;
  j["recognized"] = r.recognized;
  // A negative half means that the page was not split and is written as null; 0 and 1 stay
  // numbers.
  j["half"] = r.half < 0 ? Json(nullptr) : Json(r.half);
  j["reason"] = r.reason.empty() ? Json(nullptr) : Json(r.reason);
  j["rotation"] = r.rotation;
  j["start_frame"] = r.start_frame;
  j["start_frame_doubtful"] = r.start_frame_doubtful;
  j["start_frame_source"] = r.start_frame_source;
  j["col_frames"] = frames_json(r.col_frames);
  j["frame_numbers"] = {{"columns", frames_json(r.ocr_columns)},
                        {"valid_count", r.ocr_valid_count},
                        {"is_consistent", r.ocr_is_consistent}};
  j["sheet"] = {
      {"method", r.sheet_dewarp_method}, {"confidence", r.sheet_dewarp_confidence}, {"used", r.sheet_dewarp_used}};
  j["table"] = {
      {"method", r.table_dewarp_method}, {"confidence", r.table_dewarp_confidence}, {"used", r.table_dewarp_used}};
  j["roi"] = r.roi ? Json::array({r.roi->x, r.roi->y, r.roi->w, r.roi->h}) : Json(nullptr);
  j["has_uncertain"] = r.has_uncertain;
  Json marks = Json::array();
  for (const auto& m : r.marks) {
    Json d = Json::array();
    // Rounded to four decimals to keep the line short: 0.123456 becomes 0.1235.
    for (const double v : m->densities) d.push_back(std::round(v * 10000.0) / 10000.0);
    marks.push_back({{"row", m->row},
                     {"col", m->col},
                     {"product_key", m->product_key},
                     {"frame_number", m->frame_number ? Json(*m->frame_number) : Json(nullptr)},
                     {"copies", m->copies},
                     {"confidence", m->confidence},
                     {"reason", m->reason_if_uncertain ? Json(*m->reason_if_uncertain) : Json(nullptr)},
                     {"densities", d}});
  }
  j["marks"] = marks;
  return j;
}

// A file or page that could not be scanned at all: `error` says what went wrong.
// `page` is -1 for a file that could not be opened.
Json failure_json(const std::string& file, int page, const std::string& reason, const std::string& error) {
  Json j = Json::object();
  j["file"] = file;
  j["page"] = page < 0 ? Json(nullptr) : Json(page);
  // An unrecognised order from page_json has this false as well. The "error" key tells the two
  // forms apart, and this form carries no marks or frames, so a reader of the output must not
  // expect them here.
  j["recognized"] = false;
  j["half"] = nullptr;
  j["reason"] = reason;
  j["error"] = error;
  return j;
}

// The normalised table with the grid edges in blue and every copy box outlined:
// green for the box read as the count, orange where the cell is in doubt.
void write_debug_image(const fs::path& dir, const std::string& stem, const PageResult& r) {
  if (!r.normalized_image) return;
  // Copying a cv::Mat shares its pixels. The clone keeps the lines drawn below out of the image
  // held by the result.
  cv::Mat img = r.normalized_image->clone();
  // A grey image has one channel and could not show the colours, which are given in the order
  // blue, green, red.
  if (img.channels() == 1) cv::cvtColor(img, img, cv::COLOR_GRAY2BGR);
  const Json& grid = r.recognition_grid;
  Json boxes = Json::array();
  for (const auto& b : r.recognition_mark_boxes) boxes.push_back(b);
  // A grid without rows or columns reads as 0, so the loops do nothing and the picture is written
  // without lines.
  const int rows = static_cast<int>(pixmerel::jv::read_int(grid, "rows", 0));
  const int cols = static_cast<int>(pixmerel::jv::read_int(grid, "cols", 0));
  for (int row = 0; row < rows; ++row) {
    for (int col = 0; col < cols; ++col) {
      const cv::Rect2d cell = recognition::cell_rect(grid, row, col);
      cv::rectangle(img, cv::Rect(cell), cv::Scalar(200, 120, 0), 1);
      const auto rects = recognition::mark_rects(grid, boxes, cell);
      // Points into r.marks and stays null when the cell has no mark; its boxes then keep the grey
      // outline.
      const OrderMarkPtr* mark = nullptr;
      for (const auto& m : r.marks)
        if (m->row == row && m->col == col) mark = &m;
      for (size_t k = 0; k < rects.size(); ++k) {
        cv::Scalar colour(160, 160, 160);
        int thick = 1;
        // Box k stands for k + 1 copies: when a cell was read as 3 copies, the box with k = 2 is
        // outlined.
        if (mark && (*mark)->copies == static_cast<int>(k) + 1) {
          colour = cv::Scalar(0, 180, 0);
          thick = 2;
        }
        // Tested after the count, so doubt overrides green. It colours all boxes of the cell, and
        // the one read as the count is still known by its thicker line.
        if (mark && (*mark)->reason_if_uncertain) colour = cv::Scalar(0, 140, 255);
        cv::rectangle(img, rects[k], colour, thick);
      }
    }
  }
  std::error_code ec;
  fs::create_directories(dir, ec);
  cv::imwrite(path_to_utf8(dir / (stem + "_normalized.jpg")), img, {cv::IMWRITE_JPEG_QUALITY, 90});
}

// Why a table region given on the command line cannot be read on this page:
// a rectangle wholly outside it, or corners that are not numbers or enclose nothing.
std::string manual_region_problem(cv::Size image, const std::optional<RoiRect>& roi,
                                  const std::optional<std::vector<cv::Point2d>>& points) {
  if (roi) {
    // The intersection with the page. On a page 1000 wide, a region starting at x = 1200 leaves
    // nothing and is refused, while one that reaches over the edge passes with the part inside.
    const cv::Rect inside = cv::Rect(roi->x, roi->y, roi->w, roi->h) & cv::Rect(0, 0, image.width, image.height);
    if (roi->w > 0 && roi->h > 0 && inside.area() == 0) return "roi_outside_image";
  }
  if (points) {
    // The number parser accepts words such as "nan" and "inf", so corners of that kind get this
    // far and are stopped here, before they reach the geometry.
    for (const cv::Point2d& q : *points)
      if (!std::isfinite(q.x) || !std::isfinite(q.y)) return "points_invalid";
    std::vector<cv::Point2f> quad;
    for (const cv::Point2d& q : *points) quad.emplace_back(static_cast<float>(q.x), static_cast<float>(q.y));
    // The area is taken from the hull, so the order in which the corners were given does not
    // matter; the signed parts of a crossed outline could cancel out. Four points on one line
    // enclose less than one pixel and are refused.
    std::vector<cv::Point2f> hull;
    cv::convexHull(quad, hull);
    if (cv::contourArea(hull) < 1.0) return "points_invalid";
    const cv::Rect2f box = cv::boundingRect(quad);
    // As with the rectangle, the corners may lie partly outside the page, but their bounding box
    // has to overlap it.
    if ((box & cv::Rect2f(0, 0, static_cast<float>(image.width), static_cast<float>(image.height))).area() <= 0)
      return "points_invalid";
  }
  return {};
}

int run_scan(CommandContext& ctx) {
  const ParsedArgs a = parse_args(ctx.args,
                                  {"--profile", "--template", "--roi", "--points", "--rotate", "--start-frame",
                                   "--columns", "--jobs", "--debug-dir"},
                                  {});
  // Returns the exit status, so that a failed check can print and leave in a single statement.
  auto usage_error = [&](const std::string& msg) {
    ctx.err << "pixmerel-cli scan: " << msg << "\n" << kUsage << "\n";
    return 2;
  };
  if (!a.error.empty()) return usage_error(a.error);
  if (a.positional.empty()) return usage_error("no image given");
  if (a.has_option("--profile") && a.has_option("--template"))
    return usage_error("--profile and --template exclude each other");
  if (a.has_option("--roi") && a.has_option("--points")) return usage_error("--roi and --points exclude each other");

  // Parsed ahead of the template because it is needed in two places: a profile takes it before its
  // template is loaded, a template file after.
  std::optional<int> columns_option;
  if (a.has_option("--columns")) {
    const auto v = parse_int(a.option("--columns"));
    if (!v || *v < 1 || *v > 64) return usage_error("--columns needs a number from 1 to 64");
    columns_option = static_cast<int>(*v);
  }

  fs::path tmpl_path;
  std::optional<AppSettings> profile_settings;  // the profile's products and columns, as sorting uses them
  if (a.has_option("--template")) {
    tmpl_path = path_from_utf8(a.option("--template"));
  } else {
    const std::string id = a.has_option("--profile") ? a.option("--profile") : profiles::get_active_profile_id();
    if (id == DEFAULT_PROFILE_ID) {
      // The shipped default profile is put in place on first use, as the program does.
      try {
        profiles::ensure_profile_exists(id);
      } catch (const std::exception&) {
        // Reported below as a missing profile.
      }
    }
    // An id that cleaning would change is refused, not quietly replaced by the cleaned one, which
    // could name a different profile.
    if (profiles::sanitize_profile_id(id) != id || !fs::is_directory(profiles::profile_dir(id))) {
      ctx.err << "pixmerel-cli scan: no profile \"" << id << "\"\n";
      return 2;
    }
    tmpl_path = profiles::profile_dir(id) / "order_sheet_template.json";
    try {
      profile_settings = profiles::load_profile_backed_app_settings(id);
    } catch (const std::exception& e) {
      ctx.err << "pixmerel-cli scan: profile \"" << id << "\" could not be read: " << e.what() << "\n";
      return 1;
    }
    // Has to happen before load_template, which receives these settings together with the path.
    if (columns_option) profile_settings->columns_per_page = *columns_option;
  }
  if (!fs::is_regular_file(tmpl_path)) {
    ctx.err << "pixmerel-cli scan: template not found: " << path_to_utf8(tmpl_path) << "\n";
    return 2;
  }
  Json tmpl = records::load_template(path_to_utf8(fs::absolute(tmpl_path)), profile_settings);
  if (tmpl.empty()) {
    // The loader gives just an empty object on failure; the file is read a second time to learn
    // the reason for the message.
    const JsonReadResult why = read_json_file_checked(tmpl_path);
    ctx.err << "pixmerel-cli scan: template could not be read: " << path_to_utf8(tmpl_path)
            << (why.error.empty() ? "" : " (" + why.error + ")") << "\n";
    return 1;
  }
  // A template file has no profile settings to carry the number, so it is put into the loaded
  // template itself.
  if (!profile_settings && columns_option && !tmpl.empty()) records::sync_template_columns(tmpl, *columns_option);
  const Json scan = tmpl.contains("scan") && tmpl["scan"].is_object() ? tmpl["scan"] : Json::object();

  std::optional<RoiRect> roi;
  if (a.has_option("--roi")) {
    const auto v = parse_numbers(a.option("--roi"), 4);
    if (!v) return usage_error("--roi needs x,y,w,h");
    // Fractions are cut off, not rounded: 10.9 becomes 10.
    roi = RoiRect{static_cast<int>((*v)[0]), static_cast<int>((*v)[1]), static_cast<int>((*v)[2]),
                  static_cast<int>((*v)[3])};
  }
  std::optional<std::vector<cv::Point2d>> points;
  if (a.has_option("--points")) {
    const auto v = parse_numbers(a.option("--points"), 8);
    if (!v) return usage_error("--points needs x1,y1,...,x4,y4");
    points.emplace();
    // Takes the eight numbers in pairs, so i = 0, 2, 4, 6 gives the four corners.
    for (size_t i = 0; i < 8; i += 2) points->emplace_back((*v)[i], (*v)[i + 1]);
  }
  int rotate = 0;
  if (a.has_option("--rotate")) {
    const auto v = parse_int(a.option("--rotate"));
    // 0 is not accepted as a value; it is kept as the sign that the option was not given, on which
    // keep_orientation below depends.
    if (!v || (*v != 90 && *v != 180 && *v != 270)) return usage_error("--rotate takes 90, 180 or 270");
    rotate = static_cast<int>(*v);
  }
  int start_frame = 1;
  if (a.has_option("--start-frame")) {
    const auto v = parse_int(a.option("--start-frame"));
    // 0 is allowed as a start. The upper limit lies below the largest 32-bit int, so the cast
    // cannot overflow.
    if (!v || *v < 0 || *v > 1000000000) return usage_error("--start-frame needs a whole number");
    start_frame = static_cast<int>(*v);
  }
  // Read after --columns has been worked into the template, so one value serves both ways of
  // loading. A missing entry counts as 6, and the result is at least 1.
  const int columns = static_cast<int>(std::max(1LL, pixmerel::jv::read_int(tmpl, "columns_per_page", 6)));
  int jobs = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  if (a.has_option("--jobs")) {
    const auto v = parse_int(a.option("--jobs"));
    if (!v || *v < 1 || *v > 256) return usage_error("--jobs needs a number from 1 to 256");
    jobs = static_cast<int>(*v);
  }
  const std::optional<fs::path> debug_dir =
      a.has_option("--debug-dir") ? std::optional<fs::path>(path_from_utf8(a.option("--debug-dir"))) : std::nullopt;

  const std::vector<std::string>& files = a.positional;
  recognition::PageRequest request;
  request.tmpl = std::make_shared<const Json>(tmpl);
  request.roi = roi;
  request.points = points;
  request.start_frame = start_frame;
  request.columns = columns;
  request.keep_orientation = rotate != 0;  // the operator's turn wins over the one the page shows
  const double max_megapixels = recognition::max_image_megapixels(scan);
  // Every page of every file is one item of work; a file is opened here only to
  // count its pages, each worker opens its own copy to decode them.
  struct Item {
    std::size_t file = 0;
    int page = -1;  // -1: the file could not be opened
    std::string error;
  };
  std::vector<Item> items;
  std::vector<int> page_counts(files.size(), 0);
  for (std::size_t f = 0; f < files.size(); ++f) {
    const imaging::PageFile opened = imaging::PageFile::open(path_from_utf8(files[f]), max_megapixels);
    page_counts[f] = opened.page_count();
    if (!opened.ok()) {
      // The failed file gets an item of its own, so its error line appears at its place among the
      // other files.
      items.push_back({f, -1, opened.error()});
      continue;
    }
    for (int p = 0; p < opened.page_count(); ++p) items.push_back({f, p, {}});
  }
  // One slot per page, written only by the thread that read it (no shared bits).
  struct PageReading {
    std::vector<Json> orders;
    bool failed = false;
  };
  // Sized before the threads start and not changed while they run, so the references the workers
  // hold into it stay valid.
  std::vector<PageReading> results(items.size());
  std::atomic<size_t> next{0};
  // The smallest of three limits: 8 jobs for 3 pages on a machine that can hold 4 start 3. With no
  // items at all the number stays at 1.
  jobs = std::min<int>({jobs, static_cast<int>(std::max<std::size_t>(1, items.size())), max_parallel_pages()});
  // Pages run in parallel; OpenCV's own threads would only compete with them.
  const int cv_threads = cv::getNumThreads();
  if (jobs > 1) cv::setNumThreads(1);
#if defined(__GLIBC__)
  // Every page allocates and frees images of tens of megabytes. By default glibc
  // hands such blocks back to the system at once and the next page faults them
  // in again, zeroed: in a batch that kernel work is a good part of the time.
  // This process lives for one batch, so freed memory is kept for reuse.
  if (items.size() > 1) {
    // Blocks below 32 MiB then come from the heap and not from a mapping of their own, and the
    // heap gives memory back only when more than 512 MiB lie free at its top. Both are set before
    // the workers start allocating.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 512 << 20);
  }
#endif
  auto worker = [&]() {
    // Each worker remembers the file it opened last, so neighbouring pages of one PDF do not open
    // it again. The opened file belongs to this thread and is not shared.
    std::optional<std::size_t> open_index;
    imaging::PageFile open_file;
    // The atomic increment hands out each index once, so no two threads read the same page or
    // write the same slot. A worker ends when its number lies past the last item.
    for (size_t i = next++; i < items.size(); i = next++) {
      const Item& item = items[i];
      const std::string& file = files[item.file];
      PageReading& out = results[i];
      if (item.page < 0) {
        out = {{failure_json(file, -1, item.error, item.error)}, true};
        continue;
      }
      try {
        if (open_index != item.file) {
          open_file = imaging::PageFile::open(path_from_utf8(file), max_megapixels);
          // Set after the opening: if that throws, the number and the open file still belong
          // together for the next page.
          open_index = item.file;
        }
        imaging::PageImageResult loaded = open_file.load_page(item.page);
        std::optional<cv::Mat>& image = loaded.image;
        if (!image) {
          // An image missing without a code still gets a reason, so neither field of the JSON
          // object is empty.
          const std::string reason = loaded.error.empty() ? "image_unreadable" : loaded.error;
          out = {{failure_json(file, item.page, reason, reason)}, true};
          continue;
        }
        // The turn comes before the region is checked and used, so --roi and --points are measured
        // on the turned page. Without a turn the page shares the loaded pixels and nothing is
        // copied.
        cv::Mat page = rotate ? recognition::rotate_image(*image, rotate) : *image;
        const std::string region_problem = manual_region_problem(page.size(), roi, points);
        if (!region_problem.empty()) {
          out = {{failure_json(file, item.page, region_problem, region_problem)}, true};
          continue;
        }
        // A copy for each page, because its index is set next and the workers share the original.
        // The template is held by a shared pointer and is not duplicated.
        recognition::PageRequest own = request;
        own.page_index = static_cast<int>(i);
        const recognition::Recognition read = recognition::recognise(page, own);
        // A status other than done means that recognition itself failed. A page it finished but
        // could not recognise takes the path below and is printed with its reason.
        if (read.status != recognition::RecognitionStatus::done) {
          out = {{failure_json(file, item.page, "scan_failed", read.error)}, true};
          continue;
        }
        for (const PageResult& r : read.orders) {
          out.orders.push_back(page_json(file, item.page, r));
          if (!r.recognized) out.failed = true;  // the page could not be read
          if (debug_dir) {
            // Page 2 of "a.pdf", left half, as item 4 gives "a_p2_4_left_normalized.jpg". The item
            // number keeps files with the same name from different folders apart.
            const std::string half = r.half < 0 ? "" : (r.half == 0 ? "_left" : "_right");
            const std::string page_part =
                page_counts[item.file] > 1 ? "_p" + std::to_string(item.page + 1) : std::string();
            write_debug_image(
                *debug_dir, path_to_utf8(path_from_utf8(file).stem()) + page_part + "_" + std::to_string(i) + half, r);
          }
        }
      } catch (const std::exception& ex) {
        // Caught inside the loop, since an exception that leaves a thread ends the process. The
        // slot is replaced as a whole, so orders already added for this page give way to the one
        // failure line.
        out = {{failure_json(file, item.page, "scan_failed", ex.what())}, true};
      }
    }
  };
  std::vector<std::thread> threads;
  // Starts at 1 because the calling thread works too: 4 jobs start 3 threads, and 1 job starts
  // none.
  for (int t = 1; t < jobs; ++t) threads.emplace_back(worker);
  worker();
  // The workers use local variables of this function by reference, so they must have ended before
  // the results are read and before it returns.
  for (auto& t : threads) t.join();
  cv::setNumThreads(cv_threads);
  // Printed after the last page is done, so the lines follow the input order whichever thread
  // finished first.
  for (const PageReading& r : results)
    for (const auto& j : r.orders) ctx.out << dump_json(j, -1) << "\n";
  return std::any_of(results.begin(), results.end(), [](const PageReading& r) { return r.failed; }) ? 1 : 0;
}

const CommandRegistration scan_cmd({"scan", "read scanned control sheets and print the marks as JSON lines", kUsage,
                                    run_scan});

}  // namespace
}  // namespace pixmerel::cli
