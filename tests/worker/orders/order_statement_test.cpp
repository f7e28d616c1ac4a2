/*
 * Prices one made-up order of three families and follows it into the statement, the CSV and XLSX
 * line files and the PDFs. The statement arranges the priced lines by group and then by sheet, and
 * both the exports and the PDFs draw on that arrangement. The tests keep returning to one rule:
 * order totals, group subtotals and exported lines must each add up to the summary's total of
 * 3150. Spreadsheet and PDF contents are read back with outside tools, and those tests are skipped
 * where the tools are missing.
 */
#include "worker/orders/order_statement.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/json_file.h"
#include "support/orders_fixtures.h"
#include "support/temp_dir.h"
#include "worker/orders/order_lines_export.h"
#include "worker/orders/order_report.h"
#include "worker/orders/pricing.h"

namespace pixmerel::orders {
namespace {

namespace fs = std::filesystem;
using testing::mark;

// Three families: page 0 (group "Солнышко", promotion page: prints 2400 and the
// digital copy free), page 1 (no group, a paid digital copy, name typed in
// review), page 2 (group "Звёздочки", one print). Page 3 ordered nothing.
PipelineResult three_families() {
  // With prints at 200 and a digital copy at 150 the pages come to 12 x 200 = 2400, 200 + 150 =
  // 350 and 2 x 200 = 400. Frame 21 is left out of the resolved map on purpose, so its family has
  // neither a group nor a file name.
  const AppSettings settings = testing::shop_settings();
  std::map<int, ResolvedFrame> resolved;
  resolved[12] = ResolvedFrame{12, "/s/Солнышко/Аня/IMG_0012.jpg", "Солнышко", "Аня", false, {}};
  resolved[13] = ResolvedFrame{13, "/s/Солнышко/Аня/IMG_0013.jpg", "Солнышко", "Аня", false, {}};
  resolved[40] = ResolvedFrame{40, "/s/Звёздочки/Петя/IMG_0040.jpg", "Звёздочки", "Петя", false, {}};
  const std::vector<OrderMarkPtr> marks = {mark(0, "p10x15", 12, 6),  mark(0, "p10x15", 13, 6),
                                           mark(0, "digital", 12, 1), mark(1, "p10x15", 21, 1),
                                           mark(1, "digital", 21, 1), mark(2, "p10x15", 40, 2)};
  PipelineResult pipeline;
  // Four pages are asked for although the marks end at page 2, which gives the page without an
  // order.
  pipeline.pages = testing::pages_of(marks, 4);
  // The spaces around the name are there to be trimmed; the statement must show it without them.
  pipeline.pages[1].child_name = "  Иванова Маша ";
  std::vector<OrderItem> items = build_order_items(marks, resolved, settings);
  apply_page_child_names(items, pipeline.pages);
  OrderSummary summary = calculate_summary(items, pipeline.pages, settings);
  pipeline.free_digital_frames = summary.free_digital_frames;
  pipeline.summary = summary;
  return pipeline;
}

TEST(OrderStatement, orders_by_group_and_sheet_with_typed_names_and_subtotals) {
  const PipelineResult pipeline = three_families();
  const std::vector<GroupStatement> st = build_order_statement(pipeline);
  // Page 3 has no lines and so makes neither an order nor a group. The groups come sorted by name,
  // which puts "Без группы" first here.
  ASSERT_EQ(st.size(), 3u);
  EXPECT_EQ(st[0].group, NO_GROUP);
  EXPECT_EQ(st[1].group, "Звёздочки");
  EXPECT_EQ(st[2].group, "Солнышко");

  const OrderStatement& masha = st[0].orders.at(0);
  // Sheet numbers shown to people count from one, so page index 1 is "Бланк 2".
  EXPECT_EQ(masha.order_code, "Бланк 2");
  EXPECT_EQ(masha.child_name, "Иванова Маша");
  ASSERT_EQ(masha.lines.size(), 2u);
  EXPECT_EQ(masha.lines[1].digital, DIGITAL_PAID_TEXT);
  EXPECT_EQ(masha.total, 200 + 150);

  const OrderStatement& anya = st[2].orders.at(0);
  EXPECT_EQ(anya.order_code, "Бланк 1");
  EXPECT_EQ(anya.child_name, "Аня");  // nothing typed: the source folder's name
  EXPECT_EQ(anya.first_frame, 12);
  EXPECT_EQ(anya.last_frame, 13);
  EXPECT_EQ(anya.lines[0].file_name, "IMG_0012.jpg");
  // A free copy keeps its own line with a zero sum, so the family sees that it was given.
  EXPECT_EQ(anya.lines[2].digital, DIGITAL_FREE_TEXT);
  EXPECT_EQ(anya.lines[2].sum, 0);
  EXPECT_EQ(anya.total, 2400);

  // Checks the sums at both levels: orders against their group, then 350 + 400 + 2400 against the
  // summary.
  long long all = 0;
  for (const GroupStatement& g : st) {
    long long orders = 0;
    for (const OrderStatement& o : g.orders) orders += o.total;
    EXPECT_EQ(g.subtotal, orders) << g.group;
    all += g.subtotal;
  }
  EXPECT_EQ(all, pipeline.summary->total);
  EXPECT_TRUE(build_order_statement(PipelineResult{}).empty());
}

TEST(OrderLinesExport, csv_opens_in_a_russian_excel_and_adds_up_to_the_report) {
  PipelineResult pipeline = three_families();
  // The name is set after pricing and still reaches the CSV, so the statement takes typed names
  // from the pages when it is built. It holds an equals sign, quotes and a semicolon to try every
  // kind of escaping at once.
  pipeline.pages[2].child_name = "=HYPERLINK(\"x\";\"Петя\")";
  const std::string csv = order_lines_csv(build_order_statement(pipeline));
  // Searching backwards from position 0 can match only at the start, so this checks that the file
  // begins with the UTF-8 byte order mark, by which Excel knows the encoding.
  ASSERT_EQ(csv.rfind("\xEF\xBB\xBF", 0), 0u);
  std::vector<std::string> lines;
  // Starts behind the three bytes of the mark. Each line, the last one too, must end in CR LF, or
  // the search fails.
  for (std::size_t pos = 3; pos < csv.size();) {
    const std::size_t end = csv.find("\r\n", pos);
    ASSERT_NE(end, std::string::npos);
    lines.push_back(csv.substr(pos, end - pos));
    pos = end + 2;
  }
  ASSERT_EQ(lines.size(), 7u);  // header and six lines
  EXPECT_EQ(lines[0], "Группа;Бланк;Ребёнок;Кадр;Файл;Товар;Копий;Цена;Сумма;Эл. вид");
  // Frame 21 has no source file, so the file cell is empty but its separator stays and the columns
  // keep their places.
  EXPECT_EQ(lines[1], "Без группы;Бланк 2;Иванова Маша;21;;10x15;1;200;200;");
  EXPECT_EQ(lines[2], "Без группы;Бланк 2;Иванова Маша;21;;Электронный вид;1;150;150;платно");
  // A typed name that looks like a formula stays text; the ";" inside is quoted.
  EXPECT_EQ(lines[3], "Звёздочки;Бланк 3;\"'=HYPERLINK(\"\"x\"\";\"\"Петя\"\")\";40;IMG_0040.jpg;10x15;2;200;400;");
  long long sum = 0;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::vector<std::string> cells;
    std::size_t start = 0;
    const std::string& l = lines[i];
    // Split outside quotes.
    bool quoted = false;
    // Runs one step past the last character so that the final cell is stored too, even an empty
    // one after a closing ";". A doubled quote flips the flag twice and leaves it as it was.
    for (std::size_t k = 0; k <= l.size(); ++k) {
      if (k < l.size() && l[k] == '"') quoted = !quoted;
      if (k == l.size() || (l[k] == ';' && !quoted)) {
        cells.push_back(l.substr(start, k - start));
        start = k + 1;
      }
    }
    ASSERT_EQ(cells.size(), 10u) << l;
    // Cell 8 is the sum column: 200 + 150 + 400 + 1200 + 1200 + 0 = 3150.
    sum += std::stoll(cells[8]);
  }
  EXPECT_EQ(sum, pipeline.summary->total);
}

TEST(OrderLinesExport, both_files_written_beside_the_report) {
  if (testing::run_command("unzip -v").exit_code != 0) GTEST_SKIP() << "unzip missing";
  testing::TempDir dir;
  const auto r = write_order_lines(path_to_utf8(dir.path()), build_order_statement(three_families()));
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(fs::path(r.csv_path), dir / ORDER_LINES_CSV_FILE_NAME);
  EXPECT_EQ(fs::path(r.xlsx_path), dir / ORDER_LINES_XLSX_FILE_NAME);
  // An XLSX file is a zip archive; its texts are looked up in the shared strings and its numbers
  // in the sheet itself.
  const std::string strings = testing::run_command("unzip -p '" + r.xlsx_path + "' xl/sharedStrings.xml").output;
  for (const char* text : {"Ребёнок", "Иванова Маша", "Солнышко", "платно"})
    EXPECT_NE(strings.find(text), std::string::npos) << text;
  const std::string sheet = testing::run_command("unzip -p '" + r.xlsx_path + "' xl/worksheets/sheet1.xml").output;
  EXPECT_NE(sheet.find("<v>1200</v>"), std::string::npos);  // not text: sums add up in the spreadsheet
  for (const auto& e : fs::directory_iterator(dir.path()))
    EXPECT_EQ(e.path().filename().string().rfind(".tmp", 0), std::string::npos) << e.path();

  // A folder that cannot be written gives the reason, not an exception.
  testing::write_text(dir / "file", "x");
  // The target "folder" is a regular file, so nothing can be created under it. The error starts
  // with a fixed code that callers can tell apart from the details after it.
  const auto bad = write_order_lines(path_to_utf8(dir / "file"), build_order_statement(three_families()));
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.error.rfind("csv_write_failed", 0), 0u) << bad.error;
  EXPECT_TRUE(write_order_lines(path_to_utf8(dir.path()), {}).csv_path.empty());
}

