// Start-up and shutdown: the yes/no test of environment variables, the
// one-time start-up, and the exit handler that closes every unit once.
#include "runtime/frame/startup.h"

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

namespace outfield {

// What the exit handler asked of CLOSE's disconnection, unit by unit.
struct DisconnectCall {
  int disposition;
  bool closing;
  bool closed_at_exit;
};
std::map<std::int32_t, std::vector<DisconnectCall>> disconnect_calls;
std::int32_t failing_unit = -1000;

// Stands in for CLOSE's disconnection while the run-time has none; the
// run-time's own definition replaces it as soon as one is linked.
[[gnu::weak]] StatusCode disconnect_unit(int disposition, LogicalUnitBlock* block) {
  disconnect_calls[block->unit].push_back({disposition, block->closing, block->closed_at_exit});
  if (block->unit == failing_unit) return 28;
  std::fprintf(stderr, "closed unit %d\n", static_cast<int>(block->unit));
  block->connected = false;
  return kSuccess;
}

namespace {

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    const char* old = getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (had_) {
      setenv(name_.c_str(), old_.c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_, old_;
  bool had_ = false;
};

TEST(EnvironmentFlag, YesIsALetterTOrYOrANonZeroNumber) {
  struct Case {
    const char* value;
    bool set;
  } cases[] = {
      {"t", true},      {"T", true},    {"true", true}, {"TRUE", true}, {"y", true},
      {"Yes", true},    {"yak", true},  {"1", true},    {"007", true},  {"42", true},
      {"99999999999999999999", true},   {"4294967296", true},
      {"0", false},     {"000", false}, {"false", false}, {"no", false}, {"1x", false},
      {"", false},      {" 1", false},  {"1 ", false},  {"-1", false},  {"+1", false},
      {"x", false},     {nullptr, false},
  };
  for (const Case& c : cases) {
    ScopedEnv env("OUTFIELD_TEST_FLAG", c.value);
    EXPECT_EQ(environment_flag("OUTFIELD_TEST_FLAG"), c.set) << (c.value ? c.value : "(unset)");
  }
}

// Holds a unit on a thread of its own until told to let go.
class Holder {
 public:
  explicit Holder(std::int32_t unit) : unit_(unit) {
    thread_ = std::thread([this] {
      LogicalUnitBlock* block = nullptr;
      if (acquire_unit(unit_, statement_kind::kFormattedWrite, nullptr, &block) == kSuccess) {
        block->connected = true;
      }
      holding_ = true;
      while (!let_go_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      release_unit(unit_);
    });
    while (!holding_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~Holder() {
    let_go_ = true;
    thread_.join();
  }

 private:
  std::int32_t unit_;
  std::thread thread_;
  std::atomic<bool> holding_{false}, let_go_{false};
};

void connect(std::int32_t unit, bool connected = true) {
  LogicalUnitBlock* block = nullptr;
  ASSERT_EQ(acquire_unit(unit, statement_kind::kOpen, nullptr, &block), kSuccess);
  block->connected = connected;
  release_unit(unit);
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
  disconnect_calls.clear();
  connect(60);
  connect(61, false);
  connect(1600);
  connect(6);
  {
    Holder holder(1601);
    const std::int32_t status = for_exit_handler();
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(run_is_exiting());
    EXPECT_EQ(exception_context(), nullptr);
    EXPECT_EQ(set_reentrancy_mode(reentrancy::kQueryMode), reentrancy::kAsynchronousSignals);

    ASSERT_EQ(disconnect_calls.size(), 3u) << "60, 1600 and 6; not 61 nor the held 1601";
    for (std::int32_t unit : {6, 60, 1600}) {
      ASSERT_EQ(disconnect_calls[unit].size(), 1u) << unit;
      const DisconnectCall& call = disconnect_calls[unit][0];
      EXPECT_EQ(call.disposition, 0);
      EXPECT_TRUE(call.closing);
      EXPECT_TRUE(call.closed_at_exit);
    }
    // Every unit but the held one was freed; the static ones were reset.
    const std::vector<std::int32_t> left = {-4, -3, -2, -1, 0, 5, 6, -1000 - 1601};
    EXPECT_EQ(units_in_table(), left);
    EXPECT_EQ(preconnected_block(6)->preconnect, PreconnectState::Console);

    EXPECT_EQ(for_exit_handler(), status) << "the second call returns the same status";
    EXPECT_EQ(disconnect_calls.size(), 3u);
    for (std::int32_t unit : {6, 60, 1600}) EXPECT_EQ(disconnect_calls[unit].size(), 1u);
  }
  set_reentrancy_mode(reentrancy::kThreaded);
  EXPECT_EQ(free_unit(1601), kSuccess);
}

TEST(ExitHandler, AFailedCloseIsReportedAndTheOtherUnitsAreStillClosed) {
  runtime_startup();
  set_reentrancy_mode(reentrancy::kThreaded);
  EXPECT_EXIT(
      {
        failing_unit = 70;
        connect(70);
        connect(71);
        connect(1700);
        for_exit_handler();
        std::exit(99);
      },
      ::testing::ExitedWithCode(28),
      "forrtl: severe \\(28\\): CLOSE error, unit 70, file \"Unknown\".*"
      "closed unit 71\nclosed unit 1700\n");
}

TEST(ExitHandler, ExitWithStatusClosesUnitsThenEnds) {
  runtime_startup();
  set_reentrancy_mode(reentrancy::kThreaded);
  EXPECT_EXIT(
      {
        connect(72);
        exit_with_status(3);
      },
      ::testing::ExitedWithCode(3), "closed unit 72\n");
}

}  // namespace
}  // namespace outfield
