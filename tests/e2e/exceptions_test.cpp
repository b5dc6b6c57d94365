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

#include <string>

#include "e2e/fault_runs.h"
#include "support/run_program.h"

namespace outfield::testing {
namespace {

TEST_F(Exceptions, FaultsAreReportedWithTheirMessagesAndEndTheRunInOrder) {
  const FaultCase cases[] = {
      // The routine that faulted, then its caller (access_violation and divide
      // are leaf routines).
      {"access", "forrtl: severe (157): Program Exception - access violation\r\n", 157,
       "access_violation", "MAIN__"},
      {"recursion", "forrtl: severe (170): Program Exception - stack overflow\r\n", 170, "recurse",
       "recurse"},
      {"divide", "forrtl: severe (164): Program Exception - integer divide by zero\r\n", 164,
       "divide", "MAIN__"},
      {"illegal", "forrtl: severe (168): Program Exception - illegal instruction\r\n", 168,
       nullptr},
      {"breakpoint", "forrtl: severe (159): Program Exception - breakpoint\r\n", 159, "MAIN__"},
      // An enabled floating-point trap: error severity, the run leaves the
      // program as if it had returned, with the message number as status.
      {"float", "forrtl: error (73): floating divide by zero\r\n", 73, "floating_divide", "MAIN__"},
  };
  for (const FaultCase& c : cases) expect_reported(c);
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

}  // namespace
}  // namespace outfield::testing
