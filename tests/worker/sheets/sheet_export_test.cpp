/*
 * Runs whole exports on small photo folders built in a temporary directory, then compares what
 * comes back three ways: the returned result, the JSON events or generator callbacks, and the
 * files on disk. Saved pages are loaded again and their QR codes decoded, so a number counts as
 * right once it can be read from the finished image. Early tests call the export functions
 * directly; later ones go through BlanksGenerator, which adds callbacks, cancelling and error
 * texts. Expected totals come from grouping: photos fill orders, two orders fill a page, and a new
 * group starts a new page.
 */
#include "worker/sheets/sheet_export.h"

#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>
#include <opencv2/imgcodecs.hpp>
#include <sstream>

#include "common/json_file.h"
#include "support/orders_fixtures.h"
#include "support/sheet_fixtures.h"
#include "support/temp_dir.h"
#include "worker/recognition/order_qr.h"

namespace pixmerel::sheets {
namespace {

namespace fs = std::filesystem;

// Writes a 30 x 40 px portrait of one flat colour, creating parent folders as needed. The bytes
// are JPEG whatever extension the path has, so the .png and .webp names used below test how files
// are picked by name, not the decoding of those formats.
void write_photo(const fs::path& path) {
  fs::create_directories(path.parent_path());
  cv::Mat img(40, 30, CV_8UC3, cv::Scalar(90, 120, 150));
  std::vector<uchar> bytes;
  cv::imencode(".jpg", img, bytes);
  testing::write_text(path, std::string(bytes.begin(), bytes.end()));
}

// Keeps the order of the run, so comparing the result with a list also checks the order in which
// pages were made.
std::vector<std::string> names_of(const SheetsExportResult& r) {
  std::vector<std::string> out;
  for (const auto& f : r.files) out.push_back(path_to_utf8(f.filename()));
  return out;
}

// Start frames printed in the QR codes of a saved page (left half, right half).
std::vector<int> printed_start_frames(const fs::path& page_file) {
  // The crops below need a page at least 2480 px wide: each half is 1240 px, and the code is
  // looked for in its top 300 px. A half with no readable code adds nothing, so a page with one
  // order gives a list of one number, not a zero in second place.
  const cv::Mat page = cv::imread(path_to_utf8(page_file));
  std::vector<int> out;
  for (int half = 0; half < 2; ++half) {
    if (auto text = recognition::read_qr_from_image(page(cv::Rect(half * 1240, 0, 1240, 300)))) {
      out.push_back(recognition::decode_payload(*text)->start_frame);
    }
  }
  return out;
}

TEST(SheetExportNames, natural_order_and_safe_names) {
  std::vector<std::string> names = {"10", "a", "9", "B", "img2", "img10", "img02b", ""};
  // The stable sort keeps names that compare equal in their input order.
  std::stable_sort(names.begin(), names.end(),
                   [](const auto& a, const auto& b) { return natural_less(natural_key(a), natural_key(b)); });
  // Letters sort before digits with case ignored, and a run of digits compares by value: 9 comes
  // before 10, and img2 before img02b because 2 equals 02 and the longer name then follows.
  EXPECT_EQ(names, (std::vector<std::string>{"", "a", "B", "img2", "img02b", "img10", "9", "10"}));
  // With leading zeros and case ignored the two keys are equal, so neither may be less than the
  // other; a sort needs this to hold both ways.
  EXPECT_FALSE(natural_less(natural_key("x007"), natural_key("X7")));
  EXPECT_FALSE(natural_less(natural_key("X7"), natural_key("x007")));
  // Characters that file names can't hold, the control character and the outer spaces are dropped,
  // not replaced. Different inputs can therefore give the same text, which the look-alike groups
  // test further down relies on.
  EXPECT_EQ(safe_file_name_part(" a<b>:c\"d/e\\f|g?h*i\x01 "), "abcdefghi");
  EXPECT_EQ(root_label_of("/photos/Group5/"), "Group5");
  EXPECT_EQ(root_label_of("C:\\photos\\Group5\\\\"), "Group5");
  EXPECT_EQ(root_label_of("/"), "Folder");
  EXPECT_EQ(extract_start_frame_from_name("IMG_0042.jpg"), 42);
  // A number of zero counts as no number, since frames are counted from 1.
  EXPECT_EQ(extract_start_frame_from_name("0000.jpg"), std::nullopt);
  EXPECT_EQ(extract_start_frame_from_name("portrait.jpg"), std::nullopt);
  // All digits of the name are joined, across separators: 2024, 05, 01 and 17 give 2024050117,
  // which still fits a 32-bit int.
  EXPECT_EQ(extract_start_frame_from_name("2024-05-01_17.jpg"), 2024050117);
  // Two digits are a minimum width, not a limit.
  EXPECT_EQ(page_number_text(1), "01");
  EXPECT_EQ(page_number_text(100), "100");
}

TEST(SheetExport, groups_pages_and_names_follow_the_folder) {
  testing::TempDir dir;
  const fs::path photos = dir / "Group5";
  // Upper-case and mixed extensions must all be taken, and the files are created out of order so
  // that the export has to sort them.
  for (const char* n : {"IMG_0003.jpg", "IMG_0001.JPG", "IMG_0002.png"}) write_photo(photos / n);
  for (int i = 1; i <= 7; ++i) write_photo(photos / "B" / ("b" + std::to_string(i) + ".jpeg"));
  write_photo(photos / "B" / "deep" / "x.webp");  // joins group B: 8 photos there
  testing::write_text(photos / "notes.txt", "left out, and named");
  std::vector<Json> events;
  // The trailing slash must not empty the root label, and neither "out" nor "new" exists yet, so
  // the export has to create both levels.
  const auto r =
      export_control_sheets_from_folder(path_to_utf8(photos) + "/", dir / "out" / "new", testing::fixture_settings(),
                                        [&](const Json& e) { events.push_back(e); });
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0]["type"], "file_skipped");
  EXPECT_EQ(events[0]["file_name"], "notes.txt");
  EXPECT_EQ(r.skipped_files, (std::vector<fs::path>{photos / "notes.txt"}));
  // The skipped file is reported ahead of the start event. With it removed, index 0 is the start
  // and each page then adds a pair, started and saved: 1 + 2 * 2 = 5 events.
  events.erase(events.begin());
  EXPECT_EQ(names_of(r), (std::vector<std::string>{"Sheets_Group5_Page01.jpg", "Sheets_Group5_B_Page01.jpg"}));
  EXPECT_EQ(r.total_images, 11);
  // Three root photos make one order, and the eight of group B make two (6 + 2). The root order
  // does not share its page with B, which gives two pages.
  EXPECT_EQ(r.total_orders, 3);
  EXPECT_EQ(r.total_sheets, 2);
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events[0], (Json{{"type", "start"}, {"total_sheets", 2}, {"total_orders", 3}, {"total_images", 11}}));
  EXPECT_EQ(events[1]["type"], "sheet_started");
  EXPECT_EQ(events[2]["type"], "sheet_saved");
  EXPECT_EQ(events[2]["output_path"], path_to_utf8(r.files[0]));
  EXPECT_EQ(events[4]["sheet_index"], 2);
  const cv::Mat page = cv::imread(path_to_utf8(r.files[0]));
  EXPECT_EQ(page.cols, 2480);
  EXPECT_EQ(page.rows, 3508);
  const QImage tagged(QString::fromStdString(path_to_utf8(r.files[0])));
  // The file stores whole dots per metre: 300 dpi is about 11811, and 11811 * 0.0254 is 299.9994,
  // so an exact comparison would fail.
  EXPECT_NEAR(tagged.dotsPerMeterX() * 0.0254, 300.0, 0.5) << "pages say they are 300 dpi";
  // Root order 001 starts at IMG_0001; group B's orders 002 (b1..b6) and 003 (b7, x).
  EXPECT_EQ(printed_start_frames(r.files[0]), std::vector<int>{1});
  // The order counter runs on across groups, yet these codes restart at 1 because the number in
  // the first photo's name wins: b1 gives 1 and b7 gives 7.
  EXPECT_EQ(printed_start_frames(r.files[1]), (std::vector<int>{1, 7}));
}

