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

}  // namespace outfield::testing
