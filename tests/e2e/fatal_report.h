// The fatal report's end-to-end tests: a field file whose second record is
// too short, the run of the program on it, and the report's parts.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "e2e/traceback_rows.h"
#include "support/regex.h"
#include "support/run_program.h"

namespace outfield::testing {

inline std::string int32_bytes(std::uint32_t value) {
  const char bytes[4] = {static_cast<char>(value), static_cast<char>(value >> 8),
                         static_cast<char>(value >> 16), static_cast<char>(value >> 24)};
  return std::string(bytes, 4);
}

// One sequential binary record: its length, the data, the length again.
inline std::string framed(const std::string& data) {
  const std::string length = int32_bytes(static_cast<std::uint32_t>(data.size()));
  return length + data + length;
}

// NX, NY, then a record of the given number of 4-byte reals (all 0.5).
inline std::string field(std::int32_t nx, std::int32_t ny, std::size_t values) {
  std::string cells;
  for (std::size_t k = 0; k < values; ++k) cells += int32_bytes(0x3F000000);
  return framed(int32_bytes(static_cast<std::uint32_t>(nx)) +
                int32_bytes(static_cast<std::uint32_t>(ny))) +
         framed(cells);
}

inline const std::string kVerboseHeading = "\n\nTraceback symbolic or hex stack dump follows:\n\n";

// The line of the driver's second READ, where the failure is raised.
inline int second_read_line() {
  std::ifstream source(OUTFIELD_SOURCE_DIR "/converter/Main_outfield.cpp");
  std::string text;
  for (int number = 1; std::getline(source, text); ++number) {
    if (text.find("begin_unformatted_read(") != std::string::npos &&
        text.find("kRealBlockLast") != std::string::npos) {
      return number;
    }
  }
  return -1;
}

class FatalReport : public ::testing::Test {
 protected:
  void SetUp() override { write_file(dir.file("in.bin"), field(2, 2, 2)); }

  // shell_limits: ulimit commands a POSIX shell runs before the program.
  RunResult run(const std::map<std::string, std::string>& env = {},
                const std::string& shell_limits = "") {
    std::vector<std::string> argv{OUTFIELD_BINARY, "in.bin"};
    if (!shell_limits.empty()) {
      argv.insert(argv.begin(), {"/bin/sh", "-c", shell_limits + "; exec \"$0\" \"$@\""});
    }
    RunOptions options;
    options.directory = dir.path();
    options.env = env;
    options.unset = {"FORT0",
                     "FOR_DISABLE_STACK_TRACE",
                     "FOR_DIAGNOSTIC_LOG_FILE",
                     "FOR_DISABLE_DIAGNOSTIC_DISPLAY",
                     "TBK_ENABLE_VERBOSE_STACK_TRACE",
                     "FOR_ENABLE_VERBOSE_STACK_TRACE",
                     "FOR__IS_DEBUGGER_PRESENT",
                     "FOR_DEBUGGER_IS_PRESENT",
                     "f77_dump_flag",
                     "vexmark_dump_flag",
                     "FORT_BUFFERED",
                     "F_UFMTENDIAN"};
    for (auto it = options.unset.begin(); it != options.unset.end();) {
      it = env.count(*it) != 0 ? options.unset.erase(it) : it + 1;
    }
    return run_program(argv, options);
  }

  std::string line67() const {
    return "forrtl: severe (67): input statement requires too much data, unit 18, file " +
           dir.file("in.bin") + "\r\n";
  }

  // The report is the line, the header and well-formed rows.
  void expect_terse_report(const std::string& report) {
    const std::string start = line67() + kHeader;
    ASSERT_EQ(report.substr(0, start.size()), start) << report;
    EXPECT_FALSE(rows_of(report.substr(start.size())).empty());
  }

  TempDir dir;
};

}  // namespace outfield::testing