TEST(SheetExport, fallback_start_frames_follow_the_global_counter) {
  testing::TempDir dir;
  for (const char* g : {"10", "9", "a"}) {
    for (int i = 0; i < 3; ++i)
      write_photo(dir / "in" / g / ("photo" + std::string(i == 0 ? "" : "_x") + char('a' + i) + ".jpg"));
  }
  write_photo(dir / "in" / "a" / "0000.jpg");  // sorts first in "a": digits but zero
  auto settings = testing::fixture_settings();
  // With three frames per order, an order whose first photo gives no number starts at (order - 1)
  // * 3 + 1, so orders 1 to 4 start at 1, 4, 7 and 10.
  settings.qr_frames_per_sheet = 3;
  const auto r = export_control_sheets_from_folder(dir / "in", dir / "out", settings);
  EXPECT_EQ(names_of(r),
            (std::vector<std::string>{"Sheets_in_a_Page01.jpg", "Sheets_in_9_Page01.jpg", "Sheets_in_10_Page01.jpg"}));
  // a: orders 1 (0000, photoa, photo_xb) and 2 (photo_xc); 9: order 3; 10: order 4.
  EXPECT_EQ(printed_start_frames(r.files[0]), (std::vector<int>{1, 4}));
  // Order 3 is the first one of its group but still starts at 7: the counter is not reset between
  // groups.
  EXPECT_EQ(printed_start_frames(r.files[1]), std::vector<int>{7});
  EXPECT_EQ(printed_start_frames(r.files[2]), std::vector<int>{10});
}

