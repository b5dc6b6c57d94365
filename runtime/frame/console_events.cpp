// The console control handler. The events arrive on a thread of their own, as
// on the system the run-time was first written for: the handler may report
// and close units while the program's thread is anywhere, inside a statement
// or waiting at a pause, without interrupting it in the middle of something.
#include "runtime/frame/console_events.h"

#include <atomic>
#include <system_error>
#include <thread>

#include "runtime/diagnostics/catalog.h"
#include "runtime/diagnostics/message.h"
#include "runtime/io_api.h"
#include "runtime/platform/platform.h"
#include "runtime/units/for_lub_mgt.h"
#include "runtime/units/for_open.h"

namespace outfield {

namespace {

std::atomic<int> commands_running{0};

// Who ends the run: an event, or the program itself (STOP, the driver's
// return, a fatal report). The first to claim it keeps it.
enum EndClaim : int { kUnclaimed = 0, kProgramEnds = 1, kEventEnds = 2 };
std::atomic<int> end_claim{kUnclaimed};
std::atomic<std::uint32_t> event_thread{0};

bool claim_run_end_for_event() {
  event_thread.store(platform::current_thread_id());
  int expected = kUnclaimed;
  return end_claim.compare_exchange_strong(expected, kEventEnds) || expected == kEventEnds;
}

const char* event_name(platform::ConsoleEvent event) {
  switch (event) {
    case platform::ConsoleEvent::Interrupt: return "control-C";
    case platform::ConsoleEvent::Quit: return "control-BREAK";
    case platform::ConsoleEvent::HangUp: return "window-CLOSE";
    default: return nullptr;
  }
}

[[noreturn]] void wait_for_events() {
  for (;;) {
    platform::EventInfo info;
    const platform::ConsoleEvent event = platform::wait_console_event(&info);
    if (event != platform::ConsoleEvent::None) handle_console_event(event, info);
  }
}

}  // namespace

ConsoleLentToCommand::ConsoleLentToCommand() { commands_running.fetch_add(1); }
// An event sent while the command ran (control-C goes to the command and to
// the run alike) may still be on its way to the waiting thread when the
// command has ended; it is the command's, and must not end the run.
ConsoleLentToCommand::~ConsoleLentToCommand() {
  platform::settle_console_events();
  commands_running.fetch_sub(1);
}

void install_console_handler() {
  platform::block_console_events();
  try {
    std::thread(wait_for_events).detach();
  } catch (const std::system_error&) {
    platform::unblock_console_events();
  }
}

bool handle_console_event(platform::ConsoleEvent event, const platform::EventInfo& info) {
  const char* name = event_name(event);
  if (name == nullptr) return false;
  if (event != platform::ConsoleEvent::HangUp && commands_running.load() > 0) return false;
  if (platform::run_program_handler(event, info)) return false;
  // An event that comes once the program has begun its own end leaves that
  // end to finish: it closes every unit and has its status already.
  if (!claim_run_end_for_event()) return false;
  // The program's thread stops first, wherever it is, so that nothing it
  // does next (a pause that gets its reply, STOP) can overtake the event.
  // What the units hold is written out before the report: its traceback
  // takes a while, in which a harder signal could end the process.
  platform::halt_program_thread();
  set_reentrancy_mode(reentrancy::kAsynchronousSignals);
  write_out_held_output();
  // Message 200 has the severity error: the report returns.
  emit_message(msg::kAbortingEvent, 1, name);
  exit_with_status(static_cast<int>(event));
}

bool claim_run_end() {
  int expected = kUnclaimed;
  if (end_claim.compare_exchange_strong(expected, kProgramEnds) || expected == kProgramEnds) {
    return true;
  }
  return event_thread.load() == platform::current_thread_id();
}

}  // namespace outfield
