// Console events on the built program: control-C, control-BREAK and
// window-CLOSE (interrupt, quit and hang-up) at a pause and in the middle of
// a long conversion end the run in order, with message 200, every record
// written so far kept and the event's number as exit status; control-C
// while a command typed at a pause runs ends the command only.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "e2e/console_events.h"
#include "support/field_file.h"
#include "support/live_program.h"
#include "support/run_program.h"

namespace outfield::testing {
namespace {

long table_size(const TempDir& dir) {
  struct stat info;
  return ::stat(dir.file("cxy.dat").c_str(), &info) == 0 ? static_cast<long>(info.st_size) : -1;
}

TEST_F(ConsoleEvents, AnEventAtAPauseEndsTheRunWithEveryRecordKept) {
  // The third cell in loop order is large: two records are written when the
  // run stops at the pause.
  write_file(dir.file("in.bin"),
             field_file(2, 2, {bits_of(0.5f), bits_of(3.0e10f), bits_of(1.25f), bits_of(-7.0f)}));
  struct Case {
    int signal;
    const char* name;
    int status;
  };
  const Case cases[] = {{SIGINT, "control-C", 0},
                        {SIGQUIT, "control-BREAK", 1},
                        {SIGHUP, "window-CLOSE", 2}};
  for (const Case& c : cases) {
    for (bool buffered : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (buffered ? ", buffered" : ""));
      ::unlink(dir.file("cxy.dat").c_str());
      LiveProgram program({OUTFIELD_BINARY, "in.bin"}, options(buffered));
      ASSERT_TRUE(program.wait_for_output(kPrompt));
      program.signal(c.signal);
      const RunResult result = program.finish(true);
      EXPECT_FALSE(result.signaled);
      EXPECT_EQ(result.status, c.status);
      EXPECT_EQ(result.out, dimensions(2, 2) + console_cell(2, 1, "  3.0000001E+10") + kPrompt);
      EXPECT_EQ(result.err.substr(0, event_line(c.name).size() + kHeader.size()),
                event_line(c.name) + kHeader)
          << result.err;
      EXPECT_EQ(table(), cell(1, 1, "  0.5000000    ") + cell(1, 2, "   1.250000    "));
    }
  }
}

TEST_F(ConsoleEvents, AnEventInTheMiddleOfAConversionLeavesWholeRecords) {
  // 8 million cells: far more than any run gets through before the signal.
  constexpr int kNx = 4000, kNy = 2000;
  write_file(dir.file("in.bin"),
             field_file(kNx, kNy,
                        std::vector<std::uint32_t>(std::size_t{kNx} * kNy, bits_of(0.5f))));
  for (bool buffered : {false, true}) {
    SCOPED_TRACE(buffered ? "buffered" : "unbuffered");
    ::unlink(dir.file("cxy.dat").c_str());
    LiveProgram program({OUTFIELD_BINARY, "in.bin"}, options(buffered));
    ASSERT_TRUE(program.wait_for_output(dimensions(kNx, kNy)));
    for (int waited = 0; table_size(dir) <= 0 && waited < 30000; ++waited) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    program.signal(SIGINT);
    const RunResult result = program.finish(true);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err.substr(0, event_line("control-C").size()), event_line("control-C"));

    const std::string written = table();
    ASSERT_GT(written.size(), 0u);
    ASSERT_LT(written.size(), std::size_t{41} * kNx * kNy) << "the run ended before the signal";
    ASSERT_EQ(written.size() % 41, 0u) << "a record was cut";
    std::string expected;
    for (int i = 1; expected.size() < written.size(); ++i) {
      for (int j = 1; j <= kNy && expected.size() < written.size(); ++j) {
        expected += cell(i, j, "  0.5000000    ");
      }
    }
    EXPECT_TRUE(written == expected) << "the table is not the start of the full one";
  }
}

// A field whose last cell in loop order is large: every other record is
// written, and with FORT_BUFFERED held, when the run waits at its pause.
struct LastCellLarge {
  static constexpr int kNx = 4, kNy = 25;
  static std::string field() {
    std::vector<std::uint32_t> values(kNx * kNy, bits_of(0.5f));
    values.back() = bits_of(3.0e10f);
    return field_file(kNx, kNy, values);
  }
  static std::string records_before_the_pause() {
    std::string records;
    for (int i = 1; i <= kNx; ++i) {
      for (int j = 1; j <= kNy; ++j) {
        if (i < kNx || j < kNy) records += cell(i, j, "  0.5000000    ");
      }
    }
    return records;
  }
};

TEST_F(ConsoleEvents, AnEventIsNeverOvertakenByTheRunThatGoesOn) {
  write_file(dir.file("in.bin"), LastCellLarge::field());
  // What else happens at once: the pause's input ends, so the run would go
  // on to its end; or a harder signal follows, which ends the process
  // wherever the run's end stands.
  enum class Then { InputEnds, Termination };
  for (Then then : {Then::InputEnds, Then::Termination}) {
    for (bool buffered : {false, true}) {
      SCOPED_TRACE(std::string(then == Then::InputEnds ? "input ends" : "termination") +
                   (buffered ? ", buffered" : ""));
      ::unlink(dir.file("cxy.dat").c_str());
      LiveProgram program({OUTFIELD_BINARY, "in.bin"}, options(buffered));
      ASSERT_TRUE(program.wait_for_output(kPrompt));
      program.signal(SIGINT);
      if (then == Then::InputEnds) {
        program.close_input();
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        program.signal(SIGTERM);
      }
      const RunResult result = program.finish(true);
      if (then == Then::InputEnds) {
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err.substr(0, event_line("control-C").size()), event_line("control-C"));
      }
      EXPECT_TRUE(table() == LastCellLarge::records_before_the_pause())
          << table().size() << " bytes in the table";
    }
  }
}

