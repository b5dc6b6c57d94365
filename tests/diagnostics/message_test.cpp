// Message texts and lines, and the outcomes of resolve_io_error: handled,
// reported and going on, reported and ending the run.
#include "runtime/diagnostics/message.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "runtime/diagnostics/catalog.h"
#include "runtime/diagnostics/report.h"
#include "runtime/io_api.h"
#include "runtime/platform/platform.h"
#include "runtime/units/for_lub_mgt.h"
#include "runtime/units/for_nt_open_proc.h"
#include "runtime/units/for_open.h"
#include "runtime/units/shared_files.h"
#include "runtime/units/unit_block.h"
#include "support/fake_heap.h"
#include "support/regex.h"
#include "support/run_program.h"
#include "support/system.h"

namespace outfield {
namespace {

using ::testing::ExitedWithCode;
using ::testing::StrEq;

// Runs one format into a buffer of exactly the given room and returns the result. The room
// includes the terminating null. Each use also checks that the returned length agrees with that
// null, so a cut text must be terminated as well.
std::string format(const char* text, std::initializer_list<Insertion> insertions,
                   std::size_t room = 512) {
  std::vector<char> out(room);
  const std::size_t length =
      format_insertions(text, std::span<const Insertion>(insertions.begin(), insertions.size()),
                        out.data(), room);
  EXPECT_EQ(length, std::strlen(out.data()));
  return std::string(out.data(), length);
}

// Goes the two steps of a report without printing it: the insertions are put into the body first,
// then prefix and line end are set around it. The string is made from the returned length, so the
// closing CR LF is part of it.
std::string line_of(std::uint32_t number, std::initializer_list<Insertion> insertions) {
  const MessageBody body =
      build_message_body(number, std::span<const Insertion>(insertions.begin(), insertions.size()));
  // Enough room for a body of at most 392 characters with its prefix and line end, so the line
  // itself is not cut here.
  char line[1024];
  const std::size_t length = build_message_line(number, body, line, sizeof line);
  return std::string(line, length);
}

// ---- insertions ---------------------------------------------------------------

TEST(FormatInsertions, SubstitutesByPrintfRules) {
  // An initializer_list only refers to its elements. They live as long as the cases array that is
  // initialised with them; a Case copied out of this scope would be left with dangling insertions.
  struct Case {
    const char* format;
    std::initializer_list<Insertion> insertions;
    const char* expected;
  };
  // Insertions are used up from left to right, and a star takes one of its own: "%.*s" takes 3 as
  // the precision and then the text. When "%*d" has only the 4, the value is lacking and the whole
  // placeholder stays as written. An unknown "%y" is copied without using an insertion, so the 3
  // still reaches the "%d" after it.
  const Case cases[] = {
      {"file not found, unit %d, file %s",
       {18, "/abs/path"},
       "file not found, unit 18, file /abs/path"},
      {"unit %d", {-5}, "unit -5"},
      {"%i|%u", {-1, -1}, "-1|4294967295"},
      {"%8.8x", {0x10100003}, "10100003"},
      {"%8.8x", {0x3a}, "0000003a"},
      {"0x%lx (%ld)", {0x409, 0x409}, "0x409 (1033)"},
      // A 32-bit value shows 8 hexadecimal digits at most, a 64-bit one 16.
      {"0x%lx (%ld)", {-30, -30}, "0xffffffe2 (-30)"},
      {"%lx", {std::int64_t{-30}}, "ffffffffffffffe2"},
      {"%ld", {std::int64_t{-5000000000}}, "-5000000000"},
      {"%.*s|", {3, "abcdef"}, "abc|"},
      {"%-6s|%6s|", {"ab", "cd"}, "ab    |    cd|"},
      {"%-17.17s|", {"a_name_longer_than_seventeen"}, "a_name_longer_tha|"},
      {"%5d|%-5d|%05d", {42, 42, 42}, "   42|42   |00042"},
      {"%*d|", {4, 7}, "   7|"},
      {"%c%c", {'o', 'k'}, "ok"},
      {"100%%", {}, "100%"},
      // A number where a text is due, and the reverse.
      {"[%s]", {12}, "[12]"},
      {"[%d]", {"x"}, "[x]"},
      // Placeholders without an insertion stay as written; extras are unused.
      {"unit %d, file %s", {7}, "unit 7, file %s"},
      {"%*d", {4}, "%*d"},
      {"no placeholders", {1, "two"}, "no placeholders"},
      {"%y and %d", {3}, "%y and 3"},
      {"tail %", {}, "tail %"},
      {"[%s]", {static_cast<const char*>(nullptr)}, "[]"},
  };
  for (const Case& c : cases) EXPECT_EQ(format(c.format, c.insertions), c.expected) << c.format;
}

// One place of the room is kept for the terminating null: 8 gives seven characters, and 12 gives
// the eleven of "unit 123456". The cut may fall inside an insertion, as in the second text of
// "%s%s", and a room of 1 leaves an empty string.
TEST(FormatInsertions, CutsAtTheRoom) {
  EXPECT_EQ(format("abcdefghij", {}, 8), "abcdefg");
  EXPECT_EQ(format("unit %d, file %s", {123456, "/long/name"}, 12), "unit 123456");
  EXPECT_EQ(format("%s%s", {"abcdef", "ghijkl"}, 10), "abcdefghi");
  EXPECT_EQ(format("%d", {5}, 1), "");
}

// ---- message lines --------------------------------------------------------------

TEST(MessageLine, IsPrefixBodyAndCrLf) {
  // The number selects both the text and the severity word of the prefix. A message of severity
  // None shows neither word nor number, only the short name and the body.
  struct Case {
    std::uint32_t number;
    std::initializer_list<Insertion> insertions;
    const char* expected;
  };
  // Some bodies end in a line feed of their own, and the CR LF is added regardless, giving
  // "\n\r\n". This holds for preformatted diagnostics and for numbers without an entry, whose body
  // becomes "Message not found" while the prefix keeps the number asked for.
  const Case cases[] = {
      {29,
       {18, "/data/in.bin"},
       "forrtl: severe (29): file not found, unit 18, file /data/in.bin\r\n"},
      {24,
       {-5, "Internal List-Directed Read"},
       "forrtl: severe (24): end-of-file during read, unit -5, file Internal List-Directed "
       "Read\r\n"},
      {256,
       {18, "/d/f.bin"},
       "forrtl: severe (256): unformatted I/O to unit open for formatted transfers, unit 18, file "
       "/d/f.bin\r\n"},
      {63,
       {1111, "/w/cxy.dat"},
       "forrtl: error (63): output conversion error, unit 1111, file /w/cxy.dat\r\n"},
      {96,
       {},
       "forrtl: warning (96): F_UFMTENDIAN environment variable was ignored:erroneous syntax\r\n"},
      {95, {}, "forrtl: info (95): floating point conversion failed\r\n"},
      {0, {}, "forrtl: operation completed successfully\r\n"},
      {200, {"control-C"}, "forrtl: error (200): program aborting due to control-C event\r\n"},
      {172,
       {0x409, 0x409},
       "forrtl: severe (172): Program Exception - exception code = 0x409 (1033)\r\n"},
      {104,
       {"STATUS=", 18, "/d/f"},
       "forrtl: severe (104): incorrect STATUS= specifier value for connected file, unit 18, file "
       "/d/f\r\n"},
      {8,
       {"for_lub_mgt.cpp", 412},
       "forrtl: severe (8): internal consistency check failure, file for_lub_mgt.cpp, line "
       "412\r\n"},
      // Without insertions the text stands as it is; unused insertions change nothing.
      {29, {}, "forrtl: severe (29): file not found, unit %d, file %s\r\n"},
      {41, {18, "/d/f"}, "forrtl: severe (41): insufficient virtual memory\r\n"},
      // Preformatted diagnostics keep their own line feed before CR LF.
      {408,
       {"fort: (3): Subscript #1 of the array ARRAY has value 0 which is less than the lower "
        "bound of 1\n"},
       "forrtl: severe (408): fort: (3): Subscript #1 of the array ARRAY has value 0 which is less "
       "than the lower bound of 1\n\r\n"},
      {400, {"fort: plain\n"}, "forrtl: fort: plain\n\r\n"},
      {403, {"fort: err\n"}, "forrtl: error (403): fort: err\n\r\n"},
      // A number without an entry.
      {27, {18, "/d/f"}, "forrtl: severe (27): Message not found\n\r\n"},
      {759, {}, "forrtl: severe (759): Message not found\n\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(line_of(c.number, c.insertions), c.expected) << c.number;
}

// The limit is on the body alone. The fixed part takes 30 characters, so 362 of the 600 in the
// name remain. Prefix and CR LF come on top and are not cut, so a long name can never cost the
// line its ending.
TEST(MessageLine, BodyIsCutAt392Characters) {
  const std::string name(600, 'n');
  const MessageBody body =
      build_message_body(msg::kFileNotFound, std::initializer_list<Insertion>{18, name.c_str()});
  const std::string head = "file not found, unit 18, file ";
  ASSERT_EQ(body.length, 392u);
  EXPECT_EQ(std::string(body.text), head + std::string(392 - head.size(), 'n'));
  const std::string line = line_of(msg::kFileNotFound, {18, name.c_str()});
  EXPECT_EQ(line, "forrtl: severe (29): " + std::string(body.text) + "\r\n");
}

// Number 27 has no entry and counts as Severe. An unknown message therefore ends the run rather
// than letting it go on.
TEST(MessageLine, SeverityComesWithTheBody) {
  EXPECT_EQ(build_message_body(96, {}).severity, Severity::Warning);
  EXPECT_EQ(build_message_body(63, {}).severity, Severity::Error);
  EXPECT_EQ(build_message_body(404, {}).severity, Severity::None);
  EXPECT_EQ(build_message_body(27, {}).severity, Severity::Severe);
}

// The variable is a Fortran character variable: a fixed length, filled up with blanks and without
// a terminating null. Its body here has 34 characters, so 6 blanks make up the 40.
TEST(MessageVariable, ReceivesTheBodyCutOrPadded) {
  const MessageBody body =
      build_message_body(msg::kFileNotFound, std::initializer_list<Insertion>{18, "/d/f"});
  char wide[48];
  std::memset(wide, '#', sizeof wide);
  fill_message_variable({wide, 40}, body);
  EXPECT_EQ(std::string(wide, 40), "file not found, unit 18, file /d/f      ");
  // The first character past the variable's length must keep its marker, which shows that neither
  // padding nor a null was written beyond the end.
  EXPECT_EQ(wide[40], '#');

  char narrow[12];
  std::memset(narrow, '#', sizeof narrow);
  // A body that is too long is cut at the length: 10 characters are stored, and the two markers
  // after them stay.
  fill_message_variable({narrow, 10}, body);
  EXPECT_EQ(std::string(narrow, 12), "file not f##");
}

// ---- the catalog lookup -------------------------------------------------------

TEST(FetchMessageText, GivesSeverityAndTextOrReportsNoEntry) {
  // The lookup gives the raw text with its placeholders, and the severity separately. For a number
  // without an entry it returns false and also empties the text, so the previous message cannot be
  // taken for the new one.
  char text[256];
  Severity severity = Severity::None;
  ASSERT_TRUE(fetch_message_text(29, &severity, text, sizeof text));
  EXPECT_EQ(severity, Severity::Severe);
  EXPECT_STREQ(text, "file not found, unit %d, file %s");
  EXPECT_FALSE(fetch_message_text(27, &severity, text, sizeof text));
  EXPECT_STREQ(text, "");
  EXPECT_STREQ(message_short_name(), "forrtl");
}

// A stand-in for a translated catalog: a few texts, some ending in CR LF as
// message-resource texts do.
std::size_t translated_text(std::uint32_t id, std::uint32_t language, char* out, std::size_t room) {
  // A request carries the message number with the top bit set. Anything else, or another language,
  // gets 0, which means that this catalog has no text.
  if (language != 1033 || (id & 0x80000000u) == 0) return 0;
  const char* text = nullptr;
  switch (id - 0x80000000u) {
    case 29: text = "fichier introuvable, unit %d, fichier %s\r\n"; break;
    case 96: text = "x"; break;
    case 454: text = "xrtl: grave (%i): "; break;
    // The line end must not reach the short name, which stands in the middle of longer texts.
    case 455: text = "xrtl\r\n"; break;
    // A text for a number that the built-in table lacks, so that the test below can show that such
    // a text alone does not make a message.
    case 759: text = "not in the built-in table"; break;
    default: return 0;
  }
  // snprintf returns the length of the whole text, which is also the length stored as long as the
  // text fits the room.
  return static_cast<std::size_t>(std::snprintf(out, room, "%s", text));
}

// Installs the translated catalog and takes it away again within the one test, so that the lookups
// show the order: external text first, built-in text where there is none.
TEST(FetchMessageText, ExternalCatalogComesFirstAndBuiltInIsTheFallback) {
  const ExternalCatalog translated{&translated_text};
  install_external_catalog(&translated);
  char text[256];
  Severity severity = Severity::None;

  // The translated text ends in CR LF in its catalog, and the lookup takes that off; otherwise the
  // line would get its ending twice.
  ASSERT_TRUE(fetch_message_text(29, &severity, text, sizeof text));
  EXPECT_STREQ(text, "fichier introuvable, unit %d, fichier %s");
  EXPECT_EQ(severity, Severity::Severe);  // severity is always the built-in one
  ASSERT_TRUE(fetch_message_text(96, &severity, text, sizeof text));
  EXPECT_STREQ(text, "x");
  EXPECT_EQ(severity, Severity::Warning);
  // The translation has nothing for 24, so this text comes from the built-in table although the
  // external catalog is still installed.
  ASSERT_TRUE(fetch_message_text(24, &severity, text, sizeof text));
  EXPECT_STREQ(text, "end-of-file during read, unit %d, file %s");
  // The built-in table decides whether a number exists, since the severity comes from there alone.
  EXPECT_FALSE(fetch_message_text(759, &severity, text, sizeof text));
  EXPECT_STREQ(message_short_name(), "xrtl");
  // The prefix is looked up like any other message, so it is translated too: its "%i" takes 29,
  // and the body follows with its own two insertions.
  EXPECT_EQ(line_of(29, {18, "/d/f"}),
            "xrtl: grave (29): fichier introuvable, unit 18, fichier /d/f\r\n");

  // Closing goes back to the built-in texts. Other tests compare against those, so the catalog
  // must not stay installed.
  close_message_catalog();
  EXPECT_STREQ(message_short_name(), "forrtl");
  EXPECT_EQ(line_of(29, {18, "/d/f"}),
            "forrtl: severe (29): file not found, unit 18, file /d/f\r\n");
}

// ---- reports that return ---------------------------------------------------------

// Reports go to the standard error stream; these capture it.
std::string reported_by(const std::function<void()>& action) {
  ::testing::internal::CaptureStderr();
  // The action has to return, or the capture is never finished. A report that ends the run would
  // end the test program here; such reports are tested with EXPECT_EXIT in a child instead.
  action();
  return ::testing::internal::GetCapturedStderr();
}

// The second argument of emit_message is the count of insertions that follow it. Info, warning and
// error messages all print one line and come back to the caller.
TEST(EmitMessage, BelowSevereReportsAndReturns) {
  EXPECT_EQ(reported_by([] { emit_message(msg::kEndianSyntax, 0); }),
            "forrtl: warning (96): F_UFMTENDIAN environment variable was ignored:erroneous "
            "syntax\r\n");
  EXPECT_EQ(reported_by([] { emit_message(msg::kAbortingEvent, 1, "control-BREAK"); }),
            "forrtl: error (200): program aborting due to control-BREAK event\r\n");
  // Only the low 16 bits of the number count.
  EXPECT_EQ(reported_by([] { emit_message(0x10000u + 95, 0); }),
            "forrtl: info (95): floating point conversion failed\r\n");
}

// The count rules, not the arguments: with a count of 1 only the unit is inserted, the name is
// never read, and its "%s" stays in the line. A count above the arguments given would read
// arguments that are not there.
TEST(EmitMessage, ACountBelowTheInsertionsGivenLimitsThem) {
  EXPECT_EQ(reported_by([] { emit_message(msg::kOutputConversion, 1, 1111, "/w/cxy.dat"); }),
            "forrtl: error (63): output conversion error, unit 1111, file %s\r\n");
}

// The heap refuses requests of the full capacity alone, so a second, smaller request can succeed.
// The reader sees the same line either way.
TEST(EmitMessage, ReportsFromASmallBufferWhenTheFullOneCannotBeHad) {
  testing::FakeHeap heap;
  heap.fail(testing::FakeHeap::kEveryRequest, 0, ReportBuffer::kCapacity);
  EXPECT_EQ(reported_by([] { emit_message(msg::kEndianSyntax, 0); }),
            "forrtl: warning (96): F_UFMTENDIAN environment variable was ignored:erroneous "
            "syntax\r\n");
  EXPECT_EQ(heap.requests(), 2) << "the full buffer, then one of the line's size";
  // The fallback buffer must be given back as well, and the refused request leaves nothing to
  // free.
  EXPECT_EQ(heap.outstanding(), 0u);
}

// When the small buffer is refused too, a fixed line names the message number in place of its
// text. The warning still returns to its caller.
TEST(EmitMessage, SaysSoWhenNoBufferCanBeHad) {
  testing::FakeHeap heap;
  heap.fail();
  EXPECT_EQ(reported_by([] { emit_message(msg::kEndianSyntax, 0); }),
            "Insufficient memory to allocate Fortran RTL message buffer, message #96\n");
}

// A buffer of 8 holds 7 characters and the null. After "abcd" there is room for 3, so the second
// append takes "efg" and says so by its result; the remainder is dropped without an error.
TEST(ReportBuffer, AppendsUpToItsEnd) {
  ReportBuffer buffer;
  ASSERT_TRUE(buffer.allocate(8));
  EXPECT_TRUE(!buffer.full_size());
  EXPECT_EQ(buffer.append("abcd", 4), 4u);
  EXPECT_EQ(buffer.append("efghij", 6), 3u);
  EXPECT_STREQ(buffer.data(), "abcdefg");
  EXPECT_EQ(buffer.room(), 0u);
  // Allocating again starts over: the old content is gone and the length is 0. full_size tells the
  // caller whether it has the full capacity or only the small fallback.
  ASSERT_TRUE(buffer.allocate(ReportBuffer::kCapacity));
  EXPECT_TRUE(buffer.full_size());
  EXPECT_EQ(buffer.length(), 0u);
  EXPECT_EQ(buffer.room(), ReportBuffer::kCapacity - 1);
}

// ---- exit statuses -----------------------------------------------------------

class SevereReport : public ::testing::Test {
 protected:
  // In this style the child runs the test program anew up to the tested statement instead of
  // merely forking, which keeps other threads' state out of it. GoogleTest restores its flags
  // after each test, so the setting does not spread.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// A severe message prints its line and then ends the process with its own number. StrEq compares
// the whole of stderr, so no further output may follow the line.
TEST_F(SevereReport, EndsTheRunWithTheMessageNumber) {
  EXPECT_EXIT(emit_message(msg::kFileNotFound, 2, 18, "/data/in.bin"), ExitedWithCode(29),
              StrEq("forrtl: severe (29): file not found, unit 18, file /data/in.bin\r\n"));
  EXPECT_EXIT(emit_message(msg::kNoMemory, 0), ExitedWithCode(41),
              StrEq("forrtl: severe (41): insufficient virtual memory\r\n"));
  // 0x20000 + 67 has only 67 in its low 16 bits, and that number alone chooses the text and the
  // status.
  EXPECT_EXIT(emit_message(0x20000u + 67, 2, 18, "/d/f"), ExitedWithCode(67),
              StrEq("forrtl: severe (67): input statement requires too much data, unit 18, file "
                    "/d/f\r\n"));
}

// With the status the platform keeps of them: 255 on POSIX, whose statuses
// hold 8 bits; the whole number on Windows.
TEST_F(SevereReport, NumbersAboveEightBitsEndWithStatus255) {
  EXPECT_EXIT(emit_message(msg::kUnformattedOnFormatted, 2, 18, "/d/f"),
              ExitedWithCode(platform::exit_status_of(256)),
              StrEq("forrtl: severe (256): unformatted I/O to unit open for formatted transfers, "
                    "unit 18, file /d/f\r\n"));
  // The given text ends in a line feed, which is kept in front of the CR LF.
  EXPECT_EXIT(emit_message(msg::kDiagnosticSevere, 1, "fort: (2): x\n"),
              ExitedWithCode(platform::exit_status_of(408)),
              StrEq("forrtl: severe (408): fort: (2): x\n\r\n"));
}

// The status is the number asked for, 27, not the number of the text that replaces it.
TEST_F(SevereReport, UnknownNumberEndsAsSevere) {
  EXPECT_EXIT(emit_message(27, 0), ExitedWithCode(27),
              StrEq("forrtl: severe (27): Message not found\n\r\n"));
}

// Losing the text must not save the run: with no buffer to be had, the status is still the message
// number, as the fallback line says. The fake heap is made inside the statement and so exists in
// the child only.
TEST_F(SevereReport, StillEndsTheRunWhenNoBufferCanBeHad) {
  EXPECT_EXIT(
      {
        testing::FakeHeap heap;
        heap.fail();
        emit_message(msg::kFileNotFound, 2, 18, "/d/f");
      },
      ExitedWithCode(29),
      StrEq("Insufficient memory to allocate Fortran RTL message buffer, message #29\n"));
}

// The directories are taken off the given path, so the report does not depend on where the sources
// were built. The line number fills the second placeholder.
TEST_F(SevereReport, InternalCheckNamesTheSourceFileAndLine) {
  EXPECT_EXIT(raise_internal_check("/src/runtime/units/for_open.cpp", 77), ExitedWithCode(8),
              StrEq("forrtl: severe (8): internal consistency check failure, file for_open.cpp, "
                    "line 77\r\n"));
}

// ---- resolve_io_error ---------------------------------------------------------------

// A unit as a failing statement leaves it: its number, name, the statement's
// handling flags, and optionally a message variable and a saved system error.
struct FailedUnit {
  // A null name leaves the block without one, while an empty string stores a name of length 0; the
  // tests need both. The block points into this same object, so a FailedUnit must be used in place
  // and not copied: the copy's block would still refer to the original's storage.
  explicit FailedUnit(std::uint8_t flags, const char* name = "/data/in.bin",
                      std::int32_t number = 18) {
    if (name != nullptr) {
      std::snprintf(name_storage, sizeof name_storage, "%s", name);
      block.file_name = name_storage;
      // The length leaves out the terminating null. The storage holds 1023 characters at most,
      // which fits the 16-bit field.
      block.file_name_length = static_cast<std::int16_t>(std::strlen(name_storage));
    }
    block.unit = number;
    block.handling = flags;
  }
  // Only 60 of the 64 characters are given to the block. All of them start as markers, so
  // unwritten places can be told from blanks.
  void with_message_variable() {
    std::memset(variable, '#', sizeof variable);
    block.message_variable = variable;
    block.message_variable_length = 60;
  }
  // The length is given explicitly because the variable is filled with blanks and has no
  // terminating null.
  std::string message_variable() const { return std::string(variable, 60); }

  LogicalUnitBlock block;
  char name_storage[1024] = {};
  char variable[64] = {};
};

// The message number selects the printed text, while the status is the value a program gets; for
// 256 that is 31. The third number is what the call returns, which may differ from both.
struct Outcome {
  std::uint8_t flags;
  StatusCode message;
  StatusCode status;
  StatusCode yields;
  bool reported;
};

// Outcomes that return: handled ones, and reports below Severe.
TEST(ResolveIoError, OutcomesByHandlingFlagsAndMessage) {
  // In the flags, 1 handles errors, 2 end of file and 4 end of record, and they add up: 7 handles
  // all three. A handled end of file returns -1 and a handled end of record -2, whatever the
  // message was. Flag 1 does not cover these end conditions: 24 with flag 2 returns -1, but with
  // flag 1 it ends the run.
  const Outcome cases[] = {
      // Error handled: the status value comes back, nothing is printed.
      {1, 29, 29, 29, false},
      {1, 256, 31, 31, false},
      {1, 259, 31, 31, false},
      {7, 39, 39, 39, false},
      {1, 27, 27, 27, false},  // 27 is no end condition for the error branch
      {3, 27, 27, 27, false},  // the error branch comes first
      // End of file handled.
      {2, 24, 24, -1, false},
      {3, 24, 24, -1, false},
      {2, 27, 27, -1, false},
      {6, 613, 613, -1, false},
      // End of record handled.
      {4, 268, 268, -2, false},
      {5, 758, 758, -2, false},
      // Reported, and the run goes on below Severe; the message number comes back.
      {0, 63, 63, 63, true},
      {2, 63, 63, 63, true},
      {4, 5, 5, 5, true},
      {6, 96, 96, 96, true},
  };
  for (const Outcome& c : cases) {
    // A new unit for each case, since the call changes the block and one outcome must not
    // influence the next.
    FailedUnit failed(c.flags);
    StatusCode yields = 0;
    const std::string printed = reported_by(
        [&] { yields = resolve_io_error(CleanupKind::None, c.message, c.status, &failed.block); });
    // The flags are 8 bits wide and would be printed as a character without the conversion to int.
    SCOPED_TRACE(::testing::Message() << "flags " << int(c.flags) << " message " << c.message);
    EXPECT_EQ(yields, c.yields);
    EXPECT_EQ(!printed.empty(), c.reported) << printed;
  }
}

// Outcomes that end the run: not handled, Severe.
TEST_F(SevereReport, UnhandledSevereOutcomesEndTheRun) {
  // These are the cases where no flag fits and the message is severe. A flag for something else
  // does not help, as with 29 under flag 2. The run ends with the message number and not the
  // status value: 256 goes into the exit status although the program would have been given 31.
  const Outcome cases[] = {
      {0, 29, 29, 29, true},   {0, 24, 24, 24, true},    {1, 24, 24, 24, true},
      {4, 24, 24, 24, true},   {2, 29, 29, 29, true},    {0, 256, 31, 256, true},
      {2, 259, 31, 259, true}, {1, 268, 268, 268, true}, {3, 758, 758, 758, true},
  };
  for (const Outcome& c : cases) {
    SCOPED_TRACE(::testing::Message() << "flags " << int(c.flags) << " message " << c.message);
    // The child of a threadsafe death test runs this test from its start, so it builds the same
    // unit for itself.
    FailedUnit failed(c.flags);
    EXPECT_EXIT(resolve_io_error(CleanupKind::None, c.message, c.status, &failed.block),
                ExitedWithCode(exit_status_for(static_cast<std::uint32_t>(c.message))),
                ::testing::StartsWith("forrtl: severe (" + std::to_string(c.message) + "): "));
  }
}

// The name is shown as it is stored in the block, directories included, unlike the source file of
// an internal check. For 256 the line shows the message number, never the status 31.
TEST_F(SevereReport, UnhandledLineNamesUnitAndStoredPath) {
  FailedUnit failed(0);
  EXPECT_EXIT(resolve_io_error(CleanupKind::None, 29, 29, &failed.block), ExitedWithCode(29),
              StrEq("forrtl: severe (29): file not found, unit 18, file /data/in.bin\r\n"));
  FailedUnit read(0);
  EXPECT_EXIT(resolve_io_error(CleanupKind::None, 256, 31, &read.block),
              ExitedWithCode(platform::exit_status_of(256)),
              StrEq("forrtl: severe (256): unformatted I/O to unit open for formatted transfers, "
                    "unit 18, file /data/in.bin\r\n"));
}

// A null name and an empty one are treated alike. The quotes belong to the replacement text; real
// names are shown without them.
TEST(ResolveIoError, UnitWithoutANameShowsUnknownInQuotes) {
  FailedUnit unnamed(0, nullptr, 7);
  EXPECT_EQ(reported_by([&] { resolve_io_error(CleanupKind::None, 63, 63, &unnamed.block); }),
            "forrtl: error (63): output conversion error, unit 7, file \"Unknown\"\r\n");
  FailedUnit empty(0, "", 7);
  EXPECT_EQ(reported_by([&] { resolve_io_error(CleanupKind::None, 63, 63, &empty.block); }),
            "forrtl: error (63): output conversion error, unit 7, file \"Unknown\"\r\n");
}

// The specifier is inserted ahead of unit and file, as these two texts expect. The message
// variable shows it because the error is handled and nothing is printed. Its 60 characters end in
// the middle of the unit number, after the 1 of 18.
TEST(ResolveIoError, SpecifierNameComesFirstFor103And104) {
  FailedUnit failed(1);
  failed.with_message_variable();
  failed.block.offending_specifier = "STATUS=";
  EXPECT_EQ(resolve_io_error(CleanupKind::None, 104, 104, &failed.block), 104);
  EXPECT_EQ(failed.message_variable(),
            "incorrect STATUS= specifier value for connected file, unit 1");
}

// The body has 42 characters, so 18 blanks fill the variable. Afterwards the block must drop its
// pointer and length: the variable belongs to the failed statement, and a later failure on the
// unit must not write into it.
TEST(ResolveIoError, HandledErrorFillsTheMessageVariableAndForgetsIt) {
  FailedUnit failed(1);
  failed.with_message_variable();
  EXPECT_EQ(resolve_io_error(CleanupKind::None, 29, 29, &failed.block), 29);
  EXPECT_EQ(failed.message_variable(),
            "file not found, unit 18, file /data/in.bin" + std::string(60 - 42, ' '));
  EXPECT_EQ(failed.block.message_variable, nullptr);
  EXPECT_EQ(failed.block.message_variable_length, 0);
}

// A message variable is filled even when no flag handles the error. The text has 51 characters,
// followed by 9 blanks, and has no prefix, unlike the printed line.
TEST(ResolveIoError, ReportedMessageAlsoFillsTheMessageVariable) {
  FailedUnit failed(0);
  failed.with_message_variable();
  reported_by([&] { resolve_io_error(CleanupKind::None, 63, 63, &failed.block); });
  EXPECT_EQ(failed.message_variable(),
            "output conversion error, unit 18, file /data/in.bin" + std::string(60 - 51, ' '));
}

// The saved error is cleared though nobody printed it. If it stayed, the next reported failure on
// this unit would show a system text that has nothing to do with it.
TEST(ResolveIoError, HandledOutcomeClearsTheSavedSystemErrorSilently) {
  FailedUnit failed(1);
  failed.block.os_error = {platform::ErrorMeaning::Other, EIO};
  EXPECT_EQ(reported_by([&] { resolve_io_error(CleanupKind::None, 39, 39, &failed.block); }), "");
  EXPECT_EQ(failed.block.os_error.native, 0);
}

// The expected text is asked of the platform, as its wording differs between systems.
std::string system_text(int native) {
  char text[1024];
  platform::error_text(native, text, sizeof text);
  return text;
}

// Two lines are printed: the system's own text with the bare prefix, then the message of the
// runtime. The saved error is used once and cleared.
TEST(ResolveIoError, SystemTextOfASavedErrorComesFirst) {
  FailedUnit failed(0, "/w/cxy.dat", 1111);
  failed.block.os_error = {platform::ErrorMeaning::DiskFull, ENOSPC};
  // Were this text empty, the report would take the path of message 504 and the comparison below
  // would test something else.
  ASSERT_FALSE(system_text(ENOSPC).empty());
  EXPECT_EQ(reported_by([&] { resolve_io_error(CleanupKind::None, 63, 63, &failed.block); }),
            "forrtl: " + system_text(ENOSPC) +
                "\r\nforrtl: error (63): output conversion error, unit 1111, file /w/cxy.dat\r\n");
  EXPECT_EQ(failed.block.os_error.native, 0);
}

// 4000 is a number for which the system has no text. Message 504 takes its place in the first line
// and gives the number, so the cause is not lost; although its severity is Severe, it neither
// changes the prefix nor ends the run.
TEST(ResolveIoError, SystemErrorWithoutATextGetsMessage504) {
  FailedUnit failed(0, "/w/cxy.dat", 1111);
  failed.block.os_error = {platform::ErrorMeaning::Other, 4000};
  EXPECT_EQ(reported_by([&] { resolve_io_error(CleanupKind::None, 63, 63, &failed.block); }),
            "forrtl: FormatMessage failed for sysmem message number 4000\r\n"
            "forrtl: error (63): output conversion error, unit 1111, file /w/cxy.dat\r\n");
}

// The order matters most here: the system line has to be written before the severe message, as
// nothing can follow that one.
TEST_F(SevereReport, SystemTextPrecedesTheFatalLine) {
  FailedUnit failed(0);
  failed.block.os_error = {platform::ErrorMeaning::Other, EIO};
  EXPECT_EXIT(resolve_io_error(CleanupKind::None, 39, 39, &failed.block), ExitedWithCode(39),
              StrEq("forrtl: " + system_text(EIO) +
                    "\r\nforrtl: severe (39): error during read, unit 18, file /data/in.bin\r\n"));
}

// The record holds the status value, 31, and not the message 256. The system error is kept in it
// even though the block's own copy is cleared. Of the file name, 88 characters long, the first 64
// are stored.
TEST(ResolveIoError, RecordsTheLastFailure) {
  const std::string long_name = "/" + std::string(80, 'd') + "/in.bin";
  FailedUnit failed(1, long_name.c_str());
  failed.block.os_error = {platform::ErrorMeaning::FileNotFound, ENOENT};
  resolve_io_error(CleanupKind::None, 256, 31, &failed.block);
  const LastIoError last = last_io_error();
  EXPECT_EQ(last.status, 31);
  EXPECT_EQ(last.unit, 18);
  EXPECT_EQ(last.os_error.native, ENOENT);
  EXPECT_EQ(std::string(last.file_part), long_name.substr(0, 64));

  // The next failure replaces the record completely, down to a system error of 0. It keeps the
  // status 24, although the handled end of file returns -1 to the caller.
  FailedUnit unnamed(2, nullptr, 5);
  resolve_io_error(CleanupKind::None, 24, 24, &unnamed.block);
  EXPECT_EQ(last_io_error().status, 24);
  EXPECT_EQ(last_io_error().unit, 5);
  EXPECT_EQ(last_io_error().os_error.native, 0);
  EXPECT_STREQ(last_io_error().file_part, "\"Unknown\"");
}

// 4 is no known kind of cleanup. The unit's flag 1 would handle message 29, but a wrong argument
// is a failure of the runtime itself and ends the run with 8 all the same. The line number is
// matched by a pattern so that edits to the source do not break the test.
TEST_F(SevereReport, CleanupOutsideItsRangeIsAnInternalFailure) {
  FailedUnit failed(1);
  EXPECT_EXIT(resolve_io_error(static_cast<CleanupKind>(4), 29, 29, &failed.block),
              ExitedWithCode(8),
              testing::matches_whole("forrtl: severe \\(8\\): internal consistency check failure, "
                                     "file for_open\\.cpp, line [0-9]+\r\n"));
}

// With the error handled, the call returns and the cleanup can be observed. ReleaseUnit gives up
// the hold on the unit but keeps its block.
TEST(ResolveIoError, ReleaseUnitEndsTheStatementOnTheUnit) {
  LogicalUnitBlock* block = nullptr;
  ASSERT_EQ(acquire_unit(18, statement_kind::kUnformattedRead, nullptr, &block), kSuccess);
  block->handling = handling::kError;
  EXPECT_EQ(resolve_io_error(CleanupKind::ReleaseUnit, msg::kReadError, msg::kReadError, block),
            msg::kReadError);
  // Released: the same thread may take the unit again.
  LogicalUnitBlock* again = nullptr;
  EXPECT_EQ(acquire_unit(18, statement_kind::kUnformattedRead, nullptr, &again), kSuccess);
  // The same block comes back, so the unit was released and not freed. It is freed below so that
  // unit 18 does not remain for other tests.
  EXPECT_EQ(again, block);
  EXPECT_EQ(free_unit(18), kSuccess);
}

// The counterpart of the test above: without cleanup the unit still belongs to the failed
// statement, and a second request from the same thread counts as recursive I/O.
TEST(ResolveIoError, NoneLeavesTheUnitHeld) {
  LogicalUnitBlock* block = nullptr;
  ASSERT_EQ(acquire_unit(19, statement_kind::kUnformattedRead, nullptr, &block), kSuccess);
  block->handling = handling::kError;
  resolve_io_error(CleanupKind::None, msg::kReadError, msg::kReadError, block);
  LogicalUnitBlock* again = nullptr;
  EXPECT_EQ(acquire_unit(19, statement_kind::kUnformattedRead, nullptr, &again), msg::kRecursiveIo);
  // The unit is still held at this point, so the test itself has to release it before it can be
  // freed.
  release_unit(19);
  EXPECT_EQ(free_unit(19), kSuccess);
}

// A console unit on the diagnostic stream that owes the end of a line gets a
// line feed before the report; one on another handle does not.
TEST(ResolveIoError, EndsAnUnfinishedConsoleLineOnTheDiagnosticStreamFirst) {
  runtime_startup();
  // An error report of a started run carries a traceback; only the line
  // matters here.
  testing::set_env_var("FOR_DISABLE_STACK_TRACE", "yes");
  struct Case {
    platform::StdStream stream;
    bool line_open;
    // What must stand in front of the report: a line feed when the console line is unfinished and
    // shares the stream, otherwise nothing.
    const char* before;
  };
  const Case cases[] = {
      {platform::StdStream::Error, true, "\n"},
      {platform::StdStream::Error, false, ""},
      {platform::StdStream::Output, true, ""},
  };
  for (const Case& c : cases) {
    // The block belongs to the runtime and outlasts the loop. The test therefore dresses it up as
    // a connected console by hand and undoes that at the end of each round.
    LogicalUnitBlock* console = preconnected_block(0);
    ASSERT_NE(console, nullptr);
    SharedFileEntry entry;
    entry.line_open = c.line_open;
    console->connected = true;
    console->device_kind = device_kind::kConsoleOutput;
    console->shared = &entry;

    // The failure is on another unit, 1111, so the line feed comes from a search for a console on
    // the stream and not from the failing unit.
    FailedUnit failed(0, "/w/cxy.dat", 1111);
    // The stream's handle as it is while the report is captured (on Windows
    // the capture gives the diagnostic stream another handle).
    const std::string printed = reported_by([&] {
      console->handle = platform::standard_handle(c.stream);
      resolve_io_error(CleanupKind::None, 63, 63, &failed.block);
    });
    EXPECT_EQ(printed,
              std::string(c.before) +
                  "forrtl: error (63): output conversion error, unit 1111, file /w/cxy.dat\r\n");
    // Once the line feed is written the line is no longer open; a second report would otherwise
    // add an empty line.
    if (c.stream == platform::StdStream::Error) {
      EXPECT_FALSE(entry.line_open);
    }

    // The shared entry is a local of this round, so the block must let go of it before the scope
    // ends or it would keep a dangling pointer.
    console->connected = false;
    console->handle = platform::kNoHandle;
    console->shared = nullptr;
  }
  testing::set_env_var("FOR_DISABLE_STACK_TRACE", nullptr);
}

// A unit whose connection never came about: a handle and a stored name, not
// connected.
LogicalUnitBlock* half_connected_unit(std::int32_t number, const std::string& path) {
  // Goes only as far as an OPEN that fails midway: the unit is held, the name is stored and the
  // file is open, but connected is never set. The caller gets the unit still held and has to have
  // it reset. The checks are EXPECTs because an ASSERT cannot be used in a function that returns a
  // value.
  LogicalUnitBlock* block = nullptr;
  EXPECT_EQ(acquire_unit(number, statement_kind::kOpen, nullptr, &block), kSuccess);
  EXPECT_TRUE(store_file_name(block, path.data(), path.size()));
  // OpenAlways creates the file when it does not exist, so the directory can start empty.
  block->handle = platform::open_file(path.c_str(), platform::kReadWrite, platform::kShareRead,
                                      platform::Disposition::OpenAlways);
  EXPECT_NE(block->handle, platform::kNoHandle);
  return block;
}

TEST(ResolveIoError, ResetUnitTakesTheHalfMadeConnectionDown) {
  testing::TempDir dir;
  LogicalUnitBlock* block = half_connected_unit(20, dir.file("in.bin"));
  // Copied beforehand, since the reset takes the handle away from the block and the test still
  // needs it to ask whether it was closed.
  const platform::Handle handle = block->handle;
  block->handling = handling::kError;
  EXPECT_EQ(resolve_io_error(CleanupKind::ResetUnit, msg::kOpenFailure, msg::kOpenFailure, block),
            msg::kOpenFailure);
  EXPECT_FALSE(testing::handle_open(handle));
  // The stored name is freed and its pointer cleared, but the block itself remains and keeps its
  // unit number.
  EXPECT_EQ(block->file_name, nullptr);
  EXPECT_FALSE(block->connected);
  EXPECT_EQ(block->unit, 20);
  LogicalUnitBlock* again = nullptr;
  // The reset also releases the unit: a statement on the same thread can take it again.
  EXPECT_EQ(acquire_unit(20, statement_kind::kOpen, nullptr, &again), kSuccess);
  EXPECT_EQ(free_unit(20), kSuccess);
}

// The cleanup frees the stored name, yet the line must show it in full, so the name has to be
// taken into the message before the block is reset.
TEST_F(SevereReport, ResetUnitReportNamesTheFileItsCleanupFreed) {
  // A forked child, so that it works in the directory this process removes.
  GTEST_FLAG_SET(death_test_style, "fast");
  testing::TempDir dir;
  const std::string path = dir.file("in.bin");
  // The unit is made inside the tested statement and so exists in the child only; this process
  // never holds unit 20 and has nothing to free.
  EXPECT_EXIT(resolve_io_error(CleanupKind::ResetUnit, msg::kFileNotFound, msg::kFileNotFound,
                               half_connected_unit(20, path)),
              ExitedWithCode(29),
              StrEq("forrtl: severe (29): file not found, unit 20, file " + path + "\r\n"));
}

// An implicit OPEN takes the file name from FORT21, which lets the test choose the path for unit
// 21. The variable is needed only while the unit is opened and is removed straight afterwards,
// before any check can end the test.
TEST(ResolveIoError, CloseUnitDisconnectsWithTheDefaultDisposition) {
  testing::TempDir dir;
  const std::string path = dir.file("out.txt");
  testing::set_env_var("FORT21", path.c_str());
  LogicalUnitBlock* block = nullptr;
  ASSERT_EQ(acquire_unit(21, statement_kind::kFormattedWrite, nullptr, &block), kSuccess);
  ASSERT_EQ(open_implicitly(block, 1, 4, 1), kSuccess);
  testing::set_env_var("FORT21", nullptr);
  ASSERT_TRUE(block->connected);
  block->handling = handling::kError;
  // Unlike ResetUnit, this cleanup deals with a complete connection: it is closed the way a CLOSE
  // without a disposition would do it, and the error's status still comes back.
  EXPECT_EQ(resolve_io_error(CleanupKind::CloseUnit, msg::kWriteError, msg::kWriteError, block),
            msg::kWriteError);
  EXPECT_FALSE(block->connected);
  EXPECT_TRUE(testing::file_exists(path));  // kept: the default disposition
  LogicalUnitBlock* again = nullptr;
  // Closing ends the statement's hold as well, so the unit can be taken again before it is freed.
  EXPECT_EQ(acquire_unit(21, statement_kind::kFormattedWrite, nullptr, &again), kSuccess);
  EXPECT_EQ(free_unit(21), kSuccess);
}

}  // namespace
}  // namespace outfield
