/*
 * Lets a test talk to a running Windows child by forwarding to the ChildProcess it owns. Output
 * gathers in that object's result as wait_for_output and finish pump the pipes, so text from
 * earlier calls stays searchable. Signal calls throw, and console events stand in their place.
 */
#include <chrono>
#include <stdexcept>

#include "support/live_program.h"
#include "support/process_windows.h"
#include "support/system.h"

namespace outfield::testing {

struct LiveProgram::Process : ChildProcess {
  using ChildProcess::ChildProcess;
};

LiveProgram::LiveProgram(const std::vector<std::string>& argv, const RunOptions& options)
    : process_(std::make_unique<Process>(argv, options)) {}

LiveProgram::~LiveProgram() = default;

bool LiveProgram::wait_for_output(const std::string& text, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  // The text is looked for before the deadline and the pipes are, so output already gathered
  // counts even with a timeout of 0.
  while (process_->result().out.find(text) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !process_->reading()) return false;
    process_->pump(static_cast<int>(left.count()));
  }
  return true;
}

void LiveProgram::write_input(const std::string& bytes) { process_->write_input(bytes); }

void LiveProgram::close_input() { process_->close_input(); }

void LiveProgram::signal(int) { throw std::logic_error("signals are POSIX's"); }

void LiveProgram::signal_group(int) { throw std::logic_error("signals are POSIX's"); }

void LiveProgram::console_event(int event) {
  if (!process_->raise_console_event(event)) {
    throw std::runtime_error("no console event: the program has no console of its own");
  }
}

int LiveProgram::pid() const { return static_cast<int>(process_->id()); }

RunResult LiveProgram::finish(bool keep_input) {
  // With keep_input the program runs to its end with its input still open; the second close then
  // releases the pipe, and does nothing if it is closed already.
  if (!keep_input) process_->close_input();
  RunResult& result = process_->finish();
  process_->close_input();
  return result;
}

}  // namespace outfield::testing