// Child folders whose frame numbers interleave (113-116, then 121-124): the
// first order's columns are not 113, 114, ..., so its code names every frame;
// the second order is numbered in a row and keeps the start-frame code.
TEST(SheetExport, orders_not_numbered_in_a_row_carry_their_frame_list) {
  testing::TempDir dir;
  for (int f : {113, 114, 115, 116}) write_photo(dir / "in" / "G" / "A" / ("IMG_0" + std::to_string(f) + ".jpg"));
  for (int f : {121, 122, 123, 124}) write_photo(dir / "in" / "G" / "B" / ("IMG_0" + std::to_string(f) + ".jpg"));
  // Both child folders belong to group G, so their eight photos run on as one list: six fill the
  // first order, and 123 and 124 are left for the second.
  const auto r = export_control_sheets_from_folder(dir / "in", dir / "out", testing::fixture_settings());
  ASSERT_EQ(r.files.size(), 1u);
  const cv::Mat page = cv::imread(path_to_utf8(r.files[0]));
  std::vector<OrderQrPayload> codes;
  for (int half = 0; half < 2; ++half) {
    const auto text = recognition::read_qr_from_image(page(cv::Rect(half * 1240, 0, 1240, 300)));
    // Stops the test here if a code can't be read, because the next line dereferences the text.
    ASSERT_TRUE(text) << half;
    codes.push_back(*recognition::decode_payload(*text));
  }
  // The version is chosen for each order, so one page can carry both kinds of code.
  EXPECT_EQ(codes[0].version, 2);
  EXPECT_EQ(codes[0].start_frame, 113);
  EXPECT_EQ(codes[0].frame_numbers, (std::vector<int>{113, 114, 115, 116, 121, 122}));
  EXPECT_EQ(codes[1].version, 1);
  EXPECT_EQ(codes[1].start_frame, 123);
  EXPECT_FALSE(codes[1].frame_numbers.has_value());
}

