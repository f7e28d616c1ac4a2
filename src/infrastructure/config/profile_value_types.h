#pragma once
// The raw values of a profile folder checked for their types before the
// forgiving readers replace a wrong one by its default: a price given as a word
// or a grid given as a number must make the profile fail validation, not turn
// silently into prices of 0 and a template without a grid.
#include <filesystem>
#include <string>
#include <vector>

namespace pixmerel::profiles {

// One error per value of the wrong type, naming the file and the key
// ("price_profile.json: prices_by_product_code.10x15 must be a number").
// Missing files, missing keys and null values are not errors here.
std::vector<std::string> profile_value_type_errors(const std::filesystem::path& folder);

}  // namespace pixmerel::profiles
