/*
 * Builds one promotion order by hand and offers helpers that check written files against Python or
 * stored golden texts. The summary takes its lines from example_items, but its total, promotion
 * page and free frames are literals, so a changed item means changing those too. The JSON check
 * goes through run_python, which turns a script into its captured output.
 */
#include "support/order_records_fixtures.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "support/temp_dir.h"

namespace pixmerel::testing {

namespace {

ProductConfig print_product() { return {"print_10x15", "Фото 10x15", "Печать 10x15", 200, "print"}; }
ProductConfig digital_product() { return {"digital", "Эл. вид", "Электронный вид", 150, "digital"}; }

// The line total and free flag are taken as given, not worked out from copies and price, so
// callers must keep them consistent. Row 0 with the print product gives slot_id row_1_print_10x15,
// as the id counts rows from one.
OrderItem item(int page, int row, int col, int frame, int copies, const ProductConfig& product, int line_total,
               bool free_digital, const std::string& child) {
  OrderMark m;
  m.page_index = page;
  m.row = row;
  m.col = col;
  m.slot_id = "row_" + std::to_string(row + 1) + "_" + product.key;
  m.copies = copies;
  m.confidence = 0.9;
  m.product_key = product.key;
  m.frame_number = frame;
  OrderItem it;
  it.mark = make_mark(m);
  ResolvedFrame r;
  r.frame_number = frame;
  r.source_path = "/photos/Группа 1/" + child + "/IMG_" + std::to_string(frame) + ".jpg";
  r.group_name = "Группа 1";
  r.child_name = child;
  it.resolved = r;
  it.product = product;
  it.line_total = line_total;
  it.is_free_digital = free_digital;
  it.child_name = child;
  return it;
}

}  // namespace

AppSettings example_settings() {
  AppSettings s;
  s.products = {print_product(), digital_product()};
  return s;
}

std::vector<OrderItem> example_items() {
  return {
      item(0, 0, 0, 12, 6, print_product(), 1200, false, "Аня"),
      item(0, 0, 1, 13, 5, print_product(), 1000, false, "Аня"),
      item(0, 1, 0, 12, 1, digital_product(), 0, true, "Аня"),
      item(1, 0, 0, 20, 2, print_product(), 400, false, "Боря"),
      item(1, 1, 1, 21, 1, digital_product(), 150, false, "Боря"),
  };
}

OrderSummary example_summary() {
  OrderSummary s;
  // Sum of the line totals below: 1200 + 1000 + 0 + 400 + 150.
  s.total = 2750;
  s.promo_pages = {0};
  s.free_digital_frames = {12, 13};
  s.items = example_items();
  return s;
}

ProductPriceSnapshot example_price_snapshot() {
  ProductPriceSnapshot p;
  p.profile_id = "default";
  p.bundle_id = "default_bundle";
  p.company_name = "Фотостудия «Радуга»";
  p.profile_version = 3;
  p.items = {{"print_10x15", "Фото 10x15", "print", 200, true}, {"digital", "Эл. вид", "digital", 150, true}};
  // 200 + 150, the prices of both items above.
  p.active_total_price = 350;
  return p;
}

std::string run_python(const std::string& code, const std::filesystem::path& file) {
  // Declared before the pipe so that it is destroyed after it: pclose waits for Python to end
  // first.
  TempDir dir;
  const auto script = dir / "check.py";
  write_text(script, code);
  // Error output is dropped and the exit status is not reported, so a failing script shows only as
  // empty or cut-off output.
  const std::string cmd = "python3 '" + script.string() + "' '" + file.string() + "' 2>/dev/null";
  std::string out;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(cmd.c_str(), "r"), pclose);
  if (!pipe) return out;
  std::array<char, 4096> buf{};
  std::size_t n = 0;
  while ((n = std::fread(buf.data(), 1, buf.size(), pipe.get())) > 0) out.append(buf.data(), n);
  return out;
}

std::string golden_text(const std::filesystem::path& written, const std::string& name) {
  const auto golden = source_dir() / "tests/application/golden" / name;
  const char* update = std::getenv("PIXMEREL_UPDATE_GOLDEN");
  // The rewrite comes before the read, so an update run gets back the text just written. Only the
  // exact value 1 turns it on.
  if (update && std::string(update) == "1") write_text(golden, read_text(written));
  return read_text(golden);
}

std::string python_canonical_json(const std::filesystem::path& file) {
  return run_python(
      "import json, sys\n"
      "with open(sys.argv[1], encoding='utf-8') as f:\n"
      "    data = json.load(f)\n"
      "sys.stdout.buffer.write(json.dumps(data, sort_keys=True, separators=(',', ':'),\n"
      "                                   ensure_ascii=False).encode('utf-8'))\n",
      file);
}

}  // namespace pixmerel::testing
