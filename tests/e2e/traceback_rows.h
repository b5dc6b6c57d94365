// The rows of a terse traceback table as the end-to-end tests read them.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/regex.h"

namespace outfield::testing {

// The line above the rows.
inline const std::string kHeader =
    "Image              PC        Routine            Line        Source             \n";

struct Row {
  std::string image, pc, routine, line, source;
};

// The rows of a terse table (the text after its header); a line that is not
// a row fails the test.
inline std::vector<Row> rows_of(const std::string& table) {
  static const std::regex kRow(R"((.{17})  ([0-9A-F]{8,})  (.{17})  (.{10})  (.+))");
  std::vector<Row> rows;
  std::size_t start = 0;
  while (start < table.size()) {
    const std::size_t end = table.find('\n', start);
    const std::string line = table.substr(start, end - start);
    start = end == std::string::npos ? table.size() : end + 1;
    std::smatch match;
    if (!std::regex_match(line, match, kRow)) {
      ADD_FAILURE() << "not a row: [" << line << "]";
      continue;
    }
    auto trim = [](std::string text) {
      text.erase(0, text.find_first_not_of(' '));
      text.erase(text.find_last_not_of(' ') + 1);
      return text;
    };
    rows.push_back(Row{trim(match[1]), match[2], trim(match[3]), trim(match[4]), match[5]});
  }
  return rows;
}

}  // namespace outfield::testing
