/*
 * Prices small hand-made lists of marks with the real pricing code and checks the figures, row
 * styles and PDF that the report makes from them. Marks become items, items become a summary, and
 * the summary inside a PipelineResult feeds both the statistics and the PDF. The PDF is checked by
 * reading its text and fonts back with the poppler tools, and those tests are skipped where the
 * tools are missing. A GUI application has to exist before a report is generated, so each test
 * that calls the generator sets one up first.
 */
#include "worker/orders/order_report.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/json_file.h"
#include "support/orders_fixtures.h"
#include "support/temp_dir.h"
#include "worker/orders/pricing.h"

namespace pixmerel::orders {
namespace {

namespace fs = std::filesystem;
using testing::mark;
using testing::run_command;
using testing::TempDir;

// The pipeline holds its own copy of the pages, so a test can change o.pipeline.pages after
// pricing without touching the sums.
struct Order {
  std::vector<PageResult> pages;
  PipelineResult pipeline;
};

// Follows the order of a real run: items are built from marks and found files, then priced page by
// page into a summary. With the default empty map no frame has a file or a group.
Order priced_order(const std::vector<OrderMarkPtr>& marks, const AppSettings& settings,
                   const std::map<int, ResolvedFrame>& resolved = {}) {
  Order o;
  o.pages = testing::pages_of(marks);
  std::vector<OrderItem> items = build_order_items(marks, resolved, settings);
  OrderSummary summary = calculate_summary(items, o.pages, settings);
  o.pipeline.pages = o.pages;
  o.pipeline.free_digital_frames = summary.free_digital_frames;
  o.pipeline.summary = summary;
  return o;
}

// A missing tool makes the shell return a non-zero code, which the callers turn into a skipped
// test instead of a failure.
bool have_poppler() { return run_command("pdftotext -v").exit_code == 0 && run_command("pdffonts -v").exit_code == 0; }

// The PDF's text in reading order, lines joined by "\n".
std::string pdf_text(const fs::path& pdf) {
  // The layout option keeps the cells of a table row on one line, and the final "-" sends the text
  // to standard output, where run_command collects it.
  return run_command("pdftotext -layout -enc UTF-8 '" + pdf.string() + "' -").output;
}

TEST(OrderReport, money_grouped_by_spaces) {
  // The cases sit on the edges of grouping: 999 gets no space and 1000 gets the first, 100000 must
  // not start with one, and a minus sign does not count as a digit.
  struct Case {
    long long value;
    const char* text;
  } cases[] = {{0, "0"},          {7, "7"},           {999, "999"},
               {1000, "1 000"},   {12345, "12 345"},  {1234567, "1 234 567"},
               {-1234, "-1 234"}, {100000, "100 000"}};
  for (const Case& c : cases) EXPECT_EQ(format_money(c.value), c.text);
}

TEST(OrderReport, row_styles) {
  // The last row is the total and its style wins over the stripes: row 4 of 5 is even, yet it gets
  // the total's grey and size 10. Between header and total, even rows are shaded and odd ones are
  // plain.
  struct Case {
    int row, count;
    const char* background;
    double size;
  } cases[] = {{0, 2, "header", 10}, {1, 2, "", 9},          // header + ИТОГО only: no shading
               {1, 3, "", 9},        {2, 3, "#E0E0E0", 10},  // one product row
               {2, 5, "#F0F0F0", 9}, {3, 5, "", 9},         {4, 5, "#E0E0E0", 10}};
  for (const Case& c : cases) {
    const ReportRowStyle s = report_row_style(c.row, c.count);
    EXPECT_EQ(s.background, c.background) << c.row << "/" << c.count;
    EXPECT_EQ(s.point_size, c.size) << c.row << "/" << c.count;
  }
}

TEST(OrderReport, stats_per_product_group_and_digital) {
  AppSettings settings = testing::shop_settings();
  std::map<int, ResolvedFrame> resolved;
  resolved[12] = ResolvedFrame{12, "/s/A/x/IMG_12.jpg", "A", "x", false, {}};
  resolved[13] = ResolvedFrame{13, "/s/A/x/IMG_13.jpg", "", "x", false, {}};
  // Page 0 is a promotion page: digital 12 free, digital 30 cancelled to 0.
  // Page 1: digital 21 paid; "nope" is not a product.
  Order o = priced_order({mark(0, "p10x15", 12, 6), mark(0, "p10x15", 13, 5), mark(0, "digital", 12, 1),
                          mark(0, "digital", 30, 1), mark(1, "digital", 21, 1), mark(1, "nope", 21, 2)},
                         settings, resolved);
  // Worked through: 6 + 5 prints at 200 give 2200, and the one paid digital copy adds 150, so
  // 2350. The free and the cancelled digital copies stay as items with a zero sum.
  const OrderStats st = build_stats(o.pipeline.summary->items, settings);
  EXPECT_EQ(st.total_sum, 2350);
  EXPECT_EQ(st.total_items, 6);
  // All six items count here, 6 + 5 + 1 + 1 + 1 + 2, including the two copies of "nope". The
  // catalogue products below add up to 14, which is those two fewer.
  EXPECT_EQ(st.total_copies, 16);
  EXPECT_EQ(st.total_frames, 4);
  ASSERT_EQ(st.by_product.size(), 3u);  // catalogue only: "nope" is not counted
  EXPECT_EQ(st.by_product[0].first, "p10x15");
  EXPECT_EQ(st.by_product[0].second.copies, 11);
  EXPECT_EQ(st.by_product[0].second.sum, 2200);
  EXPECT_EQ(st.by_product[1].second.copies, 3);
  EXPECT_EQ(st.by_product[1].second.sum, 150);
  // A catalogue product that nobody ordered keeps its place in the list with zero copies.
  EXPECT_EQ(st.by_product[2].second.copies, 0);
  ASSERT_EQ(st.by_group.size(), 2u);
  EXPECT_EQ(st.by_group.at("A").copies, 7);
  EXPECT_EQ(st.by_group.at("A").frames.size(), 1u);
  // Frame 13 has a file but an empty group, and frames 30 and 21 have no file at all; their four
  // items share the group for the ungrouped.
  EXPECT_EQ(st.by_group.at(NO_GROUP).items.size(), 4u);
  EXPECT_EQ(st.digital.paid_count, 1);
  EXPECT_EQ(st.digital.paid_sum, 150);
  EXPECT_EQ(st.digital.paid_frames, std::vector<int>{21});
  EXPECT_EQ(st.digital.free_count, 1);
  EXPECT_EQ(st.digital.free_frames, std::vector<int>{12});
  EXPECT_EQ(st.digital.promo_zero_count, 1);
}

TEST(OrderReport, no_summary_writes_nothing) {
  testing::ensure_gui_application();
  TempDir tmp;
  PipelineResult pipeline;
  // A pipeline without a summary is not an error: the empty path tells the caller that no report
  // exists.
  EXPECT_EQ(generate_report(path_to_utf8(tmp / "report.pdf"), pipeline, AppSettings{}), "");
  EXPECT_FALSE(fs::exists(tmp / "report.pdf"));
}

TEST(OrderReport, pdf_has_russian_text_grouped_totals_and_embedded_font) {
  if (!have_poppler()) GTEST_SKIP() << "poppler-utils missing";
  if (find_report_font_file().empty()) GTEST_SKIP() << "no Cyrillic TrueType font";
  testing::ensure_gui_application();
  TempDir tmp;
  AppSettings settings = testing::shop_settings();
  // The price is chosen so that 11 prints at 200 and one canvas make exactly 1234567, a total with
  // two group spaces.
  settings.products.push_back(testing::product("big", 1234567 - 2200, "canvas", "Большой холст"));
  std::map<int, ResolvedFrame> resolved;
  resolved[12] = ResolvedFrame{12, "/s/A/x/IMG_12.jpg", "Звёздочки", "x", false, {}};
  Order o = priced_order(
      {mark(0, "p10x15", 12, 6), mark(0, "p10x15", 13, 5), mark(0, "big", 14, 1), mark(0, "digital", 12, 1)}, settings,
      resolved);
  ASSERT_EQ(o.pipeline.summary->total, 1234567);
  // The "out" folder does not exist yet, so the generator has to create it.
  const fs::path pdf = tmp / "out" / "report.pdf";
  // The name holds markup characters on purpose: they must reach the page as typed, not turn into
  // bold text.
  EXPECT_EQ(generate_report(path_to_utf8(pdf), o.pipeline, settings, "<b>Сад</b> & \"Ромашка\""), path_to_utf8(pdf));

  const std::string text = pdf_text(pdf);
  for (const char* expected :
       {"Статистика заказов", "Сад: <b>Сад</b> & \"Ромашка\"", "Бланков: 1 | Кадров: 3 | Позиций: 4 | Копий: 13",
        "Итоги по размерам", "Размер", "Кол-во фото", "Сумма (₽)", "1 232 367", "ИТОГО", "1 234 567",
        "Итоги по группам", "Звёздочки", "Без группы", "Электронный вид", "Бесплатный"})
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
  // Sections with nothing to say are left out: no frame is missing or in conflict, and the one
  // digital copy is free, so there is no paid row.
  EXPECT_EQ(text.find("Предупреждения"), std::string::npos);
  EXPECT_EQ(text.find("Платный"), std::string::npos);

  const std::string fonts = run_command("pdffonts '" + pdf.string() + "'").output;
  // An embedded subset is listed with a prefix before the font's name, so the name is searched
  // inside the line and not compared whole.
  const std::string font_name = fs::path(find_report_font_file()).stem().string();
  EXPECT_NE(fonts.find(font_name), std::string::npos) << fonts;
  // Every font line says "emb yes".
  std::size_t lines = 0;
  for (std::size_t pos = fonts.find(font_name); pos != std::string::npos; pos = fonts.find(font_name, pos + 1)) {
    const std::string line = fonts.substr(pos, fonts.find('\n', pos) - pos);
    EXPECT_NE(line.find("yes"), std::string::npos) << line;
    ++lines;
  }
  EXPECT_GE(lines, 1u);
}

TEST(OrderReport, warnings_section_lists_missing_conflicts_and_doubt) {
  if (!have_poppler()) GTEST_SKIP() << "poppler-utils missing";
  testing::ensure_gui_application();
  TempDir tmp;
  AppSettings settings = testing::shop_settings();
  std::map<int, ResolvedFrame> resolved;
  resolved[5] = ResolvedFrame{5, std::nullopt, "", "", true, {}};
  resolved[6] = ResolvedFrame{6, std::nullopt, "", "", true, {}};
  // The chosen file and the two others make the three files named in the conflict warning.
  resolved[7] = ResolvedFrame{7, "/a/IMG_7.jpg", "G", "c", false, {"/b/IMG_7.jpg", "/c/IMG_7.jpg"}};
  auto doubtful = mark(0, "p10x15", 7, 1);
  doubtful->reason_if_uncertain = "low_margin";
  // A promotion page without any digital line: free frames only.
  Order o = priced_order({mark(0, "p10x15", 5, 10), mark(0, "p10x15", 6, 1), doubtful}, settings, resolved);
  // The same sheet read twice: both pages name frames 5 to 7.
  o.pipeline.pages[0].recognized = true;
  // Set after pricing and before the page is copied: both pages then carry the same frames, while
  // the sums stay those of one sheet. The page index is raised on the copy because the warning
  // prints index plus one, giving 1 and 2.
  o.pipeline.pages[0].col_frames = {5, 6, 7};
  o.pipeline.pages.push_back(o.pipeline.pages[0]);
  o.pipeline.pages[1].page_index = 1;
  const fs::path pdf = tmp / "report.pdf";
  generate_report(path_to_utf8(pdf), o.pipeline, settings);
  const std::string text = pdf_text(pdf);
  for (const char* expected :
       {"Предупреждения", "⚠ Отсутствующие кадры: 5, 6", "⚠ Конфликт кадра 7: 3 файлов", "⚠ Сомнительных отметок: 1",
        "⚠ Повторные бланки 1, 2: общие кадры 5, 6, 7", "Бесплатный"})
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
  EXPECT_EQ(text.find("Сад:"), std::string::npos);
}

TEST(OrderReport, write_failure_propagates) {
  testing::ensure_gui_application();
  TempDir tmp;
  testing::write_text(tmp / "file", "x");
  // One priced mark is needed, since without a summary the generator returns before it touches the
  // disk. The parent of the report path is a regular file, so its folder cannot be made.
  Order o = priced_order({mark(0, "p10x15", 1, 1)}, testing::shop_settings());
  EXPECT_THROW(generate_report(path_to_utf8(tmp / "file" / "report.pdf"), o.pipeline, testing::shop_settings()),
               fs::filesystem_error);
}

}  // namespace
}  // namespace pixmerel::orders
