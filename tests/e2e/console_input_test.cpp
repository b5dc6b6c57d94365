// The operator's replies at a pause, end to end: a line too long for the
// reply is never run, not its head and not its tail; and a console unit
// that read the field from the standard input hands what follows the field
// on to the pause, whatever the standard input and output are.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "e2e/edges.h"
#include "support/field_file.h"
#include "support/read_file.h"
#include "support/run_program.h"

namespace outfield::testing {
namespace {

const std::string kLineTooLong = "Fortran Pause - line longer than 1023 bytes not run\n";

const std::string& one_large_cell() {
  static const std::string field = field_file(1, 1, {bits_of(3.0e10f)});
  return field;
}

TEST_F(Edges, AReplyTooLongForThePauseIsNotRunInAnyPart) {
  write_file(dir.file("in.bin"), one_large_cell());
  // The reply holds 1023 bytes with its line end: the first 1023 of this
  // line are a comment, the rest a command of its own.
  const std::string too_long = "#" + std::string(1022, 'x') + "echo made> made.txt\n";
  struct Case {
    const char* name;
    std::string input;
    std::string out_after_the_first_prompt;
  };
  const Case cases[] = {
      {"too long", too_long + "\n", kLineTooLong + kPrompt},
      {"too long at the end of the input", too_long, kLineTooLong + kPrompt},
      {"the longest that fits, then an empty line",
       "echo " + std::string(1007, 'y') + "> made.txt\n\n", kPrompt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult result = run_fed("in.bin", c.input);
    const bool fits = c.out_after_the_first_prompt == kPrompt;
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, dimensions(1, 1) + console_cell(1, 1, "  3.0000001E+10") + kPrompt +
                              c.out_after_the_first_prompt);
    EXPECT_EQ(file_exists(dir.file("made.txt")), fits);
    EXPECT_EQ(table(), cell(1, 1, "  3.0000001E+10"));
    std::remove(dir.file("made.txt").c_str());
  }
}

TEST_F(Edges, TheConsoleAsInputLeavesWhatFollowsTheFieldToThePause) {
  // The field, then what the operator would have typed: a command, then the
  // empty line that ends the pause.
  const std::string feed = one_large_cell() + "echo made> made.txt\n\n";
  for (const char* name : {"con", "CONIN$"}) {
    for (const bool from_file : {true, false}) {
      SCOPED_TRACE(std::string(name) + (from_file ? " < file" : " < pipe"));
      const RunResult result = run_fed(name, feed, from_file);
      EXPECT_EQ(result.status, 0) << result.err;
      EXPECT_EQ(result.err, "");
      EXPECT_EQ(result.out,
                dimensions(1, 1) + console_cell(1, 1, "  3.0000001E+10") + kPrompt + kPrompt);
      EXPECT_TRUE(file_exists(dir.file("made.txt"))) << "the command after the field was lost";
      EXPECT_EQ(table(), cell(1, 1, "  3.0000001E+10"));
      std::remove(dir.file("made.txt").c_str());
    }
  }
}

}  // namespace
}  // namespace outfield::testing
