// Start-up and shutdown: the yes/no test of environment variables, the
// one-time start-up, and the exit handler that closes every unit once.
#include "runtime/frame/startup.h"
#include "runtime/frame/platform/environment.h"
#include "support/fake_calls.h"
#include "support/scoped_env.h"
#include "support/unit_holder.h"

#include <errno.h>
#include <signal.h>
#include <stdlib.h>

#include <atomic>
#include <cfenv>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/io_api.h"
#include "runtime/units/for_lub_mgt.h"
#include "support/run_program.h"
#include "units/keyword_list.h"

namespace outfield {
namespace {

using testing::ScopedEnv;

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

using Holder = testing::UnitHolder;

// Opens a unit on a file with buffered output, so that what is written stays
// in the unit's buffer until the unit is closed.
void open_buffered(std::int32_t unit, const std::string& path) {
  testing::SpecifierList list;
  list.text(specifier::kFile, path)
      .text(specifier::kStatus, "REPLACE")
      .text(specifier::kBuffered, "YES");
  IoStatement statement;
  ASSERT_EQ(open_unit(&statement, unit, 0x8384FF01, list.specifiers(), list.values(), 0), kSuccess);
}

void write_text(std::int32_t unit, const std::string& text) {
  static const std::uint8_t descriptor[] = {item_type::kCharacter, item_form::kCharacter,
                                            item_end::kLast, 0};
  const CharacterArg item{static_cast<std::int32_t>(text.size()), text.data()};
  IoStatement statement;
  ASSERT_EQ(begin_list_write(&statement, unit, 0, descriptor, &item, 0), kSuccess);
}

// Takes the unit for a statement that leaves it unconnected.
void touch(std::int32_t unit) {
  LogicalUnitBlock* block = nullptr;
  ASSERT_EQ(acquire_unit(unit, statement_kind::kInspect, nullptr, &block), kSuccess);
  release_unit(unit);
}

platform::Handle handle_of(std::int32_t unit) {
  LogicalUnitBlock* block = nullptr;
  EXPECT_EQ(acquire_unit(unit, statement_kind::kInspect, nullptr, &block), kSuccess);
  const platform::Handle handle = block->handle;
  release_unit(unit);
  return handle;
}

// Closes handles as the system does, but refuses (after closing it) the one
// handle it is given, with EIO; the calls are counted.
void refuse_to_close(testing::FakeCalls& calls, int refused) {
  calls.close = [refused](int fd) {
    const int result = testing::FakeCalls::real().close(fd);
    if (fd != refused) return result;
    errno = EIO;
    return -1;
  };
}

// The units the table holds, in walk order, without disturbing them; units
// held elsewhere show as their negative number minus 1000.
std::vector<std::int32_t> units_in_table() {
  std::vector<std::int32_t> units;
  std::int32_t cursor = -1;
  for (;;) {
    LogicalUnitBlock* block = nullptr;
    const StatusCode status = next_unit(&cursor, statement_kind::kInspect, &block);
    if (status != kSuccess) {
      units.push_back(-1000 - (cursor - 5));
      continue;
    }
    if (block == nullptr) break;
    units.push_back(block->unit);
    release_unit(block->unit);
  }
  return units;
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
  EXPECT_EQ(fegetexcept(), 0);
  volatile float big = 3e38f, tiny = 1e-38f;
  EXPECT_TRUE(big * 10.0f > 3e38f) << "overflow gives infinity without a trap";
  EXPECT_NE(tiny / 1000.0f, 0.0f) << "underflow keeps the denormal";

  // Writes to a closed pipe come back as errors.
  struct sigaction action {};
  ASSERT_EQ(sigaction(SIGPIPE, nullptr, &action), 0);
  EXPECT_EQ(action.sa_handler, SIG_IGN);

  // A second call finds the work done: the environment is not read again.
  {
    ScopedEnv fort6("FORT6", nullptr);
    runtime_startup();
  }
  EXPECT_EQ(preconnected_block(6)->preconnect, PreconnectState::Named);
}

TEST(ExitHandler, ClosesEveryConnectedUnitOnceAndPassesOverHeldOnes) {
  runtime_startup();
  set_reentrancy_mode(reentrancy::kThreaded);
  testing::TempDir dir;
  open_buffered(60, dir.file("a.txt"));
  open_buffered(1600, dir.file("b.txt"));
  write_text(60, "kept in unit 60");
  write_text(1600, "kept in unit 1600");
  touch(61);
  ASSERT_EQ(testing::read_file(dir.file("a.txt")), "") << "the record waits in the buffer";
  {
    Holder holder(1601);
    ASSERT_EQ(holder.status(), kSuccess);
    testing::FakeCalls calls;
    const std::int32_t status = for_exit_handler();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(calls.count(testing::Call::close), 2);
    EXPECT_TRUE(run_is_exiting());
    EXPECT_EQ(exception_context(), nullptr);
    EXPECT_EQ(set_reentrancy_mode(reentrancy::kQueryMode), reentrancy::kAsynchronousSignals);
    EXPECT_NE(testing::read_file(dir.file("a.txt")).find("kept in unit 60\r\n"), std::string::npos);
    EXPECT_NE(testing::read_file(dir.file("b.txt")).find("kept in unit 1600\r\n"),
              std::string::npos);

    // Every unit but the held one was freed; the static ones were reset.
    const std::vector<std::int32_t> left = {-4, -3, -2, -1, 0, 5, 6, -1000 - 1601};
    EXPECT_EQ(units_in_table(), left);
    EXPECT_EQ(preconnected_block(6)->preconnect, PreconnectState::Console);

    EXPECT_EQ(for_exit_handler(), status) << "the second call returns the same status";
    EXPECT_EQ(calls.count(testing::Call::close), 2) << "and closes nothing";
  }
  set_reentrancy_mode(reentrancy::kThreaded);
  EXPECT_EQ(free_unit(1601), kSuccess);
}

TEST(ExitHandler, AFailedCloseIsReportedAndTheOtherUnitsAreStillClosed) {
  runtime_startup();
  set_reentrancy_mode(reentrancy::kThreaded);
  testing::TempDir dir;
  const std::string failing = dir.file("a.txt");
  EXPECT_EXIT(
      {
        open_buffered(70, failing);
        open_buffered(71, dir.file("b.txt"));
        open_buffered(1700, dir.file("c.txt"));
        write_text(71, "unit 71");
        write_text(1700, "unit 1700");
        testing::FakeCalls calls;
        refuse_to_close(calls, static_cast<int>(handle_of(70)));
        for_exit_handler();
        std::exit(99);
      },
      ::testing::ExitedWithCode(28),
      ("forrtl: severe \\(28\\): CLOSE error, unit 70, file " + failing).c_str());
  EXPECT_NE(testing::read_file(dir.file("b.txt")).find("unit 71\r\n"), std::string::npos);
  EXPECT_NE(testing::read_file(dir.file("c.txt")).find("unit 1700\r\n"), std::string::npos);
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
