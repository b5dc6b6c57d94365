// The exception handler's floating-point rows, which arise only when a trap
// is enabled (this run-time never enables one): reported once with error
// severity, the exit status word set, and, under flush-to-zero, underflows
// resolved in the saved context, counted, and the first two reported.
#include "runtime/frame/exceptions.h"

#include <fcntl.h>
#include <ucontext.h>
#include <unistd.h>

#include <cfenv>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "runtime/diagnostics/catalog.h"
#include "runtime/frame/platform/platform.h"
#include "runtime/frame/startup.h"
#include "runtime/io_api.h"
#include "support/run_program.h"
#include "support/scoped_env.h"

namespace outfield {
namespace {

using platform::Fault;
using platform::FaultKind;
using testing::ScopedEnv;

Fault fault_of(FaultKind kind, void* context = nullptr) {
  Fault fault;
  fault.kind = kind;
  fault.processor_context = context;
  return fault;
}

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

TEST(FloatingPointTraps, AlreadyReportedForADebuggerOnlySetTheStatus) {
  runtime_startup();
  testing::TempDir dir;
  const std::string err_file = dir.file("err.txt");
  EXPECT_EXIT(
      {
        ScopedEnv other("FOR_DEBUGGER_IS_PRESENT", nullptr);
        const int err = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(err, 2);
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

TEST(FloatingPointTraps, UnderflowsUnderFlushToZeroAreFlushedCountedAndTheFirstTwoReported) {
  runtime_startup();
  ScopedEnv debugger("FOR__IS_DEBUGGER_PRESENT", nullptr);
  ucontext_t context;
  ASSERT_EQ(getcontext(&context), 0);
  ASSERT_NE(context.uc_mcontext.fpregs, nullptr);
  context.uc_mcontext.fpregs->mxcsr = 0x1F80 & ~(1u << 11);  // underflow unmasked
  context.uc_mcontext.fpregs->mxcsr |= 1u << 4;              // and raised

  const std::uint32_t flags = trap_flag::kFlushToZero | trap_flag::kCountUnderflows;
  ::testing::internal::CaptureStderr();
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(handle_exception(fault_of(FaultKind::FloatUnderflow, &context), flags),
              ExceptionAnswer::Resume);
  }
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(trap_counters().underflow.load(), 3u);
  const std::string line = "forrtl: error (74): floating underflow\r\n";
  const std::size_t first = err.find(line);
  ASSERT_EQ(first, 0u) << err;
  const std::size_t second = err.find(line, first + 1);
  EXPECT_NE(second, std::string::npos) << err;
  EXPECT_EQ(err.find(line, second + 1), std::string::npos) << "only the first two are reported";
  const unsigned csr = context.uc_mcontext.fpregs->mxcsr;
  EXPECT_EQ(csr & (1u << 15), 1u << 15) << "flush-to-zero on";
  EXPECT_EQ(csr & (1u << 11), 1u << 11) << "underflow masked";
  EXPECT_EQ(csr & (1u << 4), 0u) << "underflow flag cleared";

  // Without the count bit the underflow is only flushed.
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(handle_exception(fault_of(FaultKind::FloatUnderflow, &context),
                             trap_flag::kFlushToZero),
            ExceptionAnswer::Resume);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(trap_counters().underflow.load(), 3u);
}

TEST(FloatingPointTraps, TheTrapWordSetsTheEnvironment) {
  // Divide-by-zero trap and flush-to-zero asked for.
  platform::set_floating_point_environment(1u << 2 | trap_flag::kFlushToZero);
  EXPECT_EQ(fegetexcept(), FE_DIVBYZERO);
  unsigned csr = 0;
  asm volatile("stmxcsr %0" : "=m"(csr));
  EXPECT_EQ(csr & 0x8840u, 0x8840u) << "flush-to-zero, denormals-are-zero, underflow masked";
  volatile float tiny = 1.0e-38f;
  EXPECT_EQ(tiny / 1000.0f, 0.0f) << "flushed";

  platform::set_floating_point_environment(0);
  EXPECT_EQ(fegetexcept(), 0);
  asm volatile("stmxcsr %0" : "=m"(csr));
  EXPECT_EQ(csr & 0x8040u, 0u);
  EXPECT_GT(tiny / 1000.0f, 0.0f) << "gradual underflow";
}

TEST(FloatingPointTraps, CountsAreReportedAtExitForTheKindsTheWordAsksFor) {
  trap_counters().underflow = 3;
  trap_counters().overflow = 1;
  trap_counters().invalid = 2;  // inexact and divide-by-zero stay 0
  ::testing::internal::CaptureStderr();
  report_trap_counts(0x1F00);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "forrtl: info (300): 3 floating underflow traps\r\n"
            "forrtl: info (298): 1 floating overflow traps\r\n"
            "forrtl: info (297): 2 floating invalid traps\r\n");
  ::testing::internal::CaptureStderr();
  report_trap_counts(1u << 8);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "forrtl: info (298): 1 floating overflow traps\r\n");
  ::testing::internal::CaptureStderr();
  report_trap_counts(kFloatingPointTrapFlags);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "this run-time asks for none";
}

}  // namespace
}  // namespace outfield
