// A program left running while the test acts on it: it reads what the
// program writes as it comes, feeds its standard input, and sends it the
// console's events as a terminal or console would. One implementation per
// platform (live_program_posix.cpp, live_program_windows.cpp).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/run_program.h"

namespace outfield::testing {

class LiveProgram {
 public:
  // Starts argv in options.directory with options.env and options.unset (on
  // POSIX in a process group of its own; on Windows with a console of its
  // own when options.own_console); standard input is a pipe the test writes
  // to.
  LiveProgram(const std::vector<std::string>& argv, const RunOptions& options);
  ~LiveProgram();
  LiveProgram(const LiveProgram&) = delete;
  LiveProgram& operator=(const LiveProgram&) = delete;

  // Waits until standard output holds text (false after timeout_ms).
  bool wait_for_output(const std::string& text, int timeout_ms = 30000);
  void write_input(const std::string& bytes);
  void close_input();
  // POSIX: a signal to the program alone, or to its whole process group as
  // a terminal's control-C reaches a command too.
  void signal(int number);
  void signal_group(int number);
  // A console event as typed at the program's terminal or console: 0
  // control-C, 1 control-BREAK (on Windows the program needs
  // options.own_console; on POSIX the interrupt or quit signal goes to the
  // program's whole group).
  void console_event(int event);
  int pid() const;

  // Waits for the end and gives what came. Standard input is closed first,
  // unless keep_input: a program stopped by an event must not see its input
  // end before the event is taken.
  RunResult finish(bool keep_input = false);

 private:
  struct Process;
  std::unique_ptr<Process> process_;
};

}  // namespace outfield::testing
