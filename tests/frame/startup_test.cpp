// Start-up and shutdown: the yes/no test of environment variables, the
// one-time start-up, and the exit handler that closes every unit once.
// (startup_posix_test.cpp has what only POSIX shows.)
#include "runtime/frame/startup.h"
#include "runtime/platform/environment.h"
#include "support/scoped_env.h"

#include <string>

#include <gtest/gtest.h>

#include "runtime/io_api.h"
#include "runtime/units/for_lub_mgt.h"
#include "runtime/units/open_options.h"
#include "support/buffered_units.h"
#include "support/run_program.h"

namespace outfield {
namespace {

using testing::open_buffered;
using testing::ScopedEnv;
using testing::write_text;

TEST(EnvironmentFlag, YesIsALetterTOrYOrANonZeroNumber) {
  struct Case {
    const char* value;
    bool set;
  } cases[] = {
      {"t", true},
      {"T", true},
      {"true", true},
      {"TRUE", true},
      {"y", true},
      {"Yes", true},
      {"yak", true},
      {"1", true},
      {"007", true},
      {"42", true},
      {"99999999999999999999", true},
      {"4294967296", true},
      {"0", false},
      {"000", false},
      {"false", false},
      {"no", false},
      {"1x", false},
      {"", false},
      {" 1", false},
      {"1 ", false},
      {"-1", false},
      {"+1", false},
      {"x", false},
      {nullptr, false},
  };
  for (const Case& c : cases) {
    ScopedEnv env("OUTFIELD_TEST_FLAG", c.value);
    EXPECT_EQ(environment_flag("OUTFIELD_TEST_FLAG"), c.set) << (c.value ? c.value : "(unset)");
  }
}

// Start-up runs once per process, so everything that depends on its first
// run is checked here, in order.
TEST(Startup, RunsOnceAndSetsUpTheRun) {
  {
    ScopedEnv fort6("FORT6", "unit6.txt");
    ScopedEnv blocksize("FORT_BLOCKSIZE", "1000");
    runtime_startup();
  }
  ASSERT_NE(preconnected_block(6), nullptr);
  EXPECT_EQ(preconnected_block(6)->preconnect, PreconnectState::Named);
  EXPECT_EQ(preconnected_block(5)->preconnect, PreconnectState::Console);
  EXPECT_EQ(io_size_settings().block_size, 1024);
  EXPECT_NE(exception_context(), nullptr);
  EXPECT_EQ(set_reentrancy_mode(reentrancy::kQueryMode), reentrancy::kThreaded);

  // Floating point: no trap, no flush-to-zero.
  volatile float big = 3e38f, tiny = 1e-38f;
  EXPECT_TRUE(big * 10.0f > 3e38f) << "overflow gives infinity without a trap";
  EXPECT_NE(tiny / 1000.0f, 0.0f) << "underflow keeps the denormal";

  // A second call finds the work done: the environment is not read again.
  {
    ScopedEnv fort6("FORT6", nullptr);
    runtime_startup();
  }
  EXPECT_EQ(preconnected_block(6)->preconnect, PreconnectState::Named);
}

TEST(ExitHandler, ExitWithStatusClosesUnitsThenEnds) {
  runtime_startup();
  set_reentrancy_mode(reentrancy::kThreaded);
  testing::TempDir dir;
  EXPECT_EXIT(
      {
        open_buffered(72, dir.file("a.txt"));
        write_text(72, "before the end");
        exit_with_status(3);
      },
      ::testing::ExitedWithCode(3), "");
  EXPECT_NE(testing::read_file(dir.file("a.txt")).find("before the end\r\n"), std::string::npos);
}

}  // namespace
}  // namespace outfield
