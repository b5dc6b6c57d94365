// Console events on the built program under Windows: control-C raised in
// the program's own console while it waits at a pause reaches the run-time's
// console handler, which reports message 200, closes every unit with the
// records written so far and ends the run with the event's number, 0.
// (Wine raises no control-BREAK in a console: GenerateConsoleCtrlEvent
// refuses it.)
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "e2e/console_events.h"
#include "support/field_file.h"
#include "support/live_program.h"
#include "support/run_program.h"

namespace outfield::testing {
namespace {

TEST_F(ConsoleEvents, ControlCAtAPauseEndsTheRunWithEveryRecordKept) {
  // The third cell in loop order is large: two records are written when the
  // run stops at the pause.
  write_file(dir.file("in.bin"),
             field_file(2, 2, {bits_of(0.5f), bits_of(3.0e10f), bits_of(1.25f), bits_of(-7.0f)}));
  for (bool buffered : {false, true}) {
    SCOPED_TRACE(buffered ? "buffered" : "unbuffered");
    std::remove(dir.file("cxy.dat").c_str());
    LiveProgram program({OUTFIELD_BINARY, "in.bin"}, options(buffered));
    ASSERT_TRUE(program.wait_for_output(kPrompt));
    program.console_event(0);
    const RunResult result = program.finish(true);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, dimensions(2, 2) + console_cell(2, 1, "  3.0000001E+10") + kPrompt);
    EXPECT_EQ(result.err.substr(0, event_line("control-C").size() + kHeader.size()),
              event_line("control-C") + kHeader)
        << result.err;
    EXPECT_EQ(table(), cell(1, 1, "  0.5000000    ") + cell(1, 2, "   1.250000    "));
  }
}

}  // namespace
}  // namespace outfield::testing
