// Program exceptions end to end where POSIX's signals make them: an in-page
// error of a mapping cut short, a fault signal sent by a process, and the
// signal that ends the process when the run-time passes a fault on.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "e2e/fault_runs.h"
#include "support/run_program.h"

namespace outfield::testing {
namespace {

TEST_F(Exceptions, AnInPageErrorAndAFaultSignalSentByAProcessAreReportedToo) {
  const FaultCase cases[] = {
      {"in-page", "forrtl: severe (167): Program Exception - in page error\r\n", 167,
       "in_page_error"},
      // A fault signal sent by a process is no processor fault: its code is
      // the signal number (4, illegal instruction) and the sender's code
      // (-6, a thread's own raise) in the low byte.
      {"unknown", "forrtl: severe (172): Program Exception - exception code = 0x4fa (1274)\r\n",
       172, nullptr},
  };
  for (const FaultCase& c : cases) expect_reported(c);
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