TEST(SheetExport, order_payload_lists_frames_only_when_they_are_not_in_a_row) {
  struct Case {
    const char* name;
    std::vector<std::string> photos;
    int qr_version;
    std::optional<std::vector<int>> frames;  // nothing: the start-frame code of today
  };
  // A list is expected in one case only: every name gives a number and the numbers have a gap. A
  // missing number, or one above 65535 such as 2024050117, falls back to the start-frame code. The
  // profile's version 2 alone does not bring a list, as the second case shows.
  const Case cases[] = {
      {"in_a_row", {"IMG_0007.jpg", "IMG_0008.jpg", "IMG_0009.jpg"}, 1, std::nullopt},
      {"in_a_row_profile_version_2", {"IMG_0007.jpg", "IMG_0008.jpg"}, 2, std::nullopt},
      {"deleted_shot", {"IMG_0007.jpg", "IMG_0009.jpg", "IMG_0010.jpg"}, 1, std::vector<int>{7, 9, 10}},
      {"a_name_without_digits", {"IMG_0007.jpg", "extra.jpg"}, 1, std::nullopt},
      {"a_number_past_16_bits", {"IMG_0007.jpg", "2024050117.jpg"}, 1, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ExternalFolderImageEntry> photos;
    for (const auto& n : c.photos)
      photos.push_back({.file_path = n, .file_name = n, .relative_dir = "", .relative_path = n});
    auto settings = testing::fixture_settings();
    settings.qr_version = c.qr_version;
    const std::string payload = order_qr_payload(photos, 7, 6, settings);
    if (!c.frames) {
      // Without a list the whole payload must match the plain builder's text for the same version,
      // so any added or reordered field fails here.
      EXPECT_EQ(payload, recognition::build_order_qr_payload(7, 6, settings.qr_tpl_id, c.qr_version));
      continue;
    }
    // Here the profile asks for version 1 and the list must still survive decoding. The start
    // frame and frames per sheet stay filled in next to it.
    const auto decoded = recognition::decode_payload(payload);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->start_frame, 7);
    EXPECT_EQ(decoded->frames_per_sheet, 6);
    EXPECT_EQ(decoded->tpl, settings.qr_tpl_id);
    EXPECT_EQ(decoded->frame_numbers, c.frames);
  }
}

TEST(SheetExport, bad_folders_give_their_messages) {
  testing::TempDir dir;
  // The exact text matters here, not just the exception type, so the exception is caught by hand.
  // FAIL() returns from the test when nothing is thrown.
  try {
    export_control_sheets_from_folder(dir / "missing", dir / "out", ControlSheetSettings{});
    FAIL();
  } catch (const SheetsExportError& e) {
    EXPECT_EQ(std::string(e.what()), "Папка с фото не найдена: " + path_to_utf8(dir / "missing"));
  }
  fs::create_directories(dir / "empty");
  // The folder is not truly empty: a file that is no image must lead to the same message as no
  // files at all.
  testing::write_text(dir / "empty" / "notes.txt", "x");
  try {
    export_control_sheets_from_folder(dir / "empty", dir / "out", ControlSheetSettings{});
    FAIL();
  } catch (const SheetsExportError& e) {
    EXPECT_EQ(std::string(e.what()),
              "В выбранной папке не найдено изображений (.jpg/.jpeg/.png/.bmp/.tif/.tiff/.webp/.heic/.heif).");
  }
  // A request left at its defaults has nothing to draw and is refused before any page is made.
  TablesOnlyRequest none;
  EXPECT_THROW(export_tables_only_control_sheets(dir / "out", none, ControlSheetSettings{}), SheetsExportError);
  // A target that is a file cannot be created.
  write_photo(dir / "one" / "1.jpg");
  // A regular file as parent makes creating the folder fail. The export function lets the
  // filesystem error through as it is; BlanksGenerator turns the same failure into a
  // SheetsExportError, checked in the last test of this file.
  testing::write_text(dir / "blocked", "file");
  EXPECT_THROW(export_control_sheets_from_folder(dir / "one", dir / "blocked" / "out", ControlSheetSettings{}),
               fs::filesystem_error);
}

