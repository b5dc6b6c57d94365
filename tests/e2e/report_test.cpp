// The fatal report of the built program end to end: a field file whose
// second record is too short makes the second READ fail, and the message
// line, the traceback, the log file, the display and redirection switches
// and the exit status are checked on the real process.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>
#include "support/regex.h"

#include "support/run_program.h"

namespace outfield::testing {
namespace {

std::string int32_bytes(std::uint32_t value) {
  const char bytes[4] = {static_cast<char>(value), static_cast<char>(value >> 8),
                         static_cast<char>(value >> 16), static_cast<char>(value >> 24)};
  return std::string(bytes, 4);
}

// One sequential binary record: its length, the data, the length again.
std::string framed(const std::string& data) {
  const std::string length = int32_bytes(static_cast<std::uint32_t>(data.size()));
  return length + data + length;
}

// NX, NY, then a record of the given number of 4-byte reals (all 0.5).
std::string field(std::int32_t nx, std::int32_t ny, std::size_t values) {
  std::string cells;
  for (std::size_t k = 0; k < values; ++k) cells += int32_bytes(0x3F000000);
  return framed(int32_bytes(static_cast<std::uint32_t>(nx)) +
                int32_bytes(static_cast<std::uint32_t>(ny))) +
         framed(cells);
}

const std::string kHeader =
    "Image              PC        Routine            Line        Source             \n";
const std::string kVerboseHeading = "\n\nTraceback symbolic or hex stack dump follows:\n\n";

// The line of the driver's second READ, where the failure is raised.
int second_read_line() {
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

struct Row {
  std::string image, pc, routine, line, source;
};

// The rows of a terse table (the text after its header); a line that is not
// a row fails the test.
std::vector<Row> rows_of(const std::string& table) {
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

class FatalReport : public ::testing::Test {
 protected:
  void SetUp() override { write_file(dir.file("in.bin"), field(2, 2, 2)); }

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

TEST_F(FatalReport, ShortSecondRecordGivesTheLineTheTracebackAndStatus67) {
  const RunResult result = run();
  EXPECT_EQ(result.status, 67);
  EXPECT_FALSE(result.signaled);
  EXPECT_EQ(result.out, "");
  EXPECT_FALSE(file_exists(dir.file("cxy.dat")));

  const std::string start = line67() + kHeader;
  ASSERT_EQ(result.err.substr(0, start.size()), start) << result.err;
  const std::vector<Row> rows = rows_of(result.err.substr(start.size()));
  const Row* driver = nullptr;
  for (const Row& row : rows) {
    if (row.routine == "MAIN__") driver = &row;
  }
  ASSERT_NE(driver, nullptr) << result.err;
  EXPECT_EQ(driver->image, "outfield");
  EXPECT_EQ(driver->line, std::to_string(second_read_line()));
  EXPECT_EQ(driver->source, "Main_outfield.cpp");
  // The program counter is an offset in the position-independent image,
  // not an address of the running process.
  EXPECT_LT(std::stoull(driver->pc, nullptr, 16), read_file(OUTFIELD_BINARY).size());
  // The rows inside it are the run-time's, from its own sources.
  EXPECT_EQ(rows.front().image, "outfield");
  EXPECT_NE(rows.front().routine, "Unknown");
}

TEST_F(FatalReport, DisableStackTraceLeavesTheLineAlone) {
  const std::pair<const char*, bool> cases[] = {{"true", false},
                                                {"Y", false},
                                                {"007", false},
                                                {"0", true},
                                                {"no", true}};
  for (const auto& [value, traceback] : cases) {
    const RunResult result = run({{"FOR_DISABLE_STACK_TRACE", value}});
    EXPECT_EQ(result.status, 67) << value;
    if (traceback) {
      expect_terse_report(result.err);
    } else {
      EXPECT_EQ(result.err, line67()) << value;
    }
  }
}

TEST_F(FatalReport, LogFileGetsTheSameReportAppended) {
  const std::string log = dir.file("diagnostics.log");
  write_file(log, "an earlier report\n");
  const RunResult shown = run({{"FOR_DIAGNOSTIC_LOG_FILE", log}});
  EXPECT_EQ(shown.status, 67);
  expect_terse_report(shown.err);
  EXPECT_EQ(read_file(log), "an earlier report\n" + shown.err);

  // With the display off only the file gets it; a relative name is taken in
  // the working directory.
  const RunResult hidden =
      run({{"FOR_DIAGNOSTIC_LOG_FILE", "fresh.log"}, {"FOR_DISABLE_DIAGNOSTIC_DISPLAY", "yes"}});
  EXPECT_EQ(hidden.status, 67);
  EXPECT_EQ(hidden.err, "");
  expect_terse_report(read_file(dir.file("fresh.log")));
  EXPECT_EQ(read_file(dir.file("fresh.log")), shown.err);
}

TEST_F(FatalReport, LogFileThatCannotBeOpenedIsPassedOver) {
  const RunResult result = run({{"FOR_DIAGNOSTIC_LOG_FILE", dir.file("no/such/dir.log")}});
  EXPECT_EQ(result.status, 67);
  expect_terse_report(result.err);
}

TEST_F(FatalReport, Fort0TakesTheReportInsteadOfTheConsole) {
  write_file(dir.file("fort0.txt"), "kept\n");
  const RunResult result = run({{"FORT0", "fort0.txt"}});
  EXPECT_EQ(result.status, 67);
  EXPECT_EQ(result.err, "");
  const std::string file = read_file(dir.file("fort0.txt"));
  ASSERT_EQ(file.substr(0, 5), "kept\n");
  expect_terse_report(file.substr(5));
}

TEST_F(FatalReport, VerboseLayoutShowsABlockForTheDriver) {
  for (const char* variable :
       {"TBK_ENABLE_VERBOSE_STACK_TRACE", "FOR_ENABLE_VERBOSE_STACK_TRACE"}) {
    const RunResult result = run({{variable, "1"}});
    EXPECT_EQ(result.status, 67);
    const std::string start = line67() + kVerboseHeading + "--------- Frame # 0 ----";
    ASSERT_EQ(result.err.substr(0, start.size()), start) << result.err;
    const std::string driver = "Image:          outfield\n";
    const std::string routine = "Routine name:   MAIN__\nSource file:    " OUTFIELD_SOURCE_DIR
                                "/converter/Main_outfield.cpp\nLine number:    " +
                                std::to_string(second_read_line()) + "\n";
    EXPECT_NE(result.err.find(routine), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find(kHeader), std::string::npos);
  }
}

TEST_F(FatalReport, DebuggerVariablesWithoutADebuggerLeaveTheEndAsItIs) {
  const RunResult plain = run();
  for (const char* variable : {"FOR__IS_DEBUGGER_PRESENT", "FOR_DEBUGGER_IS_PRESENT"}) {
    const RunResult result = run({{variable, "yes"}});
    EXPECT_FALSE(result.signaled) << variable;
    EXPECT_EQ(result.status, 67) << variable;
    EXPECT_EQ(result.err, plain.err) << variable;
  }
}

TEST_F(FatalReport, DumpFlagsEndThroughAbort) {
  for (const char* flag : {"f77_dump_flag", "vexmark_dump_flag"}) {
    const RunResult result = run({{flag, "T"}}, "ulimit -c 0");
    EXPECT_TRUE(result.signaled) << flag;
    EXPECT_EQ(result.status, 128 + SIGABRT) << flag;
    expect_terse_report(result.err);
  }
}

TEST_F(FatalReport, WriteFailureKeepsEveryRecordWrittenBeforeIt) {
  // 100 records of 41 bytes against a file-size limit of one or two blocks.
  write_file(dir.file("in.bin"), field(10, 10, 100));
  const RunResult result = run({}, "ulimit -f 1");
  EXPECT_EQ(result.status, 38);
  const std::string line =
      "forrtl: severe (38): error during write, unit 1111, file " + dir.file("cxy.dat") + "\r\n";
  const std::size_t at = result.err.find(line);
  ASSERT_NE(at, std::string::npos) << result.err;
  ASSERT_EQ(result.err.substr(at + line.size(), kHeader.size()), kHeader);
  bool driver_seen = false;
  for (const Row& row : rows_of(result.err.substr(at + line.size() + kHeader.size()))) {
    driver_seen = driver_seen || row.routine == "MAIN__";
  }
  EXPECT_TRUE(driver_seen) << result.err;

  std::string expected;
  for (int i = 1; i <= 10; ++i) {
    for (int j = 1; j <= 10; ++j) {
      const std::string first = std::to_string(i), second = std::to_string(j);
      expected += std::string(12 - first.size(), ' ') + first +
                  std::string(12 - second.size(), ' ') + second + "  0.5000000    \r\n";
    }
  }
  const std::string table = read_file(dir.file("cxy.dat"));
  EXPECT_GE(table.size(), 12u * 41u);
  EXPECT_LT(table.size(), expected.size());
  EXPECT_EQ(table, expected.substr(0, table.size()));
}

}  // namespace
}  // namespace outfield::testing