// Runs the program as the leader of a session whose controlling terminal
// is a pseudo-terminal, on all three standard descriptors, and hangs the
// terminal up (closes its master side) once the pause prompts.
RunResult hang_up_at_the_pause(const TempDir& dir, bool buffered) {
  RunResult result;
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return result;
  const std::string terminal = ::ptsname(master);
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    bool dropped = false;
    for (const std::string& name : kOutputSettings) dropped |= text.rfind(name + "=", 0) == 0;
    if (!dropped) environment.push_back(text);
  }
  if (buffered) environment.push_back("FORT_BUFFERED=yes");
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string binary = OUTFIELD_BINARY, argument = "in.bin";
  char* argv[] = {binary.data(), argument.data(), nullptr};
  const pid_t child = ::fork();
  if (child == 0) {
    ::setsid();
    const int slave = ::open(terminal.c_str(), O_RDWR);
    if (slave < 0 || ::ioctl(slave, TIOCSCTTY, 0) != 0 || ::chdir(dir.path().c_str()) != 0) {
      ::_exit(127);
    }
    for (int fd = 0; fd < 3; ++fd) ::dup2(slave, fd);
    // The terminal hangs up when its last master descriptor closes.
    ::close(master);
    if (slave > 2) ::close(slave);
    ::execve(argv[0], argv, envp.data());
    ::_exit(127);
  }
  // The terminal's output, until the prompt (its line feeds come as CR LF).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (result.out.find("to continue.") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    pollfd ready{master, POLLIN, 0};
    if (::poll(&ready, 1, 100) <= 0) continue;
    char bytes[4096];
    const ssize_t got = ::read(master, bytes, sizeof bytes);
    if (got <= 0) break;
    result.out.append(bytes, static_cast<std::size_t>(got));
  }
  ::close(master);
  int status = 0;
  while (::waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) ::kill(child, SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  result.signaled = WIFSIGNALED(status);
  result.status = result.signaled ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
  return result;
}

TEST_F(ConsoleEvents, ATerminalThatHangsUpAtAPauseEndsTheRun) {
  write_file(dir.file("in.bin"), LastCellLarge::field());
  for (bool buffered : {false, true}) {
    SCOPED_TRACE(buffered ? "buffered" : "unbuffered");
    ::unlink(dir.file("cxy.dat").c_str());
    const RunResult result = hang_up_at_the_pause(dir, buffered);
    ASSERT_NE(result.out.find("to continue."), std::string::npos) << result.out;
    EXPECT_FALSE(result.signaled);
    EXPECT_EQ(result.status, 2) << "the window-CLOSE event was lost";
    EXPECT_TRUE(table() == LastCellLarge::records_before_the_pause())
        << table().size() << " bytes in the table";
  }
}

TEST_F(ConsoleEvents, ControlCWhileAPauseCommandRunsEndsTheCommandNotTheRun) {
  write_file(dir.file("in.bin"), field_file(1, 2, {bits_of(3.0e10f), bits_of(0.5f)}));
  LiveProgram program({OUTFIELD_BINARY, "in.bin"}, options(false));
  ASSERT_TRUE(program.wait_for_output(kPrompt));
  // The command takes control-C however it falls, between two of its
  // steps or during one.
  program.write_input("trap 'exit 130' INT; echo started; while :; do sleep 0.1; done\n");
  ASSERT_TRUE(program.wait_for_output("started\n"));
  // As a terminal does: to the whole foreground group, command and program.
  program.signal_group(SIGINT);
  ASSERT_TRUE(program.wait_for_output("started\n" + kPrompt, 10000)) << "the command went on";
  program.write_input("\n");
  const RunResult result = program.finish();
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, dimensions(1, 2) + console_cell(1, 1, "  3.0000001E+10") + kPrompt +
                            "started\n" + kPrompt);
  EXPECT_EQ(table(), cell(1, 1, "  3.0000001E+10") + cell(1, 2, "  0.5000000    "));
}

TEST_F(ConsoleEvents, TerminationKeepsItsDefaultEffect) {
  write_file(dir.file("in.bin"), field_file(1, 1, {bits_of(3.0e10f)}));
  LiveProgram program({OUTFIELD_BINARY, "in.bin"}, options(false));
  ASSERT_TRUE(program.wait_for_output(kPrompt));
  program.signal(SIGTERM);
  const RunResult result = program.finish(true);
  EXPECT_TRUE(result.signaled);
  EXPECT_EQ(result.status, 128 + SIGTERM);
  EXPECT_EQ(result.err, "");
}

TEST_F(ConsoleEvents, AnEventIgnoredWhenTheRunStartsStaysIgnored) {
  // As nohup starts a run: hang-up ignored. The run waits at its pause and
  // goes on when answered.
  write_file(dir.file("in.bin"), field_file(1, 1, {bits_of(3.0e10f)}));
  const std::string script = "trap '' HUP; exec \"$0\" in.bin";
  LiveProgram program({"/bin/sh", "-c", script, OUTFIELD_BINARY}, options(false));
  ASSERT_TRUE(program.wait_for_output(kPrompt));
  program.signal(SIGHUP);
  program.write_input("\n");
  const RunResult result = program.finish();
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(table(), cell(1, 1, "  3.0000001E+10"));
}

}  // namespace
}  // namespace outfield::testing
