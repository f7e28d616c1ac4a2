#pragma once
// Text rules shared by every reader: Unicode whitespace, code-point counts and
// the small normalisations the file formats rely on. All strings are UTF-8;
// invalid bytes are treated as U+FFFD.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace pixmerel::text {

// Whitespace as Python's str.isspace() sees it (Unicode White_Space plus the
// ASCII separators 0x1C..0x1F).
bool is_space(char32_t c);

std::u32string to_u32(std::string_view utf8);
std::string to_utf8(std::u32string_view text);
std::string to_utf8(char32_t c);

// Both ends trimmed of Unicode whitespace.
std::string trim(std::string_view s);
// Runs of Unicode whitespace become one space; both ends trimmed.
std::string collapse_whitespace(std::string_view s);

std::size_t code_point_count(std::string_view s);
// The first `limit` code points of `s`.
std::string truncate_code_points(std::string_view s, std::size_t limit);
// Longer than `limit` code points: cut to `limit - marker length` and `marker` appended.
std::string ellipsize(std::string_view s, std::size_t limit, std::string_view marker = "...");

// Unicode-aware lower case.
std::string to_lower(std::string_view s);

// Python int(text) for plain decimal text: optional surrounding whitespace and
// sign, ASCII digits. Anything else (including "1.5", "", "abc") gives nullopt.
std::optional<long long> parse_decimal_integer(std::string_view s);

// Whether `s` is valid UTF-8.
bool is_valid_utf8(std::string_view s);

}  // namespace pixmerel::text
