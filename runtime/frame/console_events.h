// The console control handler: control-C, control-BREAK and window-CLOSE
// (the interrupt, quit and hang-up signals) end the run in order, with a
// report and every unit closed, instead of killing it where it stands.
#pragma once

#include "runtime/platform/platform_signals.h"

namespace outfield {

// Start-up's step 5: blocks the console events in the calling thread (before
// any other thread exists, so in all of them) and starts the thread that
// waits for them. Should no thread start, the events keep their default
// effect.
void install_console_handler();

// What one event does. A handler routine the program installed for the
// event's signal takes it, and so does a command that PAUSE runs, for
// control-C and control-BREAK, and so does an end the program has begun
// already: then it returns false. Otherwise the program's thread is halted,
// every unit closed, message 200 reported with the event's name, and the
// process ends with the event's number; it does not return.
bool handle_console_event(platform::ConsoleEvent event, const platform::EventInfo& info);

// The run's end, claimed by the thread that begins it. An event claims it
// before it halts the program's thread; the program's own endings claim it
// in for_exit_handler. True when the caller may go on ending the run; false
// when an event has claimed it and the caller, whose thread is being
// halted, must stand aside.
bool claim_run_end();

// While one lives, a command typed at a PAUSE runs: control-C and
// control-BREAK are the command's, and the run-time lets them pass as a shell
// does while it waits for a command.
class ConsoleLentToCommand {
 public:
  ConsoleLentToCommand();
  ~ConsoleLentToCommand();
  ConsoleLentToCommand(const ConsoleLentToCommand&) = delete;
  ConsoleLentToCommand& operator=(const ConsoleLentToCommand&) = delete;
};

}  // namespace outfield
