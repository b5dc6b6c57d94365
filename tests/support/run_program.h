// Runs a program in a directory with given environment additions and
// standard input, and captures its standard output, standard error and exit
// status; plus temporary directories and file helpers for tests.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "support/read_file.h"

namespace outfield::testing {

struct RunResult {
  std::string out;
  std::string err;
  // The exit status (on Windows the whole 32-bit value), or 128 + the
  // number of the signal that ended the program (POSIX).
  int status = -1;
  bool signaled = false;
};

// The run-time's variables that change what a run of the program writes or
// where; an end-to-end run starts without them unless it sets one itself.
inline const std::vector<std::string> kOutputSettings = {"FORT_BUFFERED",
                                                         "FORT_FMT_RECL",
                                                         "FOR_PRINT",
                                                         "FORT0",
                                                         "FORT6",
                                                         "FOR_DISABLE_STACK_TRACE",
                                                         "FOR_DIAGNOSTIC_LOG_FILE",
                                                         "FOR_DISABLE_DIAGNOSTIC_DISPLAY",
                                                         "FORT_BUFFERCOUNT",
                                                         "FORT_BLOCKSIZE"};

// argv[0] is the program's path; a path the build wrote down is taken as
// host_path() gives it.
struct RunOptions {
  std::string directory;                   // working directory ("" = current)
  std::map<std::string, std::string> env;  // set (value) in the child
  std::vector<std::string> unset;          // removed from the child's environment
  std::string input;                       // bytes on standard input
  bool input_closed = false;               // standard input at its end at once
  bool input_from_file = false;            // standard input is a regular file holding `input`
  // POSIX only (the Windows runner refuses them: they have no meaning there
  // or no test that needs them):
  std::vector<int> closed;          // standard descriptors the child starts without
  long file_size_limit = -1;        // bytes a file may grow to (ulimit -f), -1 none
  int kill_after_us = -1;           // SIGKILL this long after the start, -1 never
  bool output_reader_gone = false;  // standard output a pipe nobody reads any more
  // Windows only: the program gets a console of its own (its standard
  // streams stay the pipes), as one started from a console window has.
  bool own_console = false;
};

RunResult run_program(const std::vector<std::string>& argv, const RunOptions& options);

// Waits for the child pid to end and records its exit status in result
// (POSIX).
void wait_for_end(int pid, RunResult& result);

// A fresh directory under temp_root(), removed with its contents when the
// object goes. In a death test's child that runs the test again, the
// parent's directory of the same rank in the test instead (temp_dir.cpp).
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // The full name of a file in it, with the platform's separator, as the
  // run-time names it in its messages.
  std::string file(const std::string& name) const;

 private:
  std::string path_;
  bool owned_ = true;
};

void write_file(const std::string& path, const std::string& bytes);

}  // namespace outfield::testing
