// <regex> for tests. GCC 12 warns about its own std::function internals
// (-Wmaybe-uninitialized) when they are inlined under the sanitizers; the
// warning is about the library, not our code. And the literal text of a
// pattern.
#pragma once

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop

#include <string>
#include <string_view>

#include <gmock/gmock.h>

namespace outfield::testing {

// Text as a death test's pattern that matches it literally (a full path
// holds dots, and on Windows backslashes).
inline std::string regex_literal(const std::string& text) {
  std::string pattern;
  for (char c : text) {
    if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) pattern += '\\';
    pattern += c;
  }
  return pattern;
}

// A matcher of text against a whole ECMAScript regular expression, the
// same on every platform (a death test's own patterns are POSIX's extended
// ones on POSIX and GoogleTest's simple ones on Windows, which have no
// bracket expressions).
inline auto matches_whole(const std::string& pattern) {
  return ::testing::Truly(
      [re = std::regex(pattern)](const std::string& text) { return std::regex_match(text, re); });
}

// The same for a pattern matched anywhere in the text.
inline auto contains_pattern(const std::string& pattern) {
  return ::testing::Truly(
      [re = std::regex(pattern)](const std::string& text) { return std::regex_search(text, re); });
}

}  // namespace outfield::testing
