#pragma once
// A doubt rule: one safeguard that looks at a page read and puts cells (or the
// whole page) in doubt where the reading may be wrong, so that the operator
// checks them. The page scan applies its rules in order to every page it read;
// adding a safeguard means adding a rule to `doubt_rules`.
#include <memory>
#include <string_view>
#include <vector>

#include "worker/records/order_records.h"

namespace pixmerel::recognition {

struct PageScanConfig;

// What a rule may know of the page beyond its reading.
struct PageFacts {
  bool bilevel = false;  // every pixel of the page black or white (a 1-bit scan)
};

class DoubtRule {
 public:
  virtual ~DoubtRule() = default;
  // A short snake_case name (what a trace or a log names the rule by).
  virtual std::string_view name() const = 0;
  // What the rule looks at, and what it marks, in a phrase each.
  virtual std::string_view looks_at() const = 0;
  virtual std::string_view marks() const = 0;
  // Doubts cells of `page` (a recognised page), setting has_uncertain when it does.
  virtual void apply(PageResult& page, const PageFacts& facts) const = 0;
};

using DoubtRules = std::vector<std::unique_ptr<const DoubtRule>>;

// Puts a cell in doubt ("low_margin", a confidence of at most 0.5) unless it is
// already; whether it was changed.
bool doubt_cell(OrderMark& m);

// The rules the configuration turns on for a page, in the order they run.
DoubtRules doubt_rules(const PageScanConfig& config, const PageFacts& facts);

// Every rule in turn on a recognised page (an unread one is left alone).
void apply_doubt_rules(const DoubtRules& rules, PageResult& page, const PageFacts& facts);

}  // namespace pixmerel::recognition