TEST(OrderStatement, report_and_statement_pdf_list_every_family) {
  if (testing::run_command("pdftotext -v").exit_code != 0) GTEST_SKIP() << "poppler-utils missing";
  if (find_report_font_file().empty()) GTEST_SKIP() << "no Cyrillic TrueType font";
  testing::ensure_gui_application();
  testing::TempDir dir;
  const PipelineResult pipeline = three_families();
  const fs::path report = dir / "report.pdf";
  const fs::path statement = dir / STATEMENT_FILE_NAME;
  generate_report(path_to_utf8(report), pipeline, testing::shop_settings());
  EXPECT_EQ(generate_statement(path_to_utf8(statement), pipeline, "Ромашка"), path_to_utf8(statement));
  // The report carries the whole statement as well, so one list of expected texts serves both
  // files.
  for (const fs::path& pdf : {report, statement}) {
    const std::string text = testing::run_command("pdftotext -layout -enc UTF-8 '" + pdf.string() + "' -").output;
    for (const char* expected :
         {"Ведомость по заказам", "Группа: Солнышко", "Бланк 1", "Аня", "Бланк 2", "Иванова Маша",
          "Электронный вид (платно)", "Электронный вид (бесплатно)", "Итого по заказу", "Итого по группе", "2 400",
          "Всего по заказам: 3 150 ₽"})
      EXPECT_NE(text.find(expected), std::string::npos) << pdf.filename() << ": " << expected << "\n" << text;
  }
  const std::string info = testing::run_command("pdfinfo '" + report.string() + "'").output;
  EXPECT_NE(info.find("Pages:           2"), std::string::npos) << info;  // the statement starts a page
  // As with the report, no summary means an empty path and no file.
  EXPECT_EQ(generate_statement(path_to_utf8(dir / "none.pdf"), PipelineResult{}), "");
  EXPECT_FALSE(fs::exists(dir / "none.pdf"));
}

}  // namespace
}  // namespace pixmerel::orders
