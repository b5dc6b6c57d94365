// An argument as a Windows command line holds it, for the programs the
// tests start (support/process_windows.cpp, e2e/console_host.cpp).
#pragma once

#include <string>

namespace outfield::testing {

// One argument as the C run-time's parser of a command line takes it back:
// in quotation marks when it holds a blank or a quote or is empty, with
// the backslashes before a quote (and before the closing one) doubled.
inline std::string quoted_argument(const std::string& argument) {
  if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) {
    return argument;
  }
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') backslashes = 2 * backslashes + 1;
    out.append(backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(2 * backslashes, '\\');
  return out + "\"";
}

}  // namespace outfield::testing