TEST(SheetExport, tables_only_split_ten_children_over_seven_rows) {
  testing::TempDir dir;
  std::vector<Json> events;
  TablesOnlyRequest request;
  request.children_count = 10;
  request.on_event = [&](const Json& e) { events.push_back(e); };
  const auto r = export_tables_only_control_sheets(dir / "out", request, ControlSheetSettings{});
  EXPECT_EQ(names_of(r), (std::vector<std::string>{"SortingTables_Page01.jpg", "SortingTables_Page02.jpg"}));
  EXPECT_EQ(r.total_orders, 10);
  EXPECT_EQ(r.total_images, 0);
  EXPECT_EQ(events.front(), (Json{{"type", "start"}, {"total_sheets", 2}, {"total_orders", 10}, {"total_images", 0}}));
  // Page 2 holds tables 009 and 010 only: block 2 is empty.
  const cv::Mat page2 = cv::imread(path_to_utf8(r.files[1]));
  const PixelRect b1 = tables_only_block_rect(1, 7);
  const PixelRect b2 = tables_only_block_rect(2, 7);
  // Blocks count from 0, so block 1 holds table 010. The point on its left edge must be dark from
  // the printed outline, while the same point of block 2 must be bare paper. The limits 180 and
  // 240 leave room for JPEG noise, and at() takes the row first, then the column.
  EXPECT_LT(page2.at<cv::Vec3b>(b1.y + 100, b1.x)[1], 180);
  EXPECT_GT(page2.at<cv::Vec3b>(b2.y + 100, b2.x)[1], 240);
  // Cuts the top right corner of the block, x from 897 to 1197 px past its left edge, where the
  // code is printed.
  const auto qr = recognition::read_qr_from_image(page2(cv::Rect(b1.x + 1197 - 300, b1.y, 300, 280)));
  ASSERT_TRUE(qr);
  // Nine tables of six frames come before table 010, so it starts at 1 + 54 = 55.
  EXPECT_EQ(recognition::decode_payload(*qr)->start_frame, 1 + 9 * 6);
}

TEST(BlanksGenerator, cancel_after_second_page_keeps_two_files) {
  testing::TempDir dir;
  for (int i = 1; i <= 30; ++i) write_photo(dir / "in" / ("IMG_" + std::to_string(i) + ".jpg"));
  // A blank profile id falls back to "default".
  BlanksGenerator gen(dir / "in", dir / "out", "  ");
  EXPECT_EQ(gen.profile_id(), "default");
  gen.set_settings_override(testing::fixture_settings());
  std::vector<std::string> saved;
  bool finished = false;
  bool errored = false;
  int started_sheets = -1;
  gen.set_callbacks([&](int sheets, int, int) { started_sheets = sheets; },
                    [&](const std::string& name, int current, int) {
                      saved.push_back(name);
                      // Cancelling from inside the saved callback takes effect before the next
                      // page: the page just reported stays, and page 3 is never written.
                      if (current == 2) gen.cancel();
                    },
                    nullptr, [&](const Json&) { finished = true; }, [&](const std::string&) { errored = true; });
  const Json result = gen.generate();
  // Thirty photos make five orders and three planned pages. A cancelled run returns normally with
  // sheets at 0 although two files remain, while orders and images keep the planned totals.
  // Neither the finished nor the error callback fires, so a caller must not wait for one of them.
  EXPECT_EQ(result, (Json{{"sheets", 0}, {"orders", 5}, {"images", 30}}));
  EXPECT_EQ(started_sheets, 3);
  EXPECT_EQ(saved, (std::vector<std::string>{"Sheets_in_Page01.jpg", "Sheets_in_Page02.jpg"}));
  EXPECT_FALSE(finished);
  EXPECT_FALSE(errored);
  EXPECT_TRUE(fs::exists(dir / "out" / "Sheets_in_Page02.jpg"));
  EXPECT_FALSE(fs::exists(dir / "out" / "Sheets_in_Page03.jpg"));
}

