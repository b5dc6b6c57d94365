// A program left running while the test acts on it: it reads what the
// program writes as it comes, feeds its standard input, and sends it signals
// as a terminal would, to its own process group.
#pragma once

#include <string>
#include <vector>

#include "support/run_program.h"

namespace outfield::testing {

class LiveProgram {
 public:
  // Starts argv in options.directory with options.env and options.unset, in a
  // process group of its own; standard input is a pipe the test writes to.
  LiveProgram(const std::vector<std::string>& argv, const RunOptions& options);
  ~LiveProgram();
  LiveProgram(const LiveProgram&) = delete;
  LiveProgram& operator=(const LiveProgram&) = delete;

  // Waits until standard output holds text (false after timeout_ms).
  bool wait_for_output(const std::string& text, int timeout_ms = 30000);
  void write_input(const std::string& bytes);
  void close_input();
  // To the program alone, or to its whole process group as a terminal's
  // control-C reaches a command too.
  void signal(int number);
  void signal_group(int number);
  int pid() const { return pid_; }

  // Waits for the end and gives what came. Standard input is closed first,
  // unless keep_input: a program stopped by a signal must not see its input
  // end before the signal is taken.
  RunResult finish(bool keep_input = false);

 private:
  void pump(int timeout_ms);

  int pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  RunResult result_;
  bool finished_ = false;
};

}  // namespace outfield::testing
