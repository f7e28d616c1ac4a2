/*
 * Turns the result of the pipeline into the strings the summary tab shows, without touching a
 * widget. The order items go through build_stats once, and the header, tables and digital box are
 * written from those figures; promotion and warnings come from the summary itself. Fixed fallback
 * texts fill the boxes that would otherwise be empty.
 */
#include "app/sorting/summary_texts.h"

#include "app/sorting/review_rows.h"
#include "app/sorting/summary_tab_texts.h"
#include "domain/runtime_catalog.h"
#include "worker/orders/order_report.h"

namespace pixmerel::app::sorting {

namespace t = summary_texts;

namespace {

// Longer frame lists in the digital box show just their first 15 numbers.
constexpr std::size_t DIGITAL_FRAME_LIMIT = 15;
constexpr const char* BAR = "   |   ";

std::string money(long long value) { return group_thousands(value) + " ₽"; }

std::string frames_part(const std::vector<int>& frames) {
  return "  (кадры: " + join_numbers(frames, DIGITAL_FRAME_LIMIT) + ")";
}

// The break goes before each line but the first, so a box never starts or ends with an empty line.
void add_line(std::string& text, const std::string& line) {
  if (!text.empty()) text += "\n";
  text += line;
}

}  // namespace

std::string group_thousands(long long value) { return orders::format_money(value, ','); }

// For {4, 7, 9} and a limit of 2 this gives "4, 7"; the default limit keeps the whole list.
std::string join_numbers(const std::vector<int>& numbers, std::size_t limit) {
  std::string out;
  for (std::size_t i = 0; i < numbers.size() && i < limit; ++i) out += (i ? ", " : "") + std::to_string(numbers[i]);
  return out;
}

SummaryTexts build_summary_texts(const PipelineResult& pipeline, const AppSettings& settings) {
  SummaryTexts texts;
  if (!pipeline.summary) {
    texts.header = t::WAITING;
    return texts;
  }
  texts.has_summary = true;
  const OrderSummary& summary = *pipeline.summary;
  const orders::OrderStats stats = orders::build_stats(summary.items, settings);

  texts.header = "ИТОГО: " + money(stats.total_sum) + BAR + "Копий: " + std::to_string(stats.total_copies) + BAR +
                 "Кадров: " + std::to_string(stats.total_frames) + BAR +
                 "Бланков: " + std::to_string(pipeline.pages.size());

  const domain::RuntimeCatalog catalog = domain::catalog_from_settings(settings);
  for (const domain::RuntimeProduct& product : catalog.active_products()) {
    const orders::ProductStats* s = stats.product(product.product_code);
    // A product is left out when it has no statistics or when copies and sum are both zero or
    // less. With 0 copies and a sum of 300 it stays, so that the money can be accounted for.
    if (!s || (s->copies <= 0 && s->sum <= 0)) continue;
    texts.products.push_back(
        {product.label, std::to_string(s->copies), std::to_string(s->frames.size()), money(s->sum), false});
  }
  // Taken from the overall statistics, not added up from the rows above.
  texts.products.push_back(
      {t::TOTAL, std::to_string(stats.total_copies), std::to_string(stats.total_frames), money(stats.total_sum), true});

  int group_copies = 0;
  long long group_sum = 0;
  for (const auto& [name, g] : stats.by_group) {
    texts.groups.push_back({name, std::to_string(g.copies), std::to_string(g.frames.size()), money(g.sum), false});
    group_copies += g.copies;
    group_sum += g.sum;
  }
  // Copies and sum are added up from the groups; the frames cell stays blank because no frame
  // total is formed here.
  texts.groups.push_back({t::TOTAL, std::to_string(group_copies), "", money(group_sum), true});

  const orders::DigitalStats& d = stats.digital;
  if (d.paid_count > 0)
    add_line(texts.digital, "Платный: " + std::to_string(d.paid_count) + " шт. на сумму " + money(d.paid_sum) +
                                frames_part(d.paid_frames));
  if (d.free_count > 0)
    add_line(texts.digital,
             "Бесплатный (акция): " + std::to_string(d.free_count) + " шт." + frames_part(d.free_frames));
  if (d.promo_zero_count > 0)
    add_line(texts.digital, "Обнулён промо-акцией: " + std::to_string(d.promo_zero_count) + " шт.");
  // Used only when the statistics gave no digital line at all, so free frames are not listed
  // twice.
  if (texts.digital.empty() && !summary.free_digital_frames.empty())
    texts.digital = "Бесплатный (акция): " + std::to_string(summary.free_digital_frames.size()) + " шт." +
                    frames_part(summary.free_digital_frames);
  if (texts.digital.empty()) texts.digital = t::NO_DIGITAL;

  if (!summary.promo_pages.empty()) {
    std::string pages;
    // Page indexes start at 0 and forms at 1: pages 0 and 2 read "Бланк 1, Бланк 3".
    for (std::size_t i = 0; i < summary.promo_pages.size(); ++i)
      pages += (i ? ", " : "") + std::string("Бланк ") + std::to_string(summary.promo_pages[i] + 1);
    const domain::RuntimeBundle bundle = domain::bundle_from_settings(settings);
    texts.promotion = "Акция на страницах: " + pages + "\nПорог: " + std::to_string(bundle.pricing_policy.threshold) +
                      " ₽ | Scope: " + bundle.pricing_policy.scope;
  } else {
    texts.promotion = t::NO_PROMOTION;
  }

  if (!summary.missing_frames.empty())
    add_line(texts.warnings, "Отсутствующие кадры: " + join_numbers(summary.missing_frames));
  if (!summary.conflicts.empty())
    add_line(texts.warnings, "Конфликтов имён файлов: " + std::to_string(summary.conflicts.size()));
  // Items without a mark are passed over; each item with an uncertain mark counts once.
  int uncertain = 0;
  for (const OrderItem& item : summary.items)
    if (item.mark && is_uncertain(*item.mark)) ++uncertain;
  if (uncertain > 0) add_line(texts.warnings, "Сомнительных отметок: " + std::to_string(uncertain));
  // Must be read before the placeholder goes in, or the box would never be shown as free of
  // warnings.
  texts.no_warnings = texts.warnings.empty();
  if (texts.no_warnings) texts.warnings = t::NO_WARNINGS;
  return texts;
}

}  // namespace pixmerel::app::sorting
