#include "worker/records/recognition_template.h"

#include <gtest/gtest.h>

#include "common/json_file.h"
#include "support/profile_sandbox.h"

namespace fs = std::filesystem;

namespace pixmerel::records {
namespace {

using testing::ProfileSandbox;

Json parse(const char* text) { return Json::parse(text); }

AppSettings settings_with(int products, int columns) {
  AppSettings s;
  s.columns_per_page = columns;
  for (int i = 0; i < products; ++i) s.products.push_back({"p" + std::to_string(i), "P", "P", 0, "print"});
  return s;
}

// A template with 7 rows of 60 px and 6 columns of 156 px.
Json seven_by_six() {
  return parse(R"({
    "columns_per_page": 6,
    "grid": {"rows": 7, "cols": 6, "left": 220, "top": 40, "cell_width": 156, "cell_height": 60, "extra": 1},
    "mark_boxes": [{"x": 10, "y": 17, "w": 28, "h": 26, "id": "k"}, 5, {"x": 118, "y": 17, "w": 28, "h": 26}],
    "row_to_product": ["a", "b"],
    "slots": [{"slot_id": "old"}],
    "frame_id_boxes_header": [{"x": 220, "y": 2, "w": 156, "h": 36}, {"x": 1000, "y": 9, "w": 156, "h": 10}]
  })");
}

Json load_written(const ProfileSandbox& box, const Json& tpl, const std::optional<AppSettings>& s) {
  const fs::path path = box.root() / "t.json";
  write_json_file_atomic(path, tpl, 4);
  return load_template(path_to_utf8(path), s);
}

TEST(LoadTemplate, rows_follow_products_with_worked_numbers) {
  ProfileSandbox box;
  struct Case {
    int products;
    long long cell_height;
    long long box_y, box_h;
  };
  // 420 px over 5 rows: 84 (boxes scaled by 84/60); over 8 rows: 52.5 -> 52.
  const Case cases[] = {{5, 84, 24, 36}, {8, 52, 15, 23}, {7, 60, 17, 26}};
  for (const auto& c : cases) {
    const Json t = load_written(box, seven_by_six(), settings_with(c.products, 6));
    EXPECT_EQ(t["grid"]["rows"], c.products);
    EXPECT_EQ(t["grid"]["cell_height"], c.cell_height) << c.products;
    EXPECT_EQ(t["grid"]["top"], 40);
    EXPECT_EQ(t["grid"]["extra"], 1);
    ASSERT_EQ(t["mark_boxes"].size(), 2u);
    EXPECT_EQ(t["mark_boxes"][0], (Json{{"x", 10}, {"y", c.box_y}, {"w", 28}, {"h", c.box_h}})) << c.products;
    EXPECT_EQ(t["row_to_product"].size(), static_cast<std::size_t>(c.products));
    EXPECT_EQ(t["slots"][1],
              parse(R"({"slot_id": "row_2_p1", "row_index": 1, "product_code": "p1", "enabled": true})"));
  }
}

TEST(LoadTemplate, columns_resize_and_header_boxes_resplit) {
  ProfileSandbox box;
  const Json t = load_written(box, seven_by_six(), settings_with(7, 8));
  EXPECT_EQ(t["columns_per_page"], 8);
  EXPECT_EQ(t["grid"]["cols"], 8);
  EXPECT_EQ(t["grid"]["cell_width"], 117);
  EXPECT_EQ(t["mark_boxes"][0], (Json{{"x", 8}, {"y", 17}, {"w", 21}, {"h", 26}}));  // 7.5 -> 8
  ASSERT_EQ(t["frame_id_boxes_header"].size(), 8u);
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(t["frame_id_boxes_header"][i], (Json{{"x", 220 + 117 * i}, {"y", 2}, {"w", 117}, {"h", 36}}));
  EXPECT_EQ(t["frame_id_boxes_badge"], Json::array());

  // 930 px over 4 columns: 232.5 -> 232.
  Json wide = seven_by_six();
  wide["grid"]["cols"] = 6;
  wide["grid"]["cell_width"] = 155;
  const Json four = load_written(box, wide, settings_with(7, 4));
  EXPECT_EQ(four["grid"]["cell_width"], 232);

  // No columns at all still leaves one column over the whole width.
  const Json one = load_written(box, seven_by_six(), settings_with(7, 0));
  EXPECT_EQ(one["columns_per_page"], 1);
  EXPECT_EQ(one["grid"]["cell_width"], 936);
  EXPECT_EQ(one["frame_id_boxes_header"], parse(R"([{"x": 220, "y": 2, "w": 936, "h": 36}])"));
}

TEST(LoadTemplate, grid_gaps_are_kept_in_the_total) {
  Json grid = parse(R"({"rows": 3, "cell_height": 50, "row_gap": 10})");  // 3*50 + 2*10 = 170
  resize_grid_rows(grid, 2);                                              // (170 - 10) / 2 = 80
  EXPECT_EQ(grid["cell_height"], 80);
  resize_grid_rows(grid, 0);
  EXPECT_EQ(grid["rows"], 2);
  Json odd = parse(R"({"cols": 2, "cell_width": 100, "column_gap": "4", "rows": 3, "cell_height": 50, "row_gap": -5})");
  resize_grid_cols(odd, 1);  // 2*100 + 4 = 204 in one column
  resize_grid_rows(odd, 1);  // a negative gap counts as none: 150
  EXPECT_EQ(odd["cell_width"], 204);
  EXPECT_EQ(odd["cell_height"], 150);
  EXPECT_EQ(rescale_mark_boxes(parse(R"([{"x": 3, "w": 1}])"), parse(R"({"cell_width": 100})"),
                               parse(R"({"cell_width": 10})")),
            parse(R"([{"x": 0, "y": 0, "w": 1, "h": 1}])"));
  EXPECT_EQ(resplit_frame_boxes(parse(R"([1, "x"])"), 4), Json::array());
}

TEST(LoadTemplate, slots_derived_without_settings) {
  ProfileSandbox box;
  Json t = parse(R"({"row_to_product": ["10x15", "dig"]})");
  EXPECT_EQ(load_written(box, t, std::nullopt)["slots"],
            parse(R"([{"slot_id": "row_1_10x15", "row_index": 0, "product_code": "10x15", "enabled": true},
                      {"slot_id": "row_2_dig", "row_index": 1, "product_code": "dig", "enabled": true}])"));
  t["row_to_product"] = Json::array();
  EXPECT_FALSE(load_written(box, t, std::nullopt).contains("slots"));
  const Json kept = load_written(box, seven_by_six(), std::nullopt);
  EXPECT_EQ(kept["slots"], parse(R"([{"slot_id": "old"}])"));
  EXPECT_EQ(kept["frame_id_boxes_header"].size(), 2u);
}

TEST(LoadTemplate, unreadable_file_gives_empty_object_and_file_is_never_changed) {
  ProfileSandbox box;
  const fs::path path = box.root() / "broken.json";
  testing::write_text(path, "{not json");
  EXPECT_EQ(load_template(path_to_utf8(path), settings_with(5, 8)), Json::object());
  EXPECT_EQ(testing::read_text(path), "{not json");
  EXPECT_EQ(load_template(path_to_utf8(box.root() / "missing.json"), settings_with(5, 8)), Json::object());

  testing::write_text(path, "[1, 2]");  // parsed, but not an object: synchronised from nothing
  const Json from_array = load_template(path_to_utf8(path), settings_with(2, 3));
  EXPECT_EQ(from_array["row_to_product"], parse(R"(["p0", "p1"])"));
  EXPECT_EQ(from_array["columns_per_page"], 3);
  EXPECT_FALSE(from_array.contains("grid"));

  write_json_file_atomic(path, seven_by_six(), 4);
  const std::string before = testing::read_text(path);
  load_template(path_to_utf8(path), settings_with(5, 8));
  EXPECT_EQ(testing::read_text(path), before);
}

TEST(LoadTemplate, non_object_grid_is_kept) {
  ProfileSandbox box;
  Json t = seven_by_six();
  t["grid"] = "broken";
  const Json out = load_written(box, t, settings_with(3, 6));
  EXPECT_EQ(out["grid"], "broken");
  EXPECT_EQ(out["row_to_product"], parse(R"(["p0", "p1", "p2"])"));
  EXPECT_EQ(out["slots"].size(), 3u);
}

TEST(LoadTemplate, relative_path_resolves_against_installation_folder) {
  ProfileSandbox box;
  write_json_file_atomic(box.root() / "install" / "config" / "t.json", parse(R"({"template_id": "rel"})"), 4);
  EXPECT_EQ(load_template(std::string("config/t.json"))["template_id"], "rel");
  write_json_file_atomic(box.config() / "template.json", parse(R"({"template_id": "cfg"})"), 4);
  EXPECT_EQ(load_template()["template_id"], "cfg");
}

TEST(ShippedTemplate, default_profile_template_fits_the_printed_table_and_fallback_matches) {
  const Json tpl = read_json_file(testing::shipped_default_profile_dir() / "order_sheet_template.json");
  const Json fallback = read_json_file(testing::source_dir() / "resources" / "template.json");
  EXPECT_EQ(tpl, fallback);
  EXPECT_EQ(tpl["template_id"], "default_order_sheet");
  // Six frame columns of 156 px after a 220 px name column, seven product rows.
  EXPECT_EQ(tpl["grid"]["rows"], 7);
  EXPECT_EQ(tpl["grid"]["cols"], 6);
  EXPECT_EQ(tpl["grid"]["cell_width"], 156);
  EXPECT_EQ(tpl["grid"]["cell_height"], 60);
  // The insides of the printed 28 x 26 copy boxes (x 10, 46, 82, 118; y 17): the
  // outline and its anti-aliased edge (3 px) are left out of the measurement.
  EXPECT_EQ(tpl["mark_boxes"], parse(R"([{"x": 13, "y": 20, "w": 23, "h": 21}, {"x": 49, "y": 20, "w": 23, "h": 21},
                                         {"x": 85, "y": 20, "w": 23, "h": 21}, {"x": 121, "y": 20, "w": 23, "h": 21}])"));
  EXPECT_EQ(tpl["row_to_product"].size(), 7u);
  EXPECT_EQ(tpl["slots"].size(), 7u);
  EXPECT_EQ(tpl["frame_id_boxes_header"].size(), 6u);
}

}  // namespace
}  // namespace pixmerel::records
