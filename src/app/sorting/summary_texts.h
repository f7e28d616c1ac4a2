#pragma once
// The texts of the summary tab as plain data: the header line, the products and
// groups tables, the digital, promotion and warnings labels. Built from the last
// rebuild of the order lines.
#include <string>
#include <vector>

#include "worker/records/order_records.h"

namespace pixmerel::app::sorting {

// Thousands separated by commas: 1234567 -> "1,234,567".
std::string group_thousands(long long value);
// "1, 2, 3".
std::string join_numbers(const std::vector<int>& numbers, std::size_t limit = std::string::npos);

struct SummaryRow {
  std::string name;
  std::string copies;
  std::string frames;
  std::string sum;
  bool total = false;  // bold name and sum, shaded

  bool operator==(const SummaryRow&) const = default;
};

struct SummaryTexts {
  bool has_summary = false;  // without one only the header is shown
  std::string header;
  std::vector<SummaryRow> products;  // the total row last
  std::vector<SummaryRow> groups;    // the total row last
  std::string digital;
  std::string promotion;
  std::string warnings;
  bool no_warnings = false;  // "Предупреждений нет", shown green
};

SummaryTexts build_summary_texts(const PipelineResult& pipeline, const AppSettings& settings);

}  // namespace pixmerel::app::sorting
