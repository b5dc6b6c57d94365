// The fatal report where only POSIX can make it happen: a report raised
// inside the walk of another (through the fake system calls), the abort of
// the dump flags, and the traceback of a fault caught by a signal handler.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "diagnostics/report_child.h"
#include "runtime/diagnostics/catalog.h"
#include "runtime/diagnostics/message.h"
#include "runtime/diagnostics/report.h"
#include "runtime/frame/startup.h"
#include "support/fake_calls.h"
#include "support/read_file.h"
#include "support/run_program.h"
#include "support/system.h"

namespace outfield {
namespace {

using namespace report_tests;

// An abort in a child leaves no core file behind.
void no_core_file() {
  const struct rlimit no_core = {0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
}

// Raises a report from inside the walk, the first time the walk asks for
// the program's path.
long readlink_raising_a_report(const char* path, char* buffer, std::size_t size) {
  static bool raised = false;
  if (!raised) {
    raised = true;
    emit_message(msg::kAbortingEvent, 1, "control-BREAK");
  }
  return testing::FakeCalls::real().readlink(path, buffer, size);
}

TEST(Report, AReportRaisedWhileATracebackIsBuiltGetsNone) {
  const ChildResult result = in_child({}, [] {
    runtime_startup();
    testing::FakeCalls calls;
    calls.readlink = readlink_raising_a_report;
    emit_message(msg::kAbortingEvent, 1, "control-C");
  });
  EXPECT_EQ(result.status, 0);
  const std::string inner = "forrtl: error (200): program aborting due to control-BREAK event\r\n";
  const std::string start = inner + kError200 + terse_header();
  ASSERT_EQ(result.err.substr(0, start.size()), start) << result.err;
  EXPECT_FALSE(rows_of(result.err.substr(inner.size() + kError200.size())).empty());
}

TEST(Report, DumpFlagsAbortAfterTheUnitsAreClosed) {
  for (const char* flag : {"f77_dump_flag", "vexmark_dump_flag"}) {
    testing::TempDir dir;
    const std::string path = dir.file("kept.txt");
    const ChildResult result = in_child({{flag, "1"}}, [&] {
      no_core_file();
      runtime_startup();
      write_buffered_record(41, path, "kept");
      emit_message(msg::kTooMuchData, 2, 18, "/d/f");
    });
    EXPECT_TRUE(result.signaled) << flag;
    EXPECT_EQ(result.status, 128 + SIGABRT) << flag;
    EXPECT_EQ(result.err.rfind("forrtl: severe (67): ", 0), 0u) << result.err;
    EXPECT_EQ(testing::read_file(path), " kept\r\n") << flag;
  }
  // A value that is not a yes leaves the ordinary end.
  const ChildResult result = in_child({{"f77_dump_flag", "0"}}, [] {
    runtime_startup();
    emit_message(msg::kTooMuchData, 2, 18, "/d/f");
  });
  EXPECT_FALSE(result.signaled);
  EXPECT_EQ(result.status, 67);
}

// ---- a fault being handled ----------------------------------------------------------------

int* volatile nowhere = nullptr;

// The fault is the point of the test: the sanitizers must let it happen.
[[gnu::noinline, gnu::noclone, gnu::no_sanitize("null", "address")]] void fault_here() {
  *nowhere = 1;
  count_call();
}
const int kFaultLine = __LINE__ - 3;

void report_fault(int, siginfo_t* info, void* context) {
  const platform::ExceptionPointers pointers{info, context};
  ReportBuffer report;
  if (!report.allocate(ReportBuffer::kCapacity)) _exit(93);
  add_traceback(&pointers, report);
  const ssize_t written = write(2, report.data(), report.length());
  static_cast<void>(written);
  testing::write_coverage_counters();
  _exit(0);
}

ChildResult fault_in_child(const std::map<std::string, std::string>& env) {
  return in_child(env, [] {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_sigaction = &report_fault;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    sigaction(SIGSEGV, &action, nullptr);
    fault_here();
  });
}

TEST(FaultTraceback, StartsWithTheInterruptedFrame) {
  const ChildResult result = fault_in_child({});
  EXPECT_EQ(result.status, 0);
  ASSERT_EQ(result.err.substr(0, 80), terse_header()) << result.err;
  const std::vector<Row> rows = rows_of(result.err);
  ASSERT_GE(rows.size(), 2u);
  EXPECT_EQ(rows[0].routine, "fault_here");
  EXPECT_EQ(rows[0].line, std::to_string(kFaultLine));
  EXPECT_EQ(rows[1].source, "report_posix_test.cpp");
}

TEST(FaultTraceback, VerboseLayoutDumpsTheProcessorContextFirst) {
  const ChildResult result = fault_in_child({{"TBK_ENABLE_VERBOSE_STACK_TRACE", "1"}});
  EXPECT_EQ(result.status, 0);
  const std::string dump_start =
      "\nHex Dump Of Exception Record Context Information:\n\n"
      "Exception Context:  Processor Control and Status Registers.\n";
  ASSERT_EQ(result.err.substr(0, dump_start.size()), dump_start) << result.err;
  for (const char* title : {"Exception Context:  Processor Integer Registers.\n",
                            "Exception Context:  Processor Segment Registers.\n",
                            "Exception Context:  Floating Point Save Area.\n"}) {
    EXPECT_NE(result.err.find(title), std::string::npos) << title;
  }
  const std::size_t walk = result.err.find("\n\nTraceback symbolic or hex stack dump follows:\n\n");
  ASSERT_NE(walk, std::string::npos);
  EXPECT_NE(result.err.find("Routine name:   outfield::(anonymous namespace)::fault_here()\n",
                            walk),
            std::string::npos);
  // The instruction pointer of the dump is where the first frame stands.
  const std::size_t rip = result.err.find("    RIP         ");
  const std::size_t pc = result.err.find("    Program counter:    ", walk);
  ASSERT_NE(rip, std::string::npos);
  ASSERT_NE(pc, std::string::npos);
  EXPECT_EQ(result.err.substr(rip + 16, 16), result.err.substr(pc + 24, 16));
  EXPECT_LT(rip, walk);
}

}  // namespace
}  // namespace outfield
