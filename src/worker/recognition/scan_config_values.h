#pragma once
// Typed reads of one value of a recognition configuration object (the template's
// "scan" or "sheet_dewarp" object). Each step reads its keys once into a small
// struct with these, so a wrong-typed or missing value takes the step's default.
#include <string>
#include <string_view>

#include "common/json.h"

namespace pixmerel::recognition::cfg {

// Integer: a JSON integer, a real truncated toward zero, or decimal text.
int read_int(const Json& obj, std::string_view key, int d);
// Real: a JSON number or numeric text.
double read_real(const Json& obj, std::string_view key, double d);
// Boolean: a JSON boolean; a number is true unless 0; "true"/"false"-like text.
bool read_bool(const Json& obj, std::string_view key, bool d);
// Text: a JSON string as it is.
std::string read_string(const Json& obj, std::string_view key, std::string_view d);

}  // namespace pixmerel::recognition::cfg
