// A child process with its standard streams on pipes, for the Windows
// implementations of run_program and LiveProgram; nothing else includes
// this.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "support/run_program.h"

namespace outfield::testing {

class ChildProcess {
 public:
  // No run of the tests takes a minute: one that does hangs, and is ended
  // rather than left to the test's own time limit.
  static constexpr int kLongestRun = 60;

  // Starts argv (argv[0] through host_path) as RunOptions say (with
  // own_console, inside the console of a console_host started with a
  // console of its own); throws
  // std::runtime_error when it cannot be started, std::logic_error for an
  // option that is POSIX's alone.
  ChildProcess(const std::vector<std::string>& argv, const RunOptions& options);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Takes what the output pipes hold, waiting up to timeout_ms for some.
  void pump(int timeout_ms);
  // Whether either output pipe may still bring something.
  bool reading() const { return out_ != nullptr || err_ != nullptr; }
  // With options.own_console: raises the console control event (0 control-C,
  // 1 control-BREAK) in the program's console. False when it could not.
  bool raise_console_event(int event);
  // Whole bytes to standard input; false when the program no longer reads.
  bool write_input(const std::string& bytes);
  void close_input();
  // Waits for the output to end (kLongestRun seconds at most, then the
  // program is ended) and for the program, and records its exit status.
  RunResult& finish();
  void terminate();

  DWORD id() const { return id_; }
  RunResult& result() { return result_; }

 private:
  HANDLE process_ = nullptr;
  DWORD id_ = 0;
  HANDLE in_ = nullptr, out_ = nullptr, err_ = nullptr;
  std::string input_file_;
  HANDLE console_events_[2] = {nullptr, nullptr};
  RunResult result_;
  bool finished_ = false;
};

}  // namespace outfield::testing
