/*
 * Checks the words and sums of the summary without any widget. Marks are grouped into pages and
 * priced by the real workflow service, and the resulting pipeline is turned into texts that are
 * compared with exact literals. Pricing and text building must get the same settings, since the
 * texts also quote the promotion's threshold. A pipeline that was never priced gives the waiting
 * text.
 */
#include "app/sorting/summary_texts.h"

#include <gtest/gtest.h>

#include "application/services/sorting_workflow_service.h"
#include "common/json_file.h"
#include "support/orders_fixtures.h"
#include "support/temp_dir.h"

namespace pixmerel::app::sorting {
namespace {

using testing::mark;

// Prices the marks as the application does and keeps the summary next to the pages. Without an
// index no frame can be assigned to a group, so its lines fall under "Без группы".
PipelineResult priced(const std::vector<OrderMarkPtr>& marks, const AppSettings& settings,
                      const orders::SourceIndex* index = nullptr) {
  PipelineResult pipeline;
  pipeline.pages = testing::pages_of(marks);
  const application::RebuildItemsResult r =
      application::SortingWorkflowService().rebuild_items(pipeline.pages, settings, index);
  pipeline.summary = r.summary;
  return pipeline;
}

TEST(SummaryTexts, thousands_grouped_with_commas) {
  // The cases sit on both sides of the first comma, 999 and 1000, and show that a minus sign does
  // not count as a digit.
  struct Case {
    long long value;
    const char* text;
  } cases[] = {{0, "0"},          {999, "999"},           {1000, "1,000"},
               {12500, "12,500"}, {1234567, "1,234,567"}, {-1234567, "-1,234,567"}};
  for (const Case& c : cases) EXPECT_EQ(group_thousands(c.value), c.text);
}

TEST(SummaryTexts, waiting_without_a_summary) {
  const SummaryTexts texts = build_summary_texts(PipelineResult{}, testing::shop_settings());
  EXPECT_FALSE(texts.has_summary);
  EXPECT_EQ(texts.header, "Ожидание данных...");
}

TEST(SummaryTexts, a_large_total_without_promotion_or_warnings) {
  AppSettings settings = testing::shop_settings();
  settings.products[0].unit_price = 1234567;
  // With this switched off the promotion text says that it did not apply, even for a sum of
  // 1,234,567 ₽.
  settings.promo.cancel_paid_digital = false;
  const SummaryTexts texts = build_summary_texts(priced({mark(0, "p10x15", 5, 1)}, settings), settings);
  EXPECT_EQ(texts.header,
            "ИТОГО: 1,234,567 ₽   |   Копий: 1   |   Кадров: 1   |   Бланков: 1");
  EXPECT_EQ(texts.products, (std::vector<SummaryRow>{{"10x15", "1", "1", "1,234,567 ₽", false},
                                                     {"ИТОГО", "1", "1", "1,234,567 ₽", true}}));
  // The frames cell of the groups' total stays empty, unlike the one in the product table.
  EXPECT_EQ(texts.groups, (std::vector<SummaryRow>{{"Без группы", "1", "1", "1,234,567 ₽", false},
                                                   {"ИТОГО", "1", "", "1,234,567 ₽", true}}));
  EXPECT_EQ(texts.digital, "Электронный вид не заказан");
  EXPECT_EQ(texts.promotion, "Акция не сработала (ни одна страница не набрала порог)");
  EXPECT_EQ(texts.warnings, "Предупреждений нет");
  EXPECT_TRUE(texts.no_warnings);
}

// Page 1 has 6 + 5 prints at 200 ₽, which is 2,200 ₽ and above the threshold of 2000, so its
// digital copy of frame 12 is free. Page 2 has 2 prints for 400 ₽ and stays below, so its digital
// copy of frame 21 costs 150 ₽. Together that is 2,750 ₽.
TEST(SummaryTexts, promotion_page_groups_digital_and_warnings) {
  testing::TempDir tmp;
  testing::write_text(tmp / "Сад" / "Звёздочки" / "Аня" / "IMG_12.jpg", "12");
  testing::write_text(tmp / "Сад" / "Звёздочки" / "Аня" / "IMG_13.jpg", "13");
  testing::write_text(tmp / "Сад" / "Ёжики" / "Боря" / "IMG_20.jpg", "20");
  const orders::SourceIndex index = orders::build_source_index(path_to_utf8(tmp / "Сад"));
  const AppSettings settings = testing::shop_settings();
  OrderMarkPtr doubtful = mark(1, "p10x15", 20, 2);
  doubtful->reason_if_uncertain = "low_margin";
  // Page 1 reaches the threshold (frames 12 and 13 free); frame 21 has no photo.
  const PipelineResult pipeline = priced({mark(0, "p10x15", 12, 6), mark(0, "p10x15", 13, 5), mark(0, "digital", 12, 1),
                                          doubtful, mark(1, "digital", 21, 1)},
                                         settings, &index);
  const SummaryTexts texts = build_summary_texts(pipeline, settings);
  EXPECT_EQ(texts.header, "ИТОГО: 2,750 ₽   |   Копий: 15   |   Кадров: 4   |   Бланков: 2");
  // Frames are counted once in the total: 3 printed and 2 digital frames make 4, because frame 12
  // is in both rows.
  EXPECT_EQ(texts.products, (std::vector<SummaryRow>{{"10x15", "13", "3", "2,600 ₽", false},
                                                     {"Электронный вид", "2", "2", "150 ₽", false},
                                                     {"ИТОГО", "15", "4", "2,750 ₽", true}}));
  // Groups in the order of their character codes: "Ё" comes before "Б".
  ASSERT_EQ(texts.groups.size(), 4u);
  EXPECT_EQ(texts.groups[0], (SummaryRow{"Ёжики", "2", "1", "400 ₽", false}));
  // Frame 21 has no photo in the index and therefore no group.
  EXPECT_EQ(texts.groups[1].name, "Без группы");
  EXPECT_EQ(texts.groups[2], (SummaryRow{"Звёздочки", "12", "2", "2,200 ₽", false}));
  EXPECT_EQ(texts.groups[3], (SummaryRow{"ИТОГО", "15", "", "2,750 ₽", true}));
  EXPECT_EQ(
      texts.digital,
      "Платный: 1 шт. на сумму 150 ₽  (кадры: 21)\nБесплатный (акция): 1 шт.  "
      "(кадры: "
      "12)");
  // Pages count from 0 in the marks and from 1 in the text.
  EXPECT_EQ(texts.promotion,
            "Акция на страницах: Бланк 1\nПорог: 2000 ₽ | Scope: print_only");
  EXPECT_EQ(texts.warnings, "Отсутствующие кадры: 21\nСомнительных отметок: 1");
  EXPECT_FALSE(texts.no_warnings);
}

TEST(SummaryTexts, free_frames_without_digital_lines_and_cancelled_digital) {
  const AppSettings settings = testing::shop_settings();
  // A promotion page without a digital line: its frames are free all the same.
  const SummaryTexts free_only = build_summary_texts(priced({mark(0, "p10x15", 7, 10)}, settings), settings);
  EXPECT_EQ(free_only.digital, "Бесплатный (акция): 1 шт.  (кадры: 7)");
  // A paid digital copy of a frame that is not free, on a promotion page, costs 0.
  const SummaryTexts cancelled = build_summary_texts(
      priced({mark(0, "p10x15", 7, 10), mark(0, "digital", std::nullopt, 1, 1, 1)}, settings), settings);
  EXPECT_NE(cancelled.digital.find("Обнулён промо-акцией: 1 шт."), std::string::npos) << cancelled.digital;
}

}  // namespace
}  // namespace pixmerel::app::sorting
