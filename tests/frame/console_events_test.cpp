// Console events: what an event does, and who takes it instead.
// (console_events_posix_test.cpp has the signals that stand for them, the
// exit handler's second caller and the children the run-time starts.)
#include "runtime/frame/console_events.h"

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "runtime/frame/startup.h"
#include "runtime/io_api.h"
#include "runtime/platform/platform.h"
#include "support/buffered_units.h"
#include "support/run_program.h"

namespace outfield {
namespace {

using platform::ConsoleEvent;
using testing::write_held_record;

TEST(ConsoleEvent, ACommandAtAPauseKeepsControlCAndBreak) {
  platform::EventInfo info{};
  ConsoleLentToCommand lent;
  EXPECT_FALSE(handle_console_event(ConsoleEvent::Interrupt, info));
  EXPECT_FALSE(handle_console_event(ConsoleEvent::Quit, info));
  // Window-CLOSE still ends the run.
  EXPECT_EXIT(handle_console_event(ConsoleEvent::HangUp, info), ::testing::ExitedWithCode(2),
              "forrtl: error \\(200\\): program aborting due to window-CLOSE event\r\n");
}

TEST(ConsoleEvent, AnEventReportsClosesEveryUnitAndEndsWithItsNumber) {
  runtime_startup();
  testing::TempDir dir;
  struct Case {
    ConsoleEvent event;
    const char* name;
    int status;
  };
  const Case cases[] = {{ConsoleEvent::Interrupt, "control-C", 0},
                        {ConsoleEvent::Quit, "control-BREAK", 1},
                        {ConsoleEvent::HangUp, "window-CLOSE", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file(std::string(c.name) + ".txt");
    EXPECT_EXIT(
        {
          write_held_record(81, path, "held until the end");
          platform::EventInfo info{};
          handle_console_event(c.event, info);
          std::exit(99);
        },
        ::testing::ExitedWithCode(c.status),
        std::string("^forrtl: error \\(200\\): program aborting due to ") + c.name +
            " event\r\nImage +PC +Routine +Line +Source");
    EXPECT_EQ(testing::read_file(path), " held until the end\r\n");
  }
}

}  // namespace
}  // namespace outfield
