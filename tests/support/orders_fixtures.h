#pragma once
// Small builders for order-processing tests: products, marks, pages, and a
// QGuiApplication for the PDF writer.
#include <optional>
#include <string>
#include <vector>

#include "worker/records/order_records.h"

namespace pixmerel::testing {

// Creates the process-wide QGuiApplication (offscreen) once, if none exists.
void ensure_gui_application();

ProductConfig product(const std::string& key, int price, const std::string& kind = "print",
                      const std::string& label = "", const std::string& folder = "");

// Settings with 10x15 print (200), digital (150) and canvas (1000), promotion
// threshold 2000, scope "print_only", cancel on.
AppSettings shop_settings();

OrderMarkPtr mark(int page, const std::string& product_key, std::optional<int> frame, int copies, int row = 0,
                  int col = 0);

// Pages 0..n-1 holding the given marks by their page index.
std::vector<PageResult> pages_of(const std::vector<OrderMarkPtr>& marks, int page_count = -1);

// Output of a command: exit code and everything it printed.
struct CommandOutput {
  int exit_code = -1;
  std::string output;
};
CommandOutput run_command(const std::string& command_line);

}  // namespace pixmerel::testing
