// The fatal report of the built program end to end: a field file whose
// second record is too short makes the second READ fail, and the message
// line, the traceback, the log file, the display and redirection switches
// and the exit status are checked on the real process. (report_posix_test.cpp
// has the ends that POSIX's resource limits make.)
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "e2e/fatal_report.h"
#include "support/run_program.h"
#include "support/system.h"

namespace outfield::testing {
namespace {

// The program's image as the traceback names it: its file's name.
std::string program_image() {
  return std::filesystem::path(host_path(OUTFIELD_BINARY)).filename().string();
}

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
  EXPECT_EQ(driver->image, program_image());
  EXPECT_EQ(driver->line, std::to_string(second_read_line()));
  EXPECT_EQ(driver->source, "Main_outfield.cpp");
  // The program counter is an address of the image as its file lays it out
  // (an offset in the position-independent image on POSIX), not an address
  // of the running process.
  EXPECT_TRUE(is_image_address(std::stoull(driver->pc, nullptr, 16), host_path(OUTFIELD_BINARY)))
      << driver->pc;
  // The rows inside it are the run-time's, from its own sources.
  EXPECT_EQ(rows.front().image, program_image());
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

// A device name in FORT0 means the device, as it does in OPEN: any case,
// with the extension dropped, except the names an extension makes files of.
// The console is where the report goes anyway, on standard error.
TEST_F(FatalReport, Fort0NamingADeviceReachesTheDeviceAndMakesNoFileOfThatName) {
  const RunResult plain = run();
  ASSERT_EQ(plain.status, 67);
  struct Case {
    const char* name;
    bool shown;        // the report on standard error
    const char* file;  // the file it lands in, or nullptr
  };
  const Case cases[] = {
      {"CON", true, nullptr},        {"con.log", true, nullptr}, {"CONOUT$", true, nullptr},
      {"Err", true, nullptr},        {"NUL", false, nullptr},    {"nul.txt", false, nullptr},
      {"ERR.log", false, "ERR.log"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult result = run({{"FORT0", c.name}});
    EXPECT_EQ(result.status, 67);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.shown ? plain.err : "");
    // Nothing new in the directory but the file the report was meant for:
    // no file named after a device, and no table.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected{"in.bin"};
    if (c.file != nullptr) {
      expected.insert(expected.begin(), c.file);
      EXPECT_EQ(read_file(dir.file(c.file)), plain.err);
    }
    EXPECT_EQ(names, expected);
    // The next case starts from the input file alone.
    for (const std::string& name : names) {
      if (name != "in.bin") std::filesystem::remove(dir.file(name));
    }
  }
}

TEST_F(FatalReport, VerboseLayoutShowsABlockForTheDriver) {
  for (const char* variable :
       {"TBK_ENABLE_VERBOSE_STACK_TRACE", "FOR_ENABLE_VERBOSE_STACK_TRACE"}) {
    const RunResult result = run({{variable, "1"}});
    EXPECT_EQ(result.status, 67);
    const std::string start = line67() + kVerboseHeading + "--------- Frame # 0 ----";
    ASSERT_EQ(result.err.substr(0, start.size()), start) << result.err;
    const std::string driver = "Image:          " + program_image() + "\n";
    const std::string routine = "Routine name:   MAIN__\nSource file:    " OUTFIELD_SOURCE_DIR
                                "/converter/Main_outfield.cpp\nLine number:    " +
                                std::to_string(second_read_line()) + "\n";
    EXPECT_NE(result.err.find(routine), std::string::npos) << result.err;
    EXPECT_NE(result.err.find(driver), std::string::npos) << result.err;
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

}  // namespace
}  // namespace outfield::testing
