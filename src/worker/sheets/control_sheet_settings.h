#pragma once
// The control-sheet settings of a profile: watermark, QR settings, sheet texts
// and product rows, read once at the start of a run or preview.
#include <string>

#include "common/json.h"
#include "worker/sheets/sheet_layout.h"

namespace pixmerel::sheets {

// Derives the settings from the profile's parts: the control sheet's
// "watermark", "qr" and "texts" objects, the company's "branding", the price
// profile's "promo_rules" and the printed rows. Throws std::invalid_argument when
// the watermark alpha or the QR version is not a number.
ControlSheetSettings control_sheet_settings_from_parts(const Json& watermark, const Json& qr, const Json& texts,
                                                       const Json& branding, const Json& promo_rules,
                                                       std::vector<MatrixRow> rows);

// The settings of a profile; any error reading it gives the built-in settings.
ControlSheetSettings control_sheet_profile_defaults(const std::string& profile_id);

// The normalised frames per order of a profile (3..12, default 6).
int frames_per_sheet_for_profile(const std::string& profile_id);
// The rows a profile prints: its own, or the built-in rows when it has none.
std::vector<MatrixRow> matrix_rows_for_profile(const std::string& profile_id);

// Python-style truth of a JSON value: false only for false, null, 0, "", [] and {}.
bool json_truthy(const Json& value);

}  // namespace pixmerel::sheets
