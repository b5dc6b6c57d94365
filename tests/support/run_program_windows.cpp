#include <stdexcept>
#include <thread>

#include "support/process_windows.h"
#include "support/run_program.h"

namespace outfield::testing {

RunResult run_program(const std::vector<std::string>& argv, const RunOptions& options) {
  ChildProcess child(argv, options);
  // The input goes in on a thread of its own, so that a program that writes
  // before it has read everything never waits on a full output pipe.
  std::thread feeder;
  if (!options.input_from_file && !options.input_closed) {
    feeder = std::thread([&child, &options] {
      child.write_input(options.input);
      child.close_input();
    });
  }
  RunResult result = child.finish();
  if (feeder.joinable()) feeder.join();
  return result;
}

void wait_for_end(int, RunResult&) { throw std::logic_error("wait_for_end is POSIX's"); }

}  // namespace outfield::testing
