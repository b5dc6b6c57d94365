// The floating-point traps in a processor context as POSIX hands it to a
// signal handler: under flush-to-zero, underflows resolved in the saved
// context, counted, and the first two reported; and the environment the trap
// word sets, read back from the processor.
#include "runtime/frame/exceptions.h"

#include <ucontext.h>

#include <cfenv>
#include <string>

#include <gtest/gtest.h>

#include "frame/faults.h"
#include "runtime/diagnostics/catalog.h"
#include "runtime/frame/startup.h"
#include "runtime/io_api.h"
#include "runtime/platform/platform.h"
#include "support/scoped_env.h"

namespace outfield {
namespace {

using platform::FaultKind;
using testing::fault_of;
using testing::ScopedEnv;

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

}  // namespace
}  // namespace outfield
