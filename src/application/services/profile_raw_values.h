#pragma once
// Reading the raw product list of a profile file as the profile import and the
// profile editor both see it (values taken as they are, not normalised).
#include <string>
#include <vector>

#include "common/json.h"
#include "domain/profile_models.h"

namespace pixmerel::application::profile_raw {

// Truthiness as the files' original tooling saw it: false, 0, null and empty
// strings, arrays and objects are "not given".
bool truthy(const Json& v);

// A value used "as it is" in a text field: strings unchanged, anything else its JSON text.
std::string as_text(const Json& v);

// The entries of the product file's "products" array that give a code, a label and
// a kind, in file order; the output folder defaults to the label, "is_active" to true.
std::vector<ProductDefinition> product_entries(const Json& product_file);

}  // namespace pixmerel::application::profile_raw
