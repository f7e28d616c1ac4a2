// A profile edited to 8 frames and 5 products, printed, filled and scanned with
// the template as sorting loads it for that profile: every cell is read exactly,
// for a photo half and for a tables-only block.
#include <gtest/gtest.h>

#include <functional>
#include <opencv2/imgcodecs.hpp>
#include <random>

#include "application/services/profile_settings_service.h"
#include "common/json_file.h"
#include "infrastructure/config/profile_loader.h"
#include "support/orders_fixtures.h"
#include "support/profile_sandbox.h"
#include "support/sheet_filler.h"
#include "support/sheet_fixtures.h"
#include "worker/recognition/page_scan.h"
#include "worker/records/recognition_template.h"
#include "worker/sheets/control_sheet_settings.h"

namespace fs = std::filesystem;

namespace pixmerel::application {
namespace {

// Five-product, eight-frame sheet of the edited profile, filled by a parent.
struct FilledSheet {
  cv::Mat image;
  testing::FillPlan plan;
};

FilledSheet draw_filled_sheet(bool tables_only, int start) {
  testing::SheetFixtureOptions opt;
  opt.frames = 8;
  opt.rows = sheets::matrix_rows_for_profile("default");
  EXPECT_EQ(opt.rows.size(), 5u);
  FilledSheet out;
  std::function<cv::Rect(int, int, int)> box_of;
  auto rect = [](const sheets::PixelRect& b) { return cv::Rect(b.x, b.y, b.w + 1, b.h + 1); };
  if (tables_only) {
    out.image = testing::draw_tables_only_block_image(opt, start);
    const sheets::PixelRect r = sheets::tables_only_block_rect(0, 5);
    const int m = testing::TABLES_BLOCK_CUT_MARGIN;  // the block image keeps the margin to the cut line
    const sheets::TablesBlockLayout b = sheets::tables_only_block_layout(m, m, r.w + m, r.h + m, 8, 5);
    box_of = [b, rect](int row, int col, int k) {
      return rect(sheets::copy_box_geometry(b.column_left(col), b.row_top(row), b.column_width, b.row_height)
                      .boxes[static_cast<size_t>(k)]);
    };
  } else {
    out.image = testing::draw_order_half({.start_frame = start}, opt);
    const sheets::OrderTableLayout t = testing::half_table_layout(opt);
    box_of = [t, rect](int row, int col, int k) {
      return rect(sheets::copy_box_geometry(t.column_left(col), t.row_top(row), t.column_width, t.row_height)
                      .boxes[static_cast<size_t>(k)]);
    };
  }
  std::mt19937 rng(2026);
  out.plan = testing::random_fill_plan(5, 8, rng, 0.3);
  testing::apply_fill_plan(out.image, out.plan, box_of, rng);
  return out;
}

// The shipped profile switched to 8 frames with products 6 and 7 off.
void edit_profile(bool tables_only) {
  ProfileSettingsService service("default");
  EditableProfileSnapshot s = service.load_snapshot();
  s.products[5].is_active = false;
  s.products[6].is_active = false;
  s.frames_per_child = 8;
  s.tables_only_mode = tables_only;
  service.save_snapshot(s);
}

TEST(ProfileTemplateScan, edited_profile_sheets_read_every_cell_exactly) {
  for (const bool tables_only : {false, true}) {
    SCOPED_TRACE(tables_only ? "tables-only block" : "photo half");
    testing::ProfileSandbox box;
    edit_profile(tables_only);
    const AppSettings settings = profiles::load_profile_backed_app_settings("default");
    ASSERT_EQ(settings.products.size(), 5u);
    ASSERT_EQ(settings.columns_per_page, 8);
    const Json tmpl = records::load_template(settings.template_path, settings);

    const int start = 41;
    const FilledSheet sheet = draw_filled_sheet(tables_only, start);
    const testing::FillPlan& plan = sheet.plan;

    const PageResult r = recognition::scan_page(sheet.image, 0, tmpl, tmpl["scan"], std::nullopt, std::nullopt, 1,
                                                settings.columns_per_page, true);
    ASSERT_TRUE(r.recognized);
    ASSERT_EQ(r.marks.size(), 40u);
    for (const auto& m : r.marks) {
      EXPECT_EQ(m->copies, plan.at(m->row, m->col)) << "cell " << m->row << "," << m->col;
      EXPECT_EQ(m->product_key, settings.products[static_cast<size_t>(m->row)].key);
      EXPECT_EQ(m->frame_number, start + m->col);
    }
    EXPECT_FALSE(r.has_uncertain);
    // The template describes the print: the ruled lines found on the page lie
    // where its grid puts them (a re-divided grid misses the name column by 35 px).
    const Json& grid = tmpl["grid"];
    const Json& found = r.recognition_grid;
    ASSERT_TRUE(found.contains("x_edges") && found.contains("y_edges")) << r.table_dewarp_method;
    for (int i = 0; i <= 8; ++i) {
      EXPECT_NEAR(found["x_edges"][i].get<double>(), grid["left"].get<int>() + i * grid["cell_width"].get<int>(), 4.0)
          << "column edge " << i;
    }
    for (int i = 0; i <= 5; ++i) {
      EXPECT_NEAR(found["y_edges"][i].get<double>(), grid["top"].get<int>() + i * grid["cell_height"].get<int>(), 4.0)
          << "row edge " << i;
    }
    EXPECT_EQ(r.start_frame_source, "qr");
  }
}

// The command line reads a profile's sheets with the template in step with the
// profile even when the template file itself is not (here: the shipped 7 x 6).
TEST(ProfileTemplateScan, cli_scan_syncs_the_profile_template) {
  testing::ProfileSandbox box;
  edit_profile(false);
  write_json_file_atomic(box.profiles() / "default" / "order_sheet_template.json",
                         read_json_file(testing::shipped_default_profile_dir() / "order_sheet_template.json"), 4);
  const FilledSheet sheet = draw_filled_sheet(false, 41);
  const fs::path image = box.root() / "sheet.png";
  ASSERT_TRUE(cv::imwrite(path_to_utf8(image), sheet.image));
  auto scan = [&](const std::string& args) {
    const auto out = testing::run_command("'" + path_to_utf8(testing::binary_dir() / "pixmerel-cli") + "' --data-dir '" +
                                          path_to_utf8(box.data_dir()) + "' scan '" + path_to_utf8(image) + "' " +
                                          args + " 2>/dev/null");
    Json page = Json::parse(out.output);
    // A page that could not be read fails the command.
    EXPECT_EQ(out.exit_code, page["recognized"].get<bool>() ? 0 : 1) << out.output;
    return page;
  };
  const Json page = scan("--profile default");
  ASSERT_TRUE(page["recognized"].get<bool>());
  ASSERT_EQ(page["marks"].size(), 40u);
  for (const auto& m : page["marks"]) {
    EXPECT_EQ(m["copies"], sheet.plan.at(m["row"].get<int>(), m["col"].get<int>()));
  }
  EXPECT_EQ(page["marks"][39]["product_key"], "digital");
  // A template file as it stands: its own 7 rows, 8 columns when asked for. Its
  // grid does not lie on this 5 x 8 table's ruling, neither as 7 x 6 nor as
  // 7 x 8: found automatically, the page goes to the operator instead of being
  // read from the wrong boxes; in an operator's region it is read, all in doubt.
  const std::string shipped = path_to_utf8(testing::shipped_default_profile_dir() / "order_sheet_template.json");
  for (const std::string columns : {"", " --columns 8"}) {
    SCOPED_TRACE(columns);
    const Json mismatched = scan("--template '" + shipped + "'" + columns);
    EXPECT_FALSE(mismatched["recognized"].get<bool>());
    EXPECT_TRUE(mismatched["marks"].empty());
  }
  const std::string whole = "0,0," + std::to_string(sheet.image.cols) + "," + std::to_string(sheet.image.rows);
  const Json chosen = scan("--template '" + shipped + "' --columns 8 --roi " + whole);
  ASSERT_TRUE(chosen["recognized"].get<bool>());
  ASSERT_EQ(chosen["marks"].size(), 56u);
  for (const auto& m : chosen["marks"]) EXPECT_FALSE(m["reason"].is_null());
}

}  // namespace
}  // namespace pixmerel::application
