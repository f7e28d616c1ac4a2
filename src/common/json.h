#pragma once
// The one JSON type of the project: insertion-ordered, so files keep the key
// order their writers give and rewrites keep the order they were read in.
#include <nlohmann/json.hpp>

namespace pixmerel {
using Json = nlohmann::ordered_json;
}
