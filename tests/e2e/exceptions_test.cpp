// Program exceptions end to end: a program linked with the run-time through
// the converter's own process entry faults on purpose, and the report, the
// traceback's first row, the unit closed with its data and the exit status
// are checked on the real process.
//
// The sanitizer build owns the fault signals: its handlers report a fault
// before the run-time could. There these cases run with the sanitizer's own
// handling of the fault signals switched off for the child
// (ASAN_OPTIONS handle_segv, handle_sigbus, handle_sigfpe, handle_sigill =
// 0), so that what is checked is the run-time's handler; in the plain build
// they run as they stand.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <map>
#include <string>

#include "support/run_program.h"

namespace outfield::testing {
namespace {

const std::string kHeader =
    "Image              PC        Routine            Line        Source             \n";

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

  TempDir dir;
};

// The first row of the traceback: the routine that faulted.
std::string first_routine(const std::string& err, std::size_t line_length) {
  const std::size_t row = line_length + kHeader.size();
  if (err.size() < row + 46) return "";
  std::string routine = err.substr(row + 29, 17);
  routine.erase(routine.find_last_not_of(' ') + 1);
  return routine;
}

TEST_F(Exceptions, FaultsAreReportedWithTheirMessagesAndEndTheRunInOrder) {
  struct Case {
    const char* fault;
    const char* line;
    int status;
    const char* routine;  // first row of the traceback
  };
  const Case cases[] = {
      {"access", "forrtl: severe (157): Program Exception - access violation\r\n", 157,
       "access_violation"},
      {"recursion", "forrtl: severe (170): Program Exception - stack overflow\r\n", 170, "recurse"},
      {"divide", "forrtl: severe (164): Program Exception - integer divide by zero\r\n", 164,
       "divide"},
      {"illegal", "forrtl: severe (168): Program Exception - illegal instruction\r\n", 168,
       nullptr},
      {"in-page", "forrtl: severe (167): Program Exception - in page error\r\n", 167,
       "in_page_error"},
      {"breakpoint", "forrtl: severe (159): Program Exception - breakpoint\r\n", 159, "MAIN__"},
      // A fault signal sent by a process is no processor fault: its code is
      // the signal number (4, illegal instruction) and the sender's code
      // (-6, a thread's own raise) in the low byte.
      {"unknown", "forrtl: severe (172): Program Exception - exception code = 0x4fa (1274)\r\n",
       172, nullptr},
      // An enabled floating-point trap: error severity, the run leaves the
      // program as if it had returned, with the message number as status.
      {"float", "forrtl: error (73): floating divide by zero\r\n", 73, "floating_divide"},
  };
  for (const Case& c : cases) {
    for (bool buffered : {false, true}) {
      SCOPED_TRACE(std::string(c.fault) + (buffered ? ", buffered" : ""));
      ::unlink(dir.file("fort.10").c_str());
      std::map<std::string, std::string> env;
      if (buffered) env["FORT_BUFFERED"] = "yes";
      const RunResult result = run(c.fault, env);
      EXPECT_FALSE(result.signaled);
      EXPECT_EQ(result.status, c.status);
      const std::string line = c.line;
      EXPECT_EQ(result.err.substr(0, line.size() + kHeader.size()), line + kHeader) << result.err;
      if (c.routine != nullptr) {
        EXPECT_EQ(first_routine(result.err, line.size()), c.routine) << result.err;
      }
      EXPECT_EQ(unit_file(), " before the fault\r\n") << "the unit was closed with its record";
    }
  }
}

TEST_F(Exceptions, WithFaultsIgnoredTheRunTimeStaysSilentAndTheSignalEndsTheProcess) {
  struct Case {
    const char* fault;
    int signal;
  };
  const Case cases[] = {{"access", SIGSEGV}, {"divide", SIGFPE}, {"unknown", SIGILL}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    const RunResult result = run(c.fault, {{"FOR_IGNORE_EXCEPTIONS", "yes"}});
    EXPECT_TRUE(result.signaled);
    EXPECT_EQ(result.status, 128 + c.signal);
    EXPECT_EQ(result.err, "");
  }
}

TEST_F(Exceptions, ABreakpointForADebuggerLetsTheProgramRunOn) {
  for (const char* fault : {"breakpoint", "late-breakpoint"}) {
    SCOPED_TRACE(fault);
    const RunResult result = run(fault, {{"FOR__IS_DEBUGGER_PRESENT", "yes"}});
    EXPECT_FALSE(result.signaled);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(unit_file(), " before the fault\r\n after the fault\r\n");
  }
}

TEST_F(Exceptions, AFaultWithADebuggerPresentIsReportedThenHandedToIt) {
  // No debugger is really there: the fault, passed on, ends the process.
  const RunResult result = run("access", {{"FOR_DEBUGGER_IS_PRESENT", "yes"}});
  EXPECT_TRUE(result.signaled);
  EXPECT_EQ(result.status, 128 + SIGSEGV);
  const std::string line = "forrtl: severe (157): Program Exception - access violation\r\n";
  EXPECT_EQ(result.err.substr(0, line.size()), line);
}

}  // namespace
}  // namespace outfield::testing
