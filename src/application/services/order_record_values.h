#pragma once
// The value rules shared by the order record files (pricing snapshot, calculated
// order, bundle): how a JSON value is read and how a C++ value is written.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"

namespace pixmerel::application::order_values {

// Text: a non-text value is empty; whitespace runs become one space; ends trimmed.
std::string text_of(const Json& v);
std::string text_of(const std::string& s);

// Integer conversion (numbers truncated toward zero, decimal text converted),
// raised to 0 and kept within int; `fallback` when the value is not convertible.
int non_negative(const Json& v, int fallback = 0);
// A present key: its non-negative value; a missing one: `missing`.
int non_negative_or(const Json& obj, const char* key, int missing, int not_convertible);
inline int non_negative(long long v) { return v < 0 ? 0 : (v > INT32_MAX ? INT32_MAX : static_cast<int>(v)); }

// Money (whole roubles): integer conversion raised to 0, kept 64-bit; `fallback`
// when the value is not convertible.
long long money(const Json& v, long long fallback = 0);
inline long long money(long long v) { return v < 0 ? 0 : v; }

// JSON truthiness: false, null, 0, empty text, array or object are false.
bool truthy(const Json& v);

// Optional frame number: absent for a missing or null value.
std::optional<int> optional_non_negative(const Json& v);
Json optional_json(const std::optional<int>& v);

// The non-empty normalised texts of an array (a non-array gives none).
std::vector<std::string> text_list(const Json& v);
// Every element as a non-negative integer (a non-array gives none).
std::vector<int> int_list(const Json& v);
Json int_list_json(const std::vector<int>& v);

// Only non-empty strings, each once, in first-seen order.
std::vector<std::string> unique_issues(const std::vector<std::string>& issues);
// The same over a JSON array (non-strings dropped; a non-array gives none).
std::vector<std::string> unique_issues(const Json& issues);

// {"valid": ok, "issues": [...]}
Json validation_json(bool ok, const std::vector<std::string>& issues);

}  // namespace pixmerel::application::order_values
