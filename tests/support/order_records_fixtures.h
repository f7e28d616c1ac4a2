#pragma once
// Priced orders built by hand for the order record tests, and a check of JSON
// files with Python's own json module.
#include <filesystem>
#include <string>
#include <vector>

#include "domain/product_price_snapshot.h"
#include "worker/records/order_records.h"

namespace pixmerel::testing {

// The worked promotion example (threshold 2000, prints at 200, digital at 150):
// page 0 frame 12 print x6 and frame 13 print x5 (a promotion page, so the
// digital copy of frame 12 is free), page 1 frame 20 print x2 and a paid digital
// copy of frame 21. Total 2750.
AppSettings example_settings();
std::vector<OrderItem> example_items();
OrderSummary example_summary();
ProductPriceSnapshot example_price_snapshot();

// Python's json.load of the file, dumped with sorted keys and compact separators
// (non-ASCII kept); empty when Python cannot read it.
std::string python_canonical_json(const std::filesystem::path& file);
// The file's text compared with tests/application/golden/<name>; with
// PIXMEREL_UPDATE_GOLDEN=1 in the environment the golden file is rewritten first.
std::string golden_text(const std::filesystem::path& written, const std::string& name);

// Runs a Python snippet with the file path as sys.argv[1]; gives its stdout.
std::string run_python(const std::string& code, const std::filesystem::path& file);

}  // namespace pixmerel::testing
