#pragma once
// Forgiving readers for single JSON values. Each takes the value (or a key of an
// object) and a default, and never throws.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace pixmerel::jv {

// The value under `key` when `obj` is an object holding it, else nullptr-json.
const Json& member(const Json& obj, std::string_view key);

// Integer reading: a JSON integer as it is, a real truncated toward zero, a text
// holding a decimal integer converted; anything else (booleans included) nullopt.
std::optional<long long> to_integer(const Json& v);
long long read_int(const Json& v, long long d);
long long read_int(const Json& obj, std::string_view key, long long d);

// Count: like integer reading, plus true/false as 1/0; negatives become 0.
long long read_count(const Json& v, long long d);
long long read_count(const Json& obj, std::string_view key, long long d);

// Flag: a boolean as it is; "true"/"yes"/"y"/"1" and "false"/"no"/"n"/"0"
// (trimmed, any case); anything else d.
bool read_flag(const Json& v, bool d);
bool read_flag(const Json& obj, std::string_view key, bool d);

// Strict types: the value when it has that JSON type, else d.
bool read_bool(const Json& v, bool d);
bool read_bool(const Json& obj, std::string_view key, bool d);
std::string read_string(const Json& v, std::string_view d = {});
std::string read_string(const Json& obj, std::string_view key, std::string_view d);

// Text: a string with whitespace runs collapsed and ends trimmed; a non-string or
// an empty result gives d.
std::string read_text(const Json& v, std::string_view d = {});
std::string read_text(const Json& obj, std::string_view key, std::string_view d);
// Trimmed text: ends trimmed only; a non-string or an empty result gives d.
std::string read_trimmed_text(const Json& v, std::string_view d = {});

// Object: a JSON object as it is, anything else an empty object.
Json read_object(const Json& v);
Json read_object(const Json& obj, std::string_view key);

// Text list: array elements through text, empty results dropped.
std::vector<std::string> read_text_list(const Json& v);

// Real: a JSON number as it is, a numeric text converted; anything else d.
double read_real(const Json& v, double d);
double read_real(const Json& obj, std::string_view key, double d);

}  // namespace pixmerel::jv
