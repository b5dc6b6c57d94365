// The exception handler's floating-point rows, which arise only when a trap
// is enabled (this run-time never enables one): reported once with error
// severity, the exit status word set, and the counts reported at the end.
// (exceptions_posix_test.cpp resolves underflows in a saved context.)
#include "runtime/frame/exceptions.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "frame/faults.h"
#include "runtime/diagnostics/catalog.h"
#include "runtime/frame/startup.h"
#include "runtime/io_api.h"
#include "runtime/platform/platform.h"
#include "support/run_program.h"
#include "support/scoped_env.h"
#include "support/system.h"

namespace outfield {
namespace {

using platform::FaultKind;
using testing::fault_of;
using testing::ScopedEnv;

// Every kind of fault has its message, also the kinds a POSIX signal never
// gives (they arise where the system reports exceptions by code).
TEST(ExceptionMessages, EachKindOfFaultHasItsMessage) {
  // The numbers of the floating-point kinds come back in the report tests below, both in the
  // message text and as the exit status (FloatOverflow gives 72 in all three places), so a change
  // to one of these rows has to be made there too.
  const std::pair<FaultKind, StatusCode> cases[] = {
      {FaultKind::AccessViolation, 157},
      {FaultKind::StackOverflow, 170},
      {FaultKind::DatatypeMisalignment, 158},
      {FaultKind::InPageError, 167},
      {FaultKind::IllegalInstruction, 168},
      {FaultKind::PrivilegedInstruction, 166},
      {FaultKind::IntegerDivideByZero, 164},
      {FaultKind::IntegerOverflow, 165},
      {FaultKind::FloatDivideByZero, 73},
      {FaultKind::FloatInexact, 140},
      {FaultKind::FloatInvalid, 65},
      {FaultKind::FloatOverflow, 72},
      {FaultKind::FloatUnderflow, 74},
      {FaultKind::ArrayBoundsExceeded, 161},
      {FaultKind::Breakpoint, 159},
      {FaultKind::SingleStep, 160},
      {FaultKind::NoncontinuableException, 169},
      {FaultKind::InvalidDisposition, 171},
      {FaultKind::FloatDenormalOperand, 162},
      {FaultKind::FloatStackCheck, 163},
      {FaultKind::SoftwareTrap, 156},
      {FaultKind::Other, 172},
  };
  for (const auto& [kind, number] : cases) {
    // The cast prints the kind as a number, so a failure names its row, and EXPECT lets the
    // remaining rows still run.
    EXPECT_EQ(exception_message(kind), number) << static_cast<int>(kind);
  }
}

// The numbers follow no single formula: -1 to -5 count up from 70, -6 goes back to 65, -7 to -17
// run from 140 to 150, and -18 jumps to 154. The table therefore tries both sides of each change
// of range (-18 and -19, -25 and -26). INT32_MIN is there because it has no positive counterpart
// in 32 bits: a lookup that negates the code must check its range first.
TEST(ExceptionMessages, SoftwareTrapsByTheirCode) {
  // -1 to -18 each their own message, -19 to -25 the index message, any
  // other code the trap message.
  const std::pair<std::int32_t, StatusCode> cases[] = {
      {-1, 70},   {-2, 71},   {-3, 72},   {-4, 73},         {-5, 74},   {-6, 65},   {-7, 140},
      {-8, 141},  {-9, 142},  {-10, 143}, {-11, 144},       {-12, 145}, {-13, 146}, {-14, 147},
      {-15, 148}, {-16, 149}, {-17, 150}, {-18, 154},       {-19, 155}, {-25, 155}, {-26, 156},
      {0, 156},   {1, 156},   {300, 156}, {INT32_MIN, 156},
  };
  for (const auto& [code, number] : cases) EXPECT_EQ(trap_message(code), number) << code;
}

// The inserted values are derived from the code: -20 is the second code of the index range that
// begins at -19, hence "index 2", and 300 is printed in hexadecimal and decimal, 0x12c being 256 +
// 44. -8 has a message of its own and inserts nothing.
TEST(ExceptionMessages, SoftwareTrapsAreReportedWithTheirInsertions) {
  struct Case {
    std::int32_t trap_code;
    // A regular expression, so the parentheses of the message are escaped.
    const char* line;
    int status;
  };
  const Case cases[] = {
      {-20, "forrtl: severe \\(155\\): array index out of bounds for index 2\r\n", 155},
      {300, "forrtl: severe \\(156\\): GENTRAP code = 0x12c \\(300\\)\r\n", 156},
      {-8, "forrtl: severe \\(141\\): decimal overflow\r\n", 141},
  };
  runtime_startup();
  for (const Case& c : cases) {
    // Each case needs a process of its own because the severe report ends it, with the message
    // number as status. The pattern ties the message to the very start of standard error and wants
    // the traceback header directly after it.
    EXPECT_EXIT(
        {
          ScopedEnv debugger("FOR__IS_DEBUGGER_PRESENT", nullptr);
          platform::Fault fault = fault_of(FaultKind::SoftwareTrap);
          fault.trap_code = c.trap_code;
          handle_exception(fault, 0);
          std::exit(99);  // a severe report does not come back
        },
        ::testing::ExitedWithCode(c.status), std::string("^") + c.line + "Image");
  }
}

// Unlike a severe report, these come back to the caller: the handler answers Handled and the
// process runs on. The status is then taken from runtime_finish, which shows that the handler left
// the number behind for the end of the run.
TEST(FloatingPointTraps, AreReportedWithErrorSeverityAndGiveTheExitStatus) {
  struct Case {
    FaultKind kind;
    const char* line;
    int status;
  };
  const Case cases[] = {
      {FaultKind::FloatDivideByZero, "forrtl: error \\(73\\): floating divide by zero\r\n", 73},
      {FaultKind::FloatInexact, "forrtl: error \\(140\\): floating inexact\r\n", 140},
      {FaultKind::FloatInvalid, "forrtl: error \\(65\\): floating invalid\r\n", 65},
      {FaultKind::FloatOverflow, "forrtl: error \\(72\\): floating overflow\r\n", 72},
      {FaultKind::FloatUnderflow, "forrtl: error \\(74\\): floating underflow\r\n", 74},
  };
  runtime_startup();
  for (const Case& c : cases) {
    EXPECT_EXIT(
        {
          ScopedEnv debugger("FOR__IS_DEBUGGER_PRESENT", nullptr);
          if (handle_exception(fault_of(c.kind), 0) != ExceptionAnswer::Handled) std::exit(99);
          std::exit(runtime_finish());
        },
        ::testing::ExitedWithCode(c.status), std::string("^") + c.line + "Image");
  }
}

// Two different faults in one process tell the steps apart: the overflow (72) is reported and
// passed on, the invalid (65) adds no second report, and the run ends with 65, the number of the
// later fault.
TEST(FloatingPointTraps, AlreadyReportedForADebuggerOnlySetTheStatus) {
  runtime_startup();
  testing::TempDir dir;
  // The child reads its own report back before it ends, so standard error goes to a file and the
  // pattern for the death test stays empty.
  const std::string err_file = dir.file("err.txt");
  testing::write_file(dir.file("in.txt"), "");
  // Statuses 98 down to 94 name the check that failed, in the order they run. The last search
  // starts at position 1 to pass over the report already found at 0.
  EXPECT_EXIT(
      {
        ScopedEnv other("FOR_DEBUGGER_IS_PRESENT", nullptr);
        testing::redirect_standard_streams(dir.file("in.txt"), dir.file("out.txt"), err_file);
        {
          // The debugger's turn: reported, then passed on to it.
          ScopedEnv debugger("FOR__IS_DEBUGGER_PRESENT", "yes");
          if (handle_exception(fault_of(FaultKind::FloatOverflow), 0) != ExceptionAnswer::PassOn)
            std::exit(98);
          if (exception_context()->already_reported != 1) std::exit(97);
        }
        // Again, without: only the status is set.
        ScopedEnv debugger("FOR__IS_DEBUGGER_PRESENT", nullptr);
        if (handle_exception(fault_of(FaultKind::FloatInvalid), 0) != ExceptionAnswer::Handled)
          std::exit(96);
        const std::string text = testing::read_file(err_file);
        if (text.rfind("forrtl: error (72): floating overflow\r\n", 0) != 0) std::exit(95);
        if (text.find("forrtl", 1) != std::string::npos) std::exit(94);
        std::exit(runtime_finish());
      },
      ::testing::ExitedWithCode(65), "");
}

TEST(FloatingPointTraps, CountsAreReportedAtExitForTheKindsTheWordAsksFor) {
  // The counters are set by hand, as no trap is raised here.
  trap_counters().underflow = 3;
  trap_counters().overflow = 1;
  trap_counters().invalid = 2;  // inexact and divide-by-zero stay 0
  ::testing::internal::CaptureStderr();
  // Bits 8 to 12 are all set, yet only three lines appear: a kind whose count is 0 is left out.
  report_trap_counts(0x1F00);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "forrtl: info (300): 3 floating underflow traps\r\n"
            "forrtl: info (298): 1 floating overflow traps\r\n"
            "forrtl: info (297): 2 floating invalid traps\r\n");
  ::testing::internal::CaptureStderr();
  // Bit 8 alone selects overflow. Its count is still 1, so the report before did not clear it, and
  // the other nonzero counts stay silent.
  report_trap_counts(1u << 8);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "forrtl: info (298): 1 floating overflow traps\r\n");
  ::testing::internal::CaptureStderr();
  // The counters are still nonzero, so the silence comes from the word and not from empty counts.
  report_trap_counts(kFloatingPointTrapFlags);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "this run-time asks for none";
}

}  // namespace
}  // namespace outfield
