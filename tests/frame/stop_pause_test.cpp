// STOP and PAUSE through their statement entry points, byte for byte: the
// stop code on unit 0 or the message record on unit 6, the exit status, the
// second-STOP guard; the pause prompts, the replies that end a pause, the
// line end owed before the prompt; and the console units named by FORT0,
// FORT5, FOR_READ, FOR_ACCEPT and FOR_TYPE.
#include "runtime/frame/for_stop.h"

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "runtime/io_api.h"
#include "runtime/platform/platform.h"
#include "runtime/units/open_options.h"
#include "support/child_run.h"
#include "support/run_program.h"
#include "support/system.h"
#include "units/keyword_list.h"

namespace outfield {
namespace {

using testing::RunResult;
using testing::TempDir;

// Runs body in a child process, as a program whose start-up saw env, with
// input on standard input and standard output and error caught in files.
// A body that returns ends the child with status 200.
RunResult run_statements(const TempDir& dir, const std::map<std::string, std::string>& env,
                         const std::string& input, const std::function<void()>& body) {
  testing::write_file(dir.file("in"), input);
  const testing::ChildResult child = testing::run_in_child([&] {
    for (const auto& [name, value] : env) testing::set_env_var(name.c_str(), value.c_str());
    for (const char* name : {"FORT0", "FORT5", "FORT6", "FOR_READ", "FOR_ACCEPT", "FOR_TYPE",
                             "FOR_PRINT", "FORT_BUFFERED"}) {
      if (env.count(name) == 0) testing::set_env_var(name, nullptr);
    }
    testing::redirect_standard_streams(dir.file("in"), dir.file("out"), dir.file("err"));
    runtime_startup();
    body();
    testing::end_child(200);
  });
  RunResult result;
  result.status = child.status;
  result.signaled = child.signaled;
  result.out = testing::read_file(dir.file("out"));
  result.err = testing::read_file(dir.file("err"));
  return result;
}

// ---- STOP ----------------------------------------------------------------------

TEST(Stop, WritesItsCodeOrMessageAndEndsWithItsStatus) {
  struct Case {
    const char* what;
    const char* code;
    std::uint32_t options;
    std::int32_t value;
    bool numeric;
    const char* out;
    const char* err;
    int status;
  };
  const Case cases[] = {
      {"the driver's STOP", "", 0, 0, false, "", "", 0},
      {"a numeric value alone", "", 0, 3, true, "", "", 3},
      {"a text code, on unit 0", "halt", 0, 0, false, "", "halt\r\n", 0},
      {"a numeric code, on unit 0", "7", 0, 7, true, "", "7\r\n", 7},
      {"the message, no code", "", kStopMessageFlag, 0, false, "Stop - Program terminated.\r\n", "",
       0},
      {"the message, numeric code", "42", kStopMessageFlag, 42, true, "Return code42\r\n", "", 42},
      {"the message, text code", "halt", kStopMessageFlag, 0, false, "halt\r\n", "", 0},
      // A POSIX exit status holds 8 bits: a larger code would wrap.
      {"a code beyond a status", "300", kStopMessageFlag, 300, true, "Return code300\r\n", "",
       platform::exit_status_of(300)},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const RunResult result = run_statements(dir, {}, "", [&] {
      for_stop(c.code, static_cast<std::int32_t>(std::strlen(c.code)), c.options, c.value,
               c.numeric);
    });
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.status, c.status);
  }
}

TEST(Stop, ClosesEveryUnitSoThatBufferedRecordsAreWritten) {
  TempDir dir;
  const std::string table = dir.file("table.txt");
  const RunResult result =
      run_statements(dir, {{"FORT_BUFFERED", "yes"}, {"FORT20", table}}, "", [] {
        static const std::uint8_t descriptor[] = {item_type::kCharacter, item_form::kCharacter,
                                                  item_end::kLast, 0};
        const CharacterArg item{6, "record"};
        IoStatement statement{};
        begin_list_write(&statement, 20, 0x8384FF00, descriptor, &item, 0x20);
        for_stop(nullptr, 0, 0, 0, false);
      });
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(testing::read_file(table), " record\r\n");
}

void open_unit6_with_first_column_control() {
  testing::SpecifierList list;
  list.text(specifier::kCarriageControl, "FORTRAN");
  IoStatement open{};
  if (open_unit(&open, 6, 0x8384FF01, list.specifiers(), list.values(), 0) != kSuccess)
    testing::end_child(1);
}

TEST(Stop, PutsABlankControlCharacterBeforeItsMessageOnAFirstColumnUnit) {
  // The blank means "the next line": the record is the text, and its line
  // is ended when the unit is closed.
  TempDir dir;
  const RunResult result = run_statements(dir, {}, "", [] {
    open_unit6_with_first_column_control();
    for_stop("", 0, kStopMessageFlag, 0, false);
  });
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "Stop - Program terminated.\n");
}

// A WRITE on unit 6 begun and not ended holds the unit STOP's message goes to.
void hold_unit6() {
  static const std::uint8_t descriptor[] = {item_type::kCharacter, item_form::kCharacter,
                                            item_end::kMore, 0};
  static const CharacterArg item{4, "held"};
  static IoStatement statement{};
  if (begin_list_write(&statement, 6, 0x8384FF00, descriptor, &item, 0x20) != kSuccess)
    testing::end_child(1);
}

