#pragma once
// The profile editor's view of one profile: company name, products with prices,
// promotion settings, frames per child, tables-only mode and the sheet texts.
// Saving writes the profile files back (unknown keys kept) and keeps the
// recognition template's rows in step with the active products; a template
// generated for our own printed layout is regenerated whole for the frames per
// child and the tables-only mode.
//
// Errors: bad product rows and an unknown product code throw ProfileEditError with the message the editor shows; write
// errors propagate as std::filesystem::filesystem_error. A save stages every
// file first and replaces the old ones only when all were written.
#include <QImage>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "application/services/profile_file_writer.h"
#include "common/json.h"
#include "domain/product_price_snapshot.h"

namespace pixmerel::application {

class ProfileEditError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct EditableProductRow {
  std::string product_code;
  std::string label;
  std::string kind;
  std::string output_folder;
  long long unit_price = 0;  // whole roubles
  bool is_active = true;

  bool operator==(const EditableProductRow&) const = default;
};

struct EditableProfileSnapshot {
  std::string profile_id;
  std::string company_name;
  std::string bundle_id;
  std::vector<EditableProductRow> products;
  int frames_per_child = 6;
  int promo_threshold = 2000;
  bool free_digital_enabled = true;
  bool tables_only_mode = false;
  std::string instruction_line;
  std::string promo_line;
  std::string promo_note_line;

  bool operator==(const EditableProfileSnapshot&) const = default;
};

struct ControlSheetPreviewRow {
  std::string product_code;
  std::string label;
  std::string kind;
  long long unit_price = 0;
  std::string output_folder;

  bool operator==(const ControlSheetPreviewRow&) const = default;
};

struct ControlSheetPreview {
  std::vector<ControlSheetPreviewRow> rows;  // active products only
  int active_count = 0;
  int inactive_count = 0;
  long long total_price = 0;  // sum of the active rows' prices
};

// What the preview drawing is asked for (every value given explicitly).
struct ControlSheetPreviewRequest {
  std::string profile_id;
  std::vector<std::pair<std::string, std::string>> matrix_rows;  // (label, "300р")
  int frames_per_order = 6;
  std::string promo_line;       // empty when free digital is off
  std::string promo_note_line;  // likewise
  std::string instruction_line;
  long long promo_threshold = 2000;  // put in place of "{порог}" in the promo texts
};
using ControlSheetPreviewRenderer = std::function<QImage(const ControlSheetPreviewRequest&)>;

// The checked product rows, or the row messages joined by "; ".
struct ValidatedProducts {
  bool ok = true;
  std::vector<EditableProductRow> rows;
  std::string error;
};
ValidatedProducts validate_product_rows(const std::vector<EditableProductRow>& rows);

// The table the profile prints: frames per child and the tables-only mode.
struct PrintedTableShape {
  int frames_per_child = 6;
  bool tables_only_mode = false;
};

// The template in step with the active codes: "row_to_product" and "slots"
// rewritten. A template generated for one of our printed layouts (its "layout"
// key) gets that layout's exact geometry for the codes; with a shape, for the
// shape's frames and in the shape's layout (tables-only or photo half). Any
// other template has its rows re-divided over the same height and its mark
// boxes scaled. No codes: unchanged.
Json sync_order_sheet_template(const Json& tpl, const std::vector<std::string>& active_codes,
                               const std::optional<PrintedTableShape>& shape = std::nullopt);

// The default promo line for a threshold ("" when free digital is off).
std::string default_promo_line(bool free_digital, int threshold);
std::string default_promo_note_line(bool free_digital);

class ProfileSettingsService {
 public:
  // `profile_id` through the text rule with default "default"; the profile
  // folder is created when missing. No renderer: the control-sheet drawing;
  // no writer: atomic file writes.
  explicit ProfileSettingsService(const std::string& profile_id = "default", ControlSheetPreviewRenderer renderer = {},
                                  ProfileFileWriter writer = {});

  const std::string& profile_id() const { return profile_id_; }
  const std::filesystem::path& profile_folder() const { return folder_; }

  EditableProfileSnapshot load_snapshot() const;
  void save_snapshot(const EditableProfileSnapshot& snapshot) const;
  ControlSheetPreview preview_control_sheet(const std::optional<EditableProfileSnapshot>& snapshot = {}) const;
  QImage render_control_sheet_preview(const std::optional<EditableProfileSnapshot>& snapshot = {}) const;
  ProductPriceSnapshot build_price_snapshot(const std::optional<EditableProfileSnapshot>& snapshot = {}) const;

  EditableProfileSnapshot create_product(const EditableProductRow& row) const;
  EditableProfileSnapshot update_product(const std::string& product_code, const EditableProductRow& row) const;
  EditableProfileSnapshot delete_product(const std::string& product_code) const;

 private:
  Json read(const char* file) const;

  std::string profile_id_;
  std::filesystem::path folder_;
  ControlSheetPreviewRenderer renderer_;
  ProfileFileWriter writer_;
};

}  // namespace pixmerel::application
