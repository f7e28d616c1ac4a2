#pragma once
// Brings the raw JSON object of each profile file to the current format: fills in
// missing keys with their defaults and normalises a few list and flag values.
// The input is never changed; the result is an independent copy.
#include <string>

#include "common/json.h"

namespace pixmerel::profiles {

Json migrate_company_profile_data(const Json& data);
Json migrate_product_profile_data(const Json& data);
Json migrate_price_profile_data(const Json& data);
Json migrate_control_sheet_profile_data(const Json& data);
Json migrate_recognition_profile_data(const Json& data, const std::string& template_id = "default_order_sheet");
Json migrate_profile_bundle_data(const Json& data,
                                 const std::string& recognition_profile_id = "legacy_default_recognition");

// Ends trimmed only (inner whitespace kept); a non-string or empty result gives d.
std::string trimmed_text(const Json& v, const std::string& d = {});
// Array elements through trimmed_text, empty results dropped; a non-array gives [].
Json trimmed_text_list(const Json& v);

}  // namespace pixmerel::profiles