TEST(BlanksGenerator, tables_by_total_frames_and_errors) {
  testing::TempDir dir;
  // The basis is trimmed, and the 40 frames asked for per table are held to 12. Twenty frames then
  // need two tables (12 + 8), which share one sheet; the 99 children play no part on this basis.
  BlanksGenerator gen({}, dir / "out", "default", true, " total_frames ", 99, 20, 40);
  EXPECT_EQ(gen.tables_only_basis(), "total_frames");
  EXPECT_EQ(gen.frames_per_table(), 12);
  gen.set_settings_override(ControlSheetSettings{});
  std::vector<std::pair<int, int>> progress;
  Json finished;
  // Callbacks left null are skipped, so a caller can pass just the ones it needs.
  gen.set_callbacks(
      nullptr, nullptr, [&](int c, int t) { progress.emplace_back(c, t); }, [&](const Json& r) { finished = r; },
      nullptr);
  EXPECT_EQ(gen.generate(), (Json{{"sheets", 1}, {"orders", 2}, {"images", 0}}));
  EXPECT_EQ(finished, (Json{{"sheets", 1}, {"orders", 2}, {"images", 0}}));
  EXPECT_EQ(progress, (std::vector<std::pair<int, int>>{{1, 1}}));

  BlanksGenerator missing(dir / "nowhere", dir / "out");
  std::string message;
  missing.set_callbacks(nullptr, nullptr, nullptr, nullptr, [&](const std::string& m) { message = m; });
  // A failure is told twice: the error callback gets the text and the exception still reaches the
  // caller.
  EXPECT_THROW(missing.generate(), SheetsExportError);
  EXPECT_EQ(message, "Папка с фото не найдена: " + path_to_utf8(dir / "nowhere"));
  // Negative counts are raised to 0 when the generator is built.
  EXPECT_EQ(BlanksGenerator({}, {}, "x", true, "other", -4, -1, 2).children_count(), 0);
}

}  // namespace
}  // namespace pixmerel::sheets

namespace pixmerel::sheets {
namespace {

// Groups whose names become the same file name get pages of their own names;
// no page of the run replaces another.
TEST(SheetExportHostile, regression_look_alike_group_names_get_unique_pages) {
  testing::ensure_gui_application();
  testing::TempDir tmp;
  const fs::path photos = tmp / "Сад";
  // The names form three pairs that become equal once cleaned: x, ab and y. Each group has one
  // photo and so one page, which makes six pages that need six names.
  for (const char* group : {"x?", "x", "a:b", "ab", "y ", "y"}) write_photo(photos / group / "IMG_1.jpg");
  const SheetsExportResult r = export_control_sheets_from_folder(photos, tmp / "out");
  EXPECT_EQ(r.total_sheets, 6);
  std::vector<std::string> names = names_of(r);
  std::sort(names.begin(), names.end());
  // std::unique finds adjacent repeats only, hence the sort before it.
  EXPECT_EQ(std::unique(names.begin(), names.end()), names.end());
  int on_disk = 0;
  for (const auto& e : fs::directory_iterator(tmp / "out")) on_disk += e.is_regular_file() ? 1 : 0;
  // Counting files on disk catches a page overwritten by another, which the returned list alone
  // could not show.
  EXPECT_EQ(on_disk, 6);
}

// An output folder inside the photo folder: the next run does not take its own
// pages for photos. An unreadable photo is named in the result and an event.
TEST(SheetExportHostile, regression_own_output_folder_and_unreadable_photos) {
  testing::ensure_gui_application();
  testing::TempDir tmp;
  const fs::path photos = tmp / "Group5";
  for (int i = 1; i <= 3; ++i) write_photo(photos / ("IMG_" + std::to_string(i) + ".jpg"));
  testing::write_text(photos / "IMG_4.jpg", "");  // zero bytes
  const fs::path out = photos / "sheets";
  std::vector<std::string> unreadable_events;
  const auto on_event = [&](const Json& e) {
    if (e.value("type", "") == "photo_unreadable") unreadable_events.push_back(e.value("file_name", ""));
  };
  const SheetsExportResult first = export_control_sheets_from_folder(photos, out, "default", on_event);
  const SheetsExportResult second = export_control_sheets_from_folder(photos, out, "default", on_event);
  EXPECT_EQ(first.total_images, 4);
  // The first run left its pages in "sheets" below the photo folder; taking them in would raise
  // this above 4. The zero-byte photo is still counted, so it keeps its place in an order.
  EXPECT_EQ(second.total_images, 4);
  EXPECT_EQ(second.total_sheets, first.total_sheets);
  ASSERT_EQ(first.unreadable_photos.size(), 1u);
  EXPECT_EQ(first.unreadable_photos[0].filename(), "IMG_4.jpg");
  // Both runs share one handler, so the name appears once for each run.
  EXPECT_EQ(unreadable_events, (std::vector<std::string>{"IMG_4.jpg", "IMG_4.jpg"}));
}

}  // namespace
}  // namespace pixmerel::sheets

