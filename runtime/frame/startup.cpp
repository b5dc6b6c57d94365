// Start-up and shutdown of the run-time.
#include "runtime/frame/startup.h"

#include <cstdlib>

#include "runtime/diagnostics/catalog.h"
#include "runtime/diagnostics/message.h"
#include "runtime/frame/console_events.h"
#include "runtime/io_api.h"
#include "runtime/platform/busy_flag.h"
#include "runtime/platform/environment.h"
#include "runtime/platform/platform.h"
#include "runtime/platform/platform_signals.h"
#include "runtime/units/for_lub_mgt.h"
#include "runtime/units/for_open.h"
#include "runtime/units/open_options.h"

namespace outfield {

namespace {

std::atomic<std::int32_t> startup_guard{0};
std::atomic<bool> initialised{false};

std::atomic<bool> trap_counts_reported{false};

// The shutdown walk. A fatal report raised while it runs ends the run through
// this handler again; that call finishes the walk from where it stands, so
// that one unit's failure does not cost the others their data.
enum WalkState : int { kWalkIdle = 0, kWalkRunning = 1, kWalkDone = 2 };
std::atomic<int> walk_state{kWalkIdle};
std::atomic<std::uint32_t> walk_thread{0};
std::int32_t walk_cursor = -1;
// Whether to walk or to wait is decided under this flag, so that a second
// caller on another thread never finds the walk neither begun nor running.
std::atomic<std::int32_t> walk_guard{0};
void internal_check(int line) { emit_message(msg::kInternalCheck, 2, "startup.cpp", line); }

}  // namespace

void report_trap_counts(std::uint32_t trap_flags) {
  struct TrapCount {
    int bit;
    std::atomic<std::uint32_t>* counter;
    StatusCode message;
  };
  const TrapCount counts[] = {
      {9, &trap_counters().underflow, msg::kUnderflowTraps},
      {8, &trap_counters().overflow, msg::kOverflowTraps},
      {10, &trap_counters().divide_by_zero, msg::kDivideByZeroTraps},
      {11, &trap_counters().invalid, msg::kInvalidTraps},
      {12, &trap_counters().inexact, msg::kInexactTraps},
  };
  for (const TrapCount& count : counts) {
    const std::uint32_t value = count.counter->load();
    if ((trap_flags >> count.bit & 1) != 0 && value != 0) {
      emit_message(static_cast<std::uint32_t>(count.message), 1, value);
    }
  }
}

namespace {

void close_at_exit(LogicalUnitBlock* block) {
  const std::int32_t unit = block->unit;
  if (block->connected) {
    block->closed_at_exit = true;
    block->closing = true;
    const StatusCode status = disconnect_unit(0, block);
    if (status != kSuccess) {
      block->connected = false;
      block->handling = 0;  // nobody is left to take the status: report it
      block->message_variable = nullptr;
      block->message_variable_length = 0;
      resolve_io_error(CleanupKind::None, status, status_value_of(status), block);
      release_file_name(block);  // kept for the message only
    }
  }
  if (free_unit(unit) != kSuccess) internal_check(__LINE__);
}

// Goes on with the walk from walk_cursor until the table is done.
void close_units() {
  while (walk_state.load() == kWalkRunning) {
    std::int32_t cursor = walk_cursor;
    LogicalUnitBlock* block = nullptr;
    const StatusCode status = next_unit(&cursor, statement_kind::kClose, &block);
    walk_cursor = cursor;
    if (status == kSuccess && block == nullptr) {
      walk_state.store(kWalkDone);
      walk_state.notify_all();
      return;
    }
    // A unit held by an interrupted statement, on this thread (40) or on
    // another one (152), is passed over: waiting for it could stop the exit.
    if (status == msg::kRecursiveIo || status == msg::kContention) continue;
    if (status != kSuccess) {
      internal_check(__LINE__);
      continue;
    }
    close_at_exit(block);
  }
}

}  // namespace

void runtime_startup() {
  if (initialised.load(std::memory_order_acquire)) return;
  // First of all: a standard handle the program was started without must
  // not be handed to the input file, or its bytes pass for the operator's
  // reply at a pause and the console's lines land in it.
  platform::ensure_standard_handles();
  if (!take_busy_flag(startup_guard)) exit_with_status(msg::kContention);
  if (initialised.load(std::memory_order_relaxed)) {
    startup_guard.store(0, std::memory_order_release);
    return;
  }
  open_exception_context();
  std::atexit(release_exception_context);
  platform::clear_last_error();
  // Console events are taken by a thread of their own from now on.
  platform::record_program_thread();
  install_console_handler();
  if (environment_flag("FOR_NOERROR_DIALOGS")) platform::turn_off_error_dialogs();
  // With no trap asked for: all exceptions masked, flags clear, no
  // flush-to-zero, round to nearest.
  platform::set_floating_point_environment(kFloatingPointTrapFlags);
  // The argument vector is the process's own; the process entry hands it to
  // the platform layer before this runs.
  // A closed pipe or a full file system must come back as a write error.
  platform::ignore_write_signals();
  create_preconnected_units();
  read_io_size_settings();
  initialised.store(true, std::memory_order_release);
  startup_guard.store(0, std::memory_order_release);
}

std::int32_t for_exit_handler() {
  // An event that has claimed the end halts this thread: its own ending
  // must not start a walk that the halt would leave half done.
  if (!claim_run_end()) stand_aside_for_exit();
  if (!trap_counts_reported.exchange(true)) report_trap_counts(kFloatingPointTrapFlags);
  release_exception_context();
  const std::uint32_t me = platform::current_thread_id();
  mark_run_exiting();

  enum class Role { None, Walk, Finish, Wait } role = Role::None;
  const bool guarded = take_busy_flag(walk_guard);
  if (walk_state.load() == kWalkRunning) {
    role = walk_thread.load() == me ? Role::Finish : Role::Wait;
  } else if (take_units_in_use()) {
    role = Role::Walk;
    walk_thread.store(me);
    walk_cursor = -1;
    walk_state.store(kWalkRunning);
  }
  if (guarded) walk_guard.store(0, std::memory_order_release);

  switch (role) {
    case Role::Walk:
      // From here on no lock waits: a unit held by an interrupted statement is
      // passed over instead of blocking the exit.
      set_reentrancy_mode(reentrancy::kAsynchronousSignals);
      close_units();
      break;
    case Role::Finish:
      close_units();  // the run ends from inside the walk: finish it first
      break;
    case Role::Wait:
      // A second ending (control-C while STOP closes the units) must not end
      // the process while the first is still closing.
      for (int state = walk_state.load(); state == kWalkRunning; state = walk_state.load()) {
        walk_state.wait(state);
      }
      break;
    case Role::None: break;
  }
  return exit_status_word();
}

int runtime_finish() {
  // An event sent before the driver returned is decided before its end.
  platform::settle_console_events();
  close_message_catalog();
  return for_exit_handler();
}

namespace {
// The fatal report ends the run from below the unit table and reaches this
// handler through the run state. Set before main, so that every report of a
// program that links start-up closes its units.
[[maybe_unused]] const bool exit_handler_set = (set_exit_handler(&for_exit_handler), true);
}  // namespace

void exit_with_status(int status) {
  for_exit_handler();
  platform::exit_process(status);
}

}  // namespace outfield
