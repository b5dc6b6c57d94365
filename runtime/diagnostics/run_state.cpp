// The state of the run shared by the report, the unit table and the frame.
#include "runtime/diagnostics/run_state.h"

#include "runtime/platform/platform.h"
#include "runtime/platform/platform_signals.h"

namespace outfield {

namespace {

// The record lives as long as the process, so a reader that took it just
// before it was released never sees freed memory.
ExceptionContext context_record;
std::atomic<ExceptionContext*> context{nullptr};

TrapCounters counters;
std::atomic<std::int32_t> status_word{0};
std::atomic<bool> exiting{false};
// The thread of the first ending.
std::atomic<std::uint32_t> exit_thread{0};
// Constant-initialised, so it is in place before any static constructor
// that sets it runs.
std::atomic<ExitHandler> exit_handler{nullptr};

}  // namespace

ExceptionContext* exception_context() { return context.load(); }

void open_exception_context() {
  context_record = ExceptionContext{};
  context.store(&context_record);
}

void release_exception_context() { context.store(nullptr); }

TrapCounters& trap_counters() { return counters; }

void set_exit_status_word(std::int32_t status) { status_word.store(status); }

std::int32_t exit_status_word() { return status_word.load(); }

void mark_run_exiting() {
  std::uint32_t no_thread = 0;
  exit_thread.compare_exchange_strong(no_thread, platform::current_thread_id());
  exiting.store(true);
}

bool run_is_exiting() { return exiting.load(); }

bool exit_begun_elsewhere() {
  return exiting.load() && exit_thread.load() != platform::current_thread_id();
}

void stand_aside_for_exit() { platform::wait_for_process_end(); }

void set_exit_handler(ExitHandler handler) { exit_handler.store(handler); }

std::int32_t run_exit_handler() {
  const ExitHandler handler = exit_handler.load();
  return handler != nullptr ? handler() : 0;
}

}  // namespace outfield
