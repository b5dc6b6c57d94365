// The end-to-end tests of program exceptions: the test program that faults
// on purpose, run with the report's variables cleared, and what its report
// and its unit show.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "e2e/traceback_rows.h"
#include "support/run_program.h"

namespace outfield::testing {

class Exceptions : public ::testing::Test {
 protected:
  RunResult run(const std::string& fault, std::map<std::string, std::string> env = {}) {
    RunOptions options;
    options.directory = dir.path();
    options.env = std::move(env);
    options.unset = {"FOR_IGNORE_EXCEPTIONS",
                     "FOR__IS_DEBUGGER_PRESENT",
                     "FOR_DEBUGGER_IS_PRESENT",
                     "FOR_DISABLE_STACK_TRACE",
                     "FORT0",
                     "FOR_DIAGNOSTIC_LOG_FILE",
                     "FOR_DISABLE_DIAGNOSTIC_DISPLAY",
                     "FORT_BUFFERED"};
#if defined(__SANITIZE_ADDRESS__)
    const char* inherited = std::getenv("ASAN_OPTIONS");
    options.env["ASAN_OPTIONS"] = std::string(inherited != nullptr ? inherited : "") +
                                  ":handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0";
#endif
    return run_program({OUTFIELD_FAULT_PROGRAM, fault}, options);
  }
  std::string unit_file() const { return read_file(dir.file("fort.10")); }

  // The routine of a row of the traceback: the first is the routine that
  // faulted, the second its caller.
  static std::string routine_at(const std::string& err, std::size_t line_length,
                                std::size_t index) {
    std::size_t row = line_length + kHeader.size();
    for (std::size_t i = 0; i < index && row < err.size(); ++i) {
      const std::size_t end = err.find('\n', row);
      row = end == std::string::npos ? err.size() : end + 1;
    }
    if (err.size() <= row) return "";
    const std::vector<Row> rows = rows_of(err.substr(row, err.find('\n', row) - row));
    return rows.empty() ? "" : rows.front().routine;
  }

  struct FaultCase {
    const char* fault;
    const char* line;
    int status;
    const char* routine;           // first row of the traceback; nullptr: not checked
    const char* caller = nullptr;  // the second row; nullptr: not checked
  };

  // The fault's report, its status, and the unit closed with its record,
  // with the unit's output unbuffered and buffered.
  void expect_reported(const FaultCase& c) {
    for (bool buffered : {false, true}) {
      SCOPED_TRACE(std::string(c.fault) + (buffered ? ", buffered" : ""));
      std::remove(dir.file("fort.10").c_str());
      std::map<std::string, std::string> env;
      if (buffered) env["FORT_BUFFERED"] = "yes";
      const RunResult result = run(c.fault, env);
      EXPECT_FALSE(result.signaled);
      EXPECT_EQ(result.status, c.status);
      const std::string line = c.line;
      EXPECT_EQ(result.err.substr(0, line.size() + kHeader.size()), line + kHeader) << result.err;
      if (c.routine != nullptr) {
        EXPECT_EQ(routine_at(result.err, line.size(), 0), c.routine) << result.err;
      }
      if (c.caller != nullptr) {
        EXPECT_EQ(routine_at(result.err, line.size(), 1), c.caller) << result.err;
      }
      EXPECT_EQ(unit_file(), " before the fault\r\n") << "the unit was closed with its record";
    }
  }

  TempDir dir;
};

}  // namespace outfield::testing
