/*
 * Builds products, marks and recognised pages in memory, and gives tests a Qt application and a
 * way to run shell commands. Marks made by mark() are meant to go into pages_of, which sorts them
 * into pages by their page index.
 */
#include "support/orders_fixtures.h"

#include <sys/wait.h>

#include <QGuiApplication>
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>

namespace pixmerel::testing {

void ensure_gui_application() {
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return;
  // Qt reads the platform when the application is constructed, so this must come first. A platform
  // already set in the environment is kept.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // QGuiApplication keeps references to argc and argv, so they must live as long as it does.
  static int argc = 1;
  static char name[] = "pixmerel_tests";
  static char* argv[] = {name, nullptr};
  static QGuiApplication* app = new QGuiApplication(argc, argv);  // lives until exit
  (void)app;
}

ProductConfig product(const std::string& key, int price, const std::string& kind, const std::string& label,
                      const std::string& folder) {
  return ProductConfig{key, label.empty() ? key : label, folder, price, kind};
}

AppSettings shop_settings() {
  AppSettings s;
  s.products = {product("p10x15", 200, "print", "10x15", "Печать 10x15"),
                product("digital", 150, "digital", "Электронный вид", "Электронный вид"),
                product("canvas", 1000, "canvas", "Холст", "Холст")};
  s.promo = PromoConfig{2000, "print_only", true};
  return s;
}

OrderMarkPtr mark(int page, const std::string& product_key, std::optional<int> frame, int copies, int row, int col) {
  OrderMark m;
  m.page_index = page;
  m.product_key = product_key;
  m.frame_number = frame;
  m.copies = copies;
  m.row = row;
  m.col = col;
  return make_mark(m);
}

// The page count is the larger of page_count and the highest page index plus one. Marks on pages 0
// and 2 with the default -1 give three pages, the middle one recognised but empty. No marks and -1
// give no pages.
std::vector<PageResult> pages_of(const std::vector<OrderMarkPtr>& marks, int page_count) {
  int n = page_count;
  for (const auto& m : marks) n = std::max(n, m->page_index + 1);
  std::vector<PageResult> pages(static_cast<std::size_t>(std::max(0, n)));
  for (int i = 0; i < n; ++i) {
    pages[static_cast<std::size_t>(i)].page_index = i;
    pages[static_cast<std::size_t>(i)].recognized = true;
  }
  for (const auto& m : marks) pages[static_cast<std::size_t>(m->page_index)].marks.push_back(m);
  return pages;
}

CommandOutput run_command(const std::string& command_line) {
  CommandOutput out;
  FILE* pipe = ::popen((command_line + " 2>&1").c_str(), "r");
  if (!pipe) return out;
  std::array<char, 4096> buf{};
  std::size_t n = 0;
  while ((n = std::fread(buf.data(), 1, buf.size(), pipe)) > 0) out.output.append(buf.data(), n);
  const int status = ::pclose(pipe);
  // -1 also covers a shell ended by a signal, which has no exit code.
  out.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

}  // namespace pixmerel::testing
