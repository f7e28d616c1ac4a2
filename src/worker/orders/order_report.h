#pragma once
// The order statistics (per product, per group, digital copies) and the one-document
// PDF report written into the output root after sorting.
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "worker/records/order_records.h"

namespace pixmerel::orders {

inline constexpr const char* NO_GROUP = "Без группы";

struct ProductStats {
  std::string label;
  long long price = 0;
  std::string kind;
  int copies = 0;
  long long sum = 0;
  std::set<int> frames;
};

struct GroupStats {
  int copies = 0;
  long long sum = 0;
  std::set<int> frames;
  std::vector<OrderItem> items;
};

struct DigitalStats {
  int paid_count = 0;
  long long paid_sum = 0;
  std::vector<int> paid_frames;  // ascending, distinct
  int free_count = 0;
  std::vector<int> free_frames;  // ascending, distinct
  int promo_zero_count = 0;      // not free and priced 0 (cancelled on a promotion page)
};

struct OrderStats {
  long long total_sum = 0;
  int total_items = 0;
  int total_copies = 0;
  int total_frames = 0;
  // Product code -> statistics: the catalogue's products first, in catalogue order.
  std::vector<std::pair<std::string, ProductStats>> by_product;
  std::map<std::string, GroupStats> by_group;  // ascending by name
  DigitalStats digital;

  const ProductStats* product(const std::string& code) const;
};

OrderStats build_stats(const std::vector<OrderItem>& items, const AppSettings& settings);

// Money with thousands grouped by a plain space: 1234567 -> "1 234 567"; another
// `separator` groups by that character instead.
std::string format_money(long long value, char separator = ' ');

// How a report table row is set: the header row in white on the table colour
// ("header"), the total row of a table with more than two rows "#E0E0E0" at
// 10 pt, other even rows "#F0F0F0", odd rows unshaded ("").
struct ReportRowStyle {
  std::string background;
  double point_size = 9;
};
ReportRowStyle report_row_style(int row, int row_count);

// The report font: the Windows fonts first, then a system TrueType font that has
// Cyrillic (DejaVu Sans on Linux). Empty when none exists.
std::string find_report_font_file();

// Writes the PDF at output_path (atomically) and returns output_path; returns ""
// and writes nothing when the pipeline has no summary. Needs a QGuiApplication.
// Write failures throw std::filesystem::filesystem_error, other failures
// std::runtime_error.
// After the totals, the statement per order (build_order_statement) starts a new page.
std::string generate_report(const std::string& output_path, const PipelineResult& pipeline, const AppSettings& settings,
                            const std::string& garden_name = "");

// The statement alone, for handing out ("statement.pdf"); "" and nothing written
// when the pipeline has no summary or no ordered line.
inline constexpr const char* STATEMENT_FILE_NAME = "statement.pdf";
std::string generate_statement(const std::string& output_path, const PipelineResult& pipeline,
                               const std::string& garden_name = "");

}  // namespace pixmerel::orders
