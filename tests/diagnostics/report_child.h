// What the report tests share: the rows of a terse traceback table, and a
// report made in a child process with the report's variables as the test
// sets them.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "runtime/diagnostics/traceback.h"
#include "runtime/io_api.h"
#include "runtime/platform/platform.h"
#include "support/child_run.h"
#include "support/system.h"
#include "units/keyword_list.h"

namespace outfield::report_tests {

using testing::ChildResult;

// Work after a call keeps it from becoming a jump.
inline volatile int calls_made = 0;
inline void count_call() { calls_made = calls_made + 1; }

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

inline std::string trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

struct Row {
  std::string image, pc, routine, line, source;
};

// Splits a terse row at its columns; the separators must be blanks. The
// program counter takes eight columns, or as many as its digits need (an
// address of a 64-bit Windows image has nine); the columns after it move.
inline Row split_row(const std::string& row) {
  EXPECT_GE(row.size(), 61u) << row;
  if (row.size() < 61) return {};
  const std::size_t pc_end = std::max<std::size_t>(row.find(' ', 19), 27);
  const std::size_t shift = std::min(pc_end, row.size()) - 27;
  if (row.size() < 61 + shift) return {};
  for (std::size_t gap : {std::size_t{17}, 27 + shift, 46 + shift, 58 + shift}) {
    EXPECT_EQ(row.substr(gap, 2), "  ") << row;
  }
  return Row{trimmed(row.substr(0, 17)), row.substr(19, 8 + shift),
             trimmed(row.substr(29 + shift, 17)), trimmed(row.substr(48 + shift, 10)),
             row.substr(60 + shift)};
}

inline std::string terse_header() {
  char header[128];
  return std::string(header, format_terse_header(header, sizeof header));
}

// The rows of a terse table, after its header.
inline std::vector<Row> rows_of(const std::string& table) {
  std::vector<Row> rows;
  const std::vector<std::string> lines = lines_of(table);
  for (std::size_t i = 1; i < lines.size(); ++i) rows.push_back(split_row(lines[i]));
  return rows;
}

// Variables of the report that the child starts without.
inline const char* const kReportVariables[] = {"FOR_DISABLE_STACK_TRACE",
                                               "FOR_DIAGNOSTIC_LOG_FILE",
                                               "FOR_DISABLE_DIAGNOSTIC_DISPLAY",
                                               "FORT0",
                                               "TBK_ENABLE_VERBOSE_STACK_TRACE",
                                               "FOR_ENABLE_VERBOSE_STACK_TRACE",
                                               "FOR__IS_DEBUGGER_PRESENT",
                                               "FOR_DEBUGGER_IS_PRESENT",
                                               "f77_dump_flag",
                                               "vexmark_dump_flag",
                                               "FORT_BUFFERED"};

// Runs body in a child with its standard error captured and the given
// variables set; a body that returns ends the child with status 0.
inline ChildResult in_child(const std::map<std::string, std::string>& env,
                            const std::function<void()>& body) {
  return testing::run_in_child([&] {
    for (const char* name : kReportVariables) testing::set_env_var(name, nullptr);
    for (const auto& [name, value] : env) testing::set_env_var(name.c_str(), value.c_str());
    body();
  });
}

// A line on the standard error stream after the report, if the run goes on.
inline void went_on() {
  static const char kText[] = "the run went on\n";
  std::size_t written = 0;
  platform::write_all(platform::standard_handle(platform::StdStream::Error), kText,
                      sizeof kText - 1, &written);
}

inline const std::string kError200 =
    "forrtl: error (200): program aborting due to control-C event\r\n";

// A record that waits in the buffer of a unit opened with BUFFERED='YES'.
inline void write_buffered_record(std::int32_t unit, const std::string& path,
                                  const std::string& text) {
  testing::SpecifierList list;
  list.text(specifier::kFile, path)
      .text(specifier::kStatus, "REPLACE")
      .text(specifier::kBuffered, "YES");
  IoStatement open{};
  if (open_unit(&open, unit, 0x8384FF01, list.specifiers(), list.values(), 0) != kSuccess)
    std::_Exit(90);
  static const std::uint8_t descriptor[] = {item_type::kCharacter, item_form::kCharacter,
                                            item_end::kLast, 0};
  const CharacterArg item{static_cast<std::int32_t>(text.size()), text.data()};
  IoStatement write{};
  if (begin_list_write(&write, unit, 0, descriptor, &item, 0) != kSuccess) std::_Exit(91);
}

}  // namespace outfield::report_tests
