// Start-up and shutdown where POSIX shows them: the floating-point traps and
// write signals start-up leaves, and the exit handler's closes counted and
// refused through the fake system calls.
#include <errno.h>
#include <signal.h>

#include <cfenv>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/frame/startup.h"
#include "runtime/io_api.h"
#include "runtime/units/for_lub_mgt.h"
#include "support/buffered_units.h"
#include "support/fake_calls.h"
#include "support/run_program.h"
#include "support/unit_holder.h"

namespace outfield {
namespace {

using Holder = testing::UnitHolder;
using testing::open_buffered;
using testing::write_text;

TEST(Startup, LeavesEveryTrapMaskedAndWriteSignalsIgnored) {
  runtime_startup();
  // Floating point: no trap, no flush-to-zero.
  EXPECT_EQ(fegetexcept(), 0);
  // Writes to a closed pipe come back as errors.
  struct sigaction action {};
  ASSERT_EQ(sigaction(SIGPIPE, nullptr, &action), 0);
  EXPECT_EQ(action.sa_handler, SIG_IGN);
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

}  // namespace
}  // namespace outfield