namespace pixmerel::sheets {
namespace {

bool have_poppler_images() { return testing::run_command("pdfimages -v").exit_code == 0; }

// "Pages:", the page size and the size of every embedded image of a PDF.
struct PdfFacts {
  int pages = 0;
  std::string page_size;
  std::vector<std::string> image_sizes;  // "2480x3508"
};

// Reads the text printed by the poppler tools. When a label isn't found its field keeps the
// default, so a missing or broken PDF shows up as 0 pages in the caller's check.
PdfFacts pdf_facts(const fs::path& pdf) {
  PdfFacts f;
  const std::string info = testing::run_command("pdfinfo '" + pdf.string() + "'").output;
  // "Pages:" is six characters long; stoi skips the spaces after it and stops at the line end.
  if (const auto pos = info.find("Pages:"); pos != std::string::npos) f.pages = std::stoi(info.substr(pos + 6));
  if (const auto pos = info.find("Page size:"); pos != std::string::npos)
    f.page_size = info.substr(pos, info.find('\n', pos) - pos);
  const std::string list = testing::run_command("pdfimages -list '" + pdf.string() + "'").output;
  std::istringstream lines(list);
  std::string line;
  // The first two lines of the listing are the column titles and a dashed rule.
  for (int skip = 0; skip < 2 && std::getline(lines, line); ++skip) {
  }
  while (std::getline(lines, line)) {
    std::istringstream cols(line);
    std::string page, num, type, width, height;
    if (cols >> page >> num >> type >> width >> height) f.image_sizes.push_back(width + "x" + height);
  }
  return f;
}

TEST(SheetExportPdf, every_page_of_a_run_in_one_a4_pdf) {
  if (!have_poppler_images()) GTEST_SKIP() << "poppler-utils missing";
  testing::TempDir dir;
  for (int i = 1; i <= 3; ++i) write_photo(dir / "Школа" / ("IMG_" + std::to_string(i) + ".jpg"));
  for (int i = 10; i <= 23; ++i) write_photo(dir / "Школа" / "3Б" / ("IMG_" + std::to_string(i) + ".jpg"));
  std::vector<Json> events;
  const auto r = export_control_sheets_from_folder(
      dir / "Школа", dir / "out", testing::fixture_settings(), [&](const Json& e) { events.push_back(e); }, {}, true);
  // Three root photos fill one page. The 14 in 3Б make orders of 6, 6 and 2, so two more pages.
  ASSERT_EQ(r.total_sheets, 3);
  EXPECT_EQ(r.pdf_file, dir / "out" / "Sheets_Школа.pdf");
  EXPECT_EQ(events.back().value("type", ""), "pdf_saved");
  const PdfFacts f = pdf_facts(r.pdf_file);
  EXPECT_EQ(f.pages, 3);
  EXPECT_NE(f.page_size.find("(A4)"), std::string::npos) << f.page_size;
  // One image of full page size for each page means that the PDF holds the pages without scaling
  // them down. At 300 dpi 2480 x 3508 px is A4.
  EXPECT_EQ(f.image_sizes, std::vector<std::string>(3, "2480x3508"));

  // Without the request no PDF; tables-only runs name theirs SortingTables.pdf.
  const auto plain = export_control_sheets_from_folder(dir / "Школа", dir / "plain", testing::fixture_settings());
  EXPECT_TRUE(plain.pdf_file.empty());
  EXPECT_FALSE(fs::exists(dir / "plain" / "Sheets_Школа.pdf"));
  TablesOnlyRequest tables;
  tables.children_count = 10;
  tables.write_pdf = true;
  const auto t = export_tables_only_control_sheets(dir / "tables", tables, ControlSheetSettings{});
  EXPECT_EQ(t.pdf_file, dir / "tables" / TABLES_PDF_FILE_NAME);
  EXPECT_EQ(pdf_facts(t.pdf_file).pages, 2);
}

TEST(SheetExportPdf, cancelled_run_leaves_no_pdf_and_generator_names_it) {
  testing::TempDir dir;
  for (int i = 1; i <= 30; ++i) write_photo(dir / "in" / ("IMG_" + std::to_string(i) + ".jpg"));
  {
    BlanksGenerator gen(dir / "in", dir / "out");
    gen.set_settings_override(testing::fixture_settings());
    gen.set_write_pdf(true);
    gen.set_callbacks(
        nullptr,
        [&](const std::string&, int current, int) {
          // The two saved pages stay as files, but a PDF of part of a run must not be left behind.
          if (current == 2) gen.cancel();
        },
        nullptr, nullptr, nullptr);
    gen.generate();
  }
  EXPECT_TRUE(fs::exists(dir / "out" / "Sheets_in_Page02.jpg"));
  for (const auto& e : fs::directory_iterator(dir / "out")) EXPECT_NE(e.path().extension(), ".pdf") << e.path();

  BlanksGenerator gen(dir / "in", dir / "again");
  gen.set_settings_override(testing::fixture_settings());
  gen.set_write_pdf(true);
  const Json result = gen.generate();
  // The "pdf" key is there when a PDF was asked for; the results compared whole in the earlier
  // generator tests have no such key.
  EXPECT_EQ(result.value("pdf", ""), path_to_utf8(dir / "again" / "Sheets_in.pdf"));
  EXPECT_TRUE(fs::is_regular_file(dir / "again" / "Sheets_in.pdf"));
}

}  // namespace
}  // namespace pixmerel::sheets

