/*
 * Applies the size and nesting limits before nlohmann's parser sees the text. parse_json_text
 * first checks the size, then has json_nesting_depth scan the brackets, and only then builds the
 * tree. Failures come back as short codes, which describe_json_error turns into words.
 */
#include "common/json_reader.h"

namespace pixmerel {

int json_nesting_depth(std::string_view text, int stop_above) {
  int depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (const char c : text) {
    // Brackets inside strings do not count, and an escaped quote does not end the string.
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        // "[[1],{}]" gives 2: siblings reuse a level.
        if (++depth > deepest) {
          deepest = depth;
          if (deepest > stop_above) return deepest;
        }
        break;
      case ']':
      case '}':
        // Stray closing brackets cannot push the depth below zero and so hide later nesting.
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return deepest;
}

JsonReadResult parse_json_text(std::string_view text, const JsonLimits& limits) {
  JsonReadResult r;
  if (text.size() > limits.max_bytes) {
    r.error = "json_too_large";
    return r;
  }
  if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF && static_cast<unsigned char>(text[1]) == 0xBB &&
      static_cast<unsigned char>(text[2]) == 0xBF) {
    text.remove_prefix(3);
  }
  if (json_nesting_depth(text, limits.max_depth) > limits.max_depth) {
    r.error = "json_too_deep";
    return r;
  }
  // With exceptions off, a syntax error yields a discarded value instead of a throw.
  Json parsed = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) {
    r.error = "json_invalid";
    return r;
  }
  r.value = std::move(parsed);
  return r;
}

std::string describe_json_error(const std::string& error, const JsonLimits& limits) {
  if (error == "json_too_large") return "larger than " + std::to_string(limits.max_bytes) + " bytes";
  if (error == "json_too_deep") return "nested deeper than " + std::to_string(limits.max_depth) + " levels";
  if (error == "json_invalid") return "not valid JSON";
  return error;
}

}  // namespace pixmerel
