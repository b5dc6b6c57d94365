// The console control handler: control-C, control-BREAK and window-CLOSE
// (the interrupt, quit and hang-up signals) end the run in order, with a
// report and every unit closed, instead of killing it where it stands.
#pragma once

#include "runtime/frame/platform/platform_signals.h"

namespace outfield {

// Start-up's step 5: blocks the console events in the calling thread (before
// any other thread exists, so in all of them) and starts the thread that
// waits for them. Should no thread start, the events keep their default
// effect.
void install_console_handler();

// What one event does. A handler routine the program installed for the
// event's signal takes it, and so does a command that PAUSE runs, for
// control-C and control-BREAK: then it returns false. Otherwise message 200
// is reported with the event's name and the run ends through
// exit_with_status with the event's number; it does not return.
bool handle_console_event(platform::ConsoleEvent event, const platform::EventInfo& info);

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