namespace pixmerel::sheets {
namespace {

TEST(BlanksGenerator, write_failures_are_told_in_words) {
  testing::TempDir dir;
  for (int i = 1; i <= 3; ++i) write_photo(dir / "in" / ("IMG_" + std::to_string(i) + ".jpg"));
  testing::write_text(dir / "out", "a file where the folder should be");
  BlanksGenerator gen(dir / "in", dir / "out" / "sheets");
  gen.set_settings_override(testing::fixture_settings());
  std::string reported;
  gen.set_callbacks(nullptr, nullptr, nullptr, nullptr, [&](const std::string& m) { reported = m; });
  try {
    gen.generate();
    // Unlike FAIL(), this lets the test go on, so the checks on the reported text still run.
    ADD_FAILURE() << "no error";
  } catch (const SheetsExportError& e) {
    EXPECT_EQ(std::string(e.what()), reported);
  }
  // rfind with position 0 tests whether the text starts with the prefix. The system's own wording
  // after it varies, so it is not compared.
  EXPECT_EQ(reported.rfind("Не удалось записать ", 0), 0u) << reported;
  EXPECT_NE(reported.find("out"), std::string::npos) << reported;

  // A full disk can't be staged here, so the error is built by hand. The text must name the path
  // held in the exception, not its "x" message.
  const std::filesystem::filesystem_error full("x", dir / "a.jpg", std::make_error_code(std::errc::no_space_on_device));
  EXPECT_EQ(writing_failure_text(full), "Не удалось записать " + path_to_utf8(dir / "a.jpg") + ": на диске нет места");
}

}  // namespace
}  // namespace pixmerel::sheets