TEST(Stop, AUnitItCannotTakeIsGivenBackWhenAskedForAndReportedOtherwise) {
  TempDir dir;
  const RunResult asked = run_statements(dir, {}, "", [] {
    hold_unit6();
    testing::end_child(for_stop("", 0, kStopMessageFlag | handling::kError, 0, false));
  });
  EXPECT_EQ(asked.status, 40) << "recursive I/O, given back";
  EXPECT_EQ(asked.err, "");
  const RunResult reported = run_statements(dir, {{"FOR_DISABLE_STACK_TRACE", "yes"}}, "", [] {
    hold_unit6();
    for_stop("", 0, kStopMessageFlag, 0, false);
  });
  EXPECT_EQ(reported.status, 40);
  EXPECT_EQ(reported.err, "forrtl: severe (40): recursive I/O operation, unit 6, file unknown\r\n");
  EXPECT_EQ(reported.out.find("Stop - Program terminated."), std::string::npos);
}

void second_stop() { for_stop("second", 6, kStopMessageFlag, 9, true); }

TEST(Stop, ASecondStopEndsTheProcessAtOnceWithStatusZero) {
  // The second STOP comes from an exit-time routine, while the first ends
  // the run: it writes nothing and closes nothing again.
  TempDir dir;
  const RunResult result = run_statements(dir, {}, "", [] {
    std::atexit(second_stop);
    for_stop("5", 1, 0, 5, true);
  });
  EXPECT_EQ(result.err, "5\r\n");
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.status, 0);
}

TEST(Stop, WritesItsCodeToTheFileFort0NamesForUnit0) {
  // FORT0 names unit 0's file: the stop code goes there, not to the
  // diagnostic stream.
  TempDir dir;
  const std::string file = dir.file("unit0.txt");
  const RunResult result =
      run_statements(dir, {{"FORT0", file}}, "", [] { for_stop("halt", 4, 0, 0, false); });
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(testing::read_file(file), "halt\r\n");
}

// ---- PAUSE -----------------------------------------------------------------------

TEST(Pause, PromptsForItsCodeAndEndsOnAnEmptyLine) {
  struct Case {
    const char* what;
    const char* code;
    const char* input;
    std::string out;
  };
  const Case cases[] = {
      {"no code", "", "\n", "Fortran Pause - Enter command<CR> or <CR> to continue.\n"},
      {"a numeric code", "7", "\n", "Fortran Pause - 7\n"},
      {"a text code", "wait here", "\n", "wait here\n"},
      // A console line ends in CR LF: its CR alone ends the pause.
      {"a reply beginning with CR", "7", "\r\necho not-run\n", "Fortran Pause - 7\n"},
      {"a command, then CR", "7", "echo ran\n\r\n",
       "Fortran Pause - 7\n" + testing::echoed_line("ran") + "Fortran Pause - 7\n"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const RunResult result = run_statements(dir, {}, c.input, [&] {
      for_pause(c.code, static_cast<std::int32_t>(std::strlen(c.code)));
      testing::end_child(0);
    });
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, "");
  }
}

TEST(Pause, EndsTheLineAConsoleUnitLeftOpenBeforeItsPrompt) {
  // Unit 6 with first-column control on standard output: the line of its
  // record stays open, and the prompt must not run into it.
  TempDir dir;
  const RunResult result = run_statements(dir, {}, "\n", [] {
    open_unit6_with_first_column_control();
    static const std::uint8_t descriptor[] = {item_type::kCharacter, item_form::kCharacter,
                                              item_end::kLast, 0};
    const CharacterArg item{5, "hello"};
    IoStatement write{};
    begin_list_write(&write, 6, 0x8384FF00, descriptor, &item, 0x20);
    for_pause("7", 1);
    testing::end_child(0);
  });
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "hello\nFortran Pause - 7\n");
}

// ---- the console units' files ------------------------------------------------------

TEST(ConsoleFiles, NameTheFilesOfTheConsoleUnits) {
  TempDir dir;
  struct Case {
    const char* variable;
    std::int32_t unit;
  };
  // Read: a binary record of one integer. Written: a list record.
  const Case reads[] = {{"FORT5", 5}, {"FOR_READ", -4}, {"FOR_ACCEPT", -3}};
  for (const Case& c : reads) {
    SCOPED_TRACE(c.variable);
    const std::string file = dir.file(std::string(c.variable) + ".bin");
    testing::write_file(file, std::string("\4\0\0\0\x2A\0\0\0\4\0\0\0", 12));
    const RunResult result = run_statements(dir, {{c.variable, file}}, "", [&] {
      static const std::uint8_t descriptor[] = {item_type::kInteger4, item_form::kAddress,
                                                item_end::kLast, 0};
      std::int32_t value = 0;
      IoStatement statement{};
      const StatusCode status =
          begin_unformatted_read(&statement, c.unit, 0x8384FF00, descriptor, &value, 0x20);
      testing::end_child(status == kSuccess ? value : 100 + status);
    });
    EXPECT_EQ(result.status, 42) << result.err;
  }
  const Case writes[] = {{"FOR_TYPE", -2}, {"FORT6", 6}};
  for (const Case& c : writes) {
    SCOPED_TRACE(c.variable);
    const std::string file = dir.file(std::string(c.variable) + ".txt");
    const RunResult result = run_statements(dir, {{c.variable, file}}, "", [&] {
      static const std::uint8_t descriptor[] = {item_type::kCharacter, item_form::kCharacter,
                                                item_end::kLast, 0};
      const CharacterArg item{8, "to file "};
      IoStatement statement{};
      begin_list_write(&statement, c.unit, 0x8384FF00, descriptor, &item, 0x20);
      for_stop(nullptr, 0, 0, 0, false);
    });
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(testing::read_file(file), " to file \r\n");
  }
}

}  // namespace
}  // namespace outfield
