// Console events where POSIX delivers them: a handler routine of the
// program takes the event's signal, the signals reach the handler's thread
// wherever the program is, an event already sent is decided before the
// command it was sent to counts as ended, the exit handler's second caller
// waits for the first, and the children the run-time starts begin with every
// signal at its default.
#include "runtime/frame/console_events.h"

#include <errno.h>
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "runtime/frame/startup.h"
#include "runtime/io_api.h"
#include "runtime/platform/platform.h"
#include "support/buffered_units.h"
#include "support/fake_calls.h"
#include "support/run_program.h"
#include "support/system.h"

namespace outfield {
namespace {

using platform::ConsoleEvent;
using testing::write_held_record;

std::atomic<int> handler_calls{0};
std::atomic<int> handler_signal{0};
void program_handler(int number) {
  ++handler_calls;
  handler_signal = number;
}

TEST(ConsoleEvent, AHandlerRoutineOfTheProgramTakesTheEvent) {
  struct Case {
    ConsoleEvent event;
    int signal;
  };
  const Case cases[] = {{ConsoleEvent::Interrupt, SIGINT},
                        {ConsoleEvent::Quit, SIGQUIT},
                        {ConsoleEvent::HangUp, SIGHUP}};
  for (const Case& c : cases) {
    struct sigaction action {
    }, previous{};
    action.sa_handler = program_handler;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(c.signal, &action, &previous), 0);
    handler_calls = 0;
    platform::EventInfo info{};
    EXPECT_FALSE(handle_console_event(c.event, info));
    EXPECT_EQ(handler_calls.load(), 1);
    EXPECT_EQ(handler_signal.load(), c.signal);
    sigaction(c.signal, &previous, nullptr);
  }
}

TEST(ConsoleEvent, TheSignalsReachTheHandlerThreadWhereverTheProgramIs) {
  // A fresh process: the handler's thread is started by start-up.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        runtime_startup();
        platform::raise_console_event(ConsoleEvent::Quit);
        // The program's thread is busy elsewhere; it is halted before the end.
        for (unsigned long spin = 0;; ++spin) asm volatile("" : "+r"(spin));
      },
      ::testing::ExitedWithCode(1), "program aborting due to control-BREAK event");
}

TEST(ConsoleEvent, SettlingWaitsForTheDecisionOnAnEventAlreadySent) {
  // Control-C reaches a command of the pause and the run together; the
  // command may end before the waiting thread has decided on the event,
  // which must still see the command running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        static std::atomic<bool> command_runs{true};
        static std::atomic<bool> taken{false};
        static std::atomic<int> decided{-1};
        platform::block_console_events();
        std::thread([] {
          for (;;) {
            platform::EventInfo info;
            if (platform::wait_console_event(&info) != ConsoleEvent::Interrupt) continue;
            taken = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            decided = command_runs ? 1 : 0;
          }
        }).detach();
        platform::raise_console_event(ConsoleEvent::Interrupt);
        while (!taken) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        platform::settle_console_events();
        command_runs = false;
        while (decided < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        testing::end_child(decided == 1 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// ---- the exit handler's second caller -------------------------------------------

std::atomic<bool> closing{false}, closed{false};
TEST(ExitHandlerRace, ASecondCallWaitsForTheFirstToFinishClosing) {
  runtime_startup();
  testing::TempDir dir;
  EXPECT_EXIT(
      {
        write_held_record(82, dir.file("a.txt"), "record");
        testing::FakeCalls slow;
        slow.close = [](int fd) {
          closing = true;
          std::this_thread::sleep_for(std::chrono::milliseconds(300));
          const int result = testing::FakeCalls::real().close(fd);
          closed = true;
          return result;
        };
        std::thread first([] { for_exit_handler(); });
        while (!closing) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        for_exit_handler();
        const bool waited = closed;
        first.join();
        std::exit(waited ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// ---- children ------------------------------------------------------------------

// The signal set of a line of /proc/<pid>/status ("SigIgn:\t0000...").
unsigned long long signal_set(const std::string& status, const std::string& name) {
  const std::size_t at = status.find("\n" + name + ":");
  if (at == std::string::npos) return ~0ull;
  return std::strtoull(status.c_str() + at + name.size() + 2, nullptr, 16);
}

TEST(Children, StartWithEverySignalAtItsDefaultAndNoneBlocked) {
  testing::TempDir dir;
  const std::string status_file = dir.file("status");
  // As start-up leaves the program: console events blocked, write signals
  // ignored; and hang-up ignored, as nohup would.
  EXPECT_EXIT(
      {
        sigset_t events;
        sigemptyset(&events);
        sigaddset(&events, SIGINT);
        sigaddset(&events, SIGQUIT);
        sigaddset(&events, SIGHUP);
        pthread_sigmask(SIG_BLOCK, &events, nullptr);
        signal(SIGHUP, SIG_IGN);
        platform::ignore_write_signals();
        platform::run_command_line(("cat /proc/self/status > " + status_file).c_str());
        const int hangup = platform::run_command_line("kill -HUP $$");
        std::exit(hangup == 128 + SIGHUP ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  const std::string status = testing::read_file(status_file);
  EXPECT_EQ(signal_set(status, "SigBlk"), 0u) << status;
  // Signals 1 to 31; the C library keeps two of its own above them ignored.
  EXPECT_EQ(signal_set(status, "SigIgn") & 0x7FFFFFFFu, 0u) << status;
}

TEST(Children, AChildNobodyWaitsForIsReaped) {
  const char* argv[] = {"true", nullptr};
  ASSERT_EQ(platform::spawn_program(argv, false), 0);
  // No child may be left waiting to be reaped.
  bool reaped = false;
  for (int tries = 0; tries < 5000 && !reaped; ++tries) {
    siginfo_t info{};
    const int result = waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT);
    reaped = (result == -1 && errno == ECHILD);
    if (!reaped) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(reaped);
}

}  // namespace
}  // namespace outfield
