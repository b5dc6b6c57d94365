// OPEN and CLOSE as statements: re-OPEN, CLOSE dispositions, the implicit
// open, the environment's settings at OPEN, and the closing of all units at
// shutdown. (open_close_posix_test.cpp has the close actions that start
// programs.)
#include "runtime/units/for_open.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "output/list_writes.h"
#include "runtime/frame/startup.h"
#include "runtime/units/for_nt_open_proc.h"
#include "runtime/units/open_options.h"
#include "support/regex.h"
#include "units/open_fixture.h"

namespace outfield {
namespace {

using testing::file_exists;
using testing::joined;
using testing::kHandled;
using testing::OpenClose;
using testing::read_file;
using testing::SpecifierList;
using testing::trimmed;

// ---- re-OPEN ------------------------------------------------------------------

TEST_F(OpenClose, ReopenOfTheSameFileWithStatusNewIsAnIncorrectStatusValue) {
  ASSERT_EQ(open_file(1111, path("cxy.dat")), 0);
  char message[512];
  SpecifierList again;
  // The name is passed with a ./ in it, while the message below is expected to show the name the
  // unit was connected with.
  again.text(specifier::kFile, joined(dir_, "./cxy.dat"))
      .text(specifier::kStatus, "NEW")
      .message(message, sizeof message);
  EXPECT_EQ(open_statement(1111, again), 104);
  EXPECT_EQ(trimmed(message, sizeof message),
            "incorrect STATUS= specifier value for connected file, unit 1111, file " +
                path("cxy.dat"));
  LogicalUnitBlock* unit = block_of(1111);
  EXPECT_TRUE(unit->connected) << "the connection stays as it was";
  // The write proves more than the flag does: the refused OPEN left a connection that still takes
  // output.
  EXPECT_EQ(write_record(1111, "still open"), 0);
  EXPECT_EQ(read_file(path("cxy.dat")), "still open\r\n");
}

// Runs a table of second OPENs against one connected unit. Rows that contradict the connection
// expect 103 or 104 and a message naming the specifier; the agreeing rows at the end expect 0.
TEST_F(OpenClose, ReopenOfTheSameFileChecksEveryGivenSpecifier) {
  struct Case {
    const char* what;
    // A plain function pointer, so the rows' lambdas cannot capture anything.
    void (*add)(SpecifierList&);
    StatusCode status;
    // The specifier as the message spells it, with its equals sign where it takes a value; null in
    // rows that succeed, which skips the message check.
    const char* specifier;
  };
  const Case cases[] = {
      {"FORM", [](SpecifierList& l) { l.text(specifier::kForm, "UNFORMATTED"); }, 104, "FORM="},
      {"ACTION", [](SpecifierList& l) { l.text(specifier::kAction, "READ"); }, 104, "ACTION="},
      {"RECL", [](SpecifierList& l) { l.integer(specifier::kRecl, 80); }, 104, "RECL="},
      {"POSITION", [](SpecifierList& l) { l.text(specifier::kPosition, "REWIND"); }, 104,
       "POSITION="},
      {"STATUS=SCRATCH on a named file",
       [](SpecifierList& l) { l.text(specifier::kStatus, "SCRATCH"); }, 104, "STATUS="},
      {"STATUS=REPLACE", [](SpecifierList& l) { l.text(specifier::kStatus, "REPLACE"); }, 104,
       "STATUS="},
      {"RECORDTYPE", [](SpecifierList& l) { l.text(specifier::kRecordType, "STREAM_LF"); }, 104,
       "RECORDTYPE="},
      {"DISPOSE", [](SpecifierList& l) { l.text(specifier::kDispose, "DELETE"); }, 104, "DISPOSE="},
      {"READONLY", [](SpecifierList& l) { l.integer(specifier::kReadOnly, 1); }, 103, "READONLY"},
      {"SHARED", [](SpecifierList& l) { l.integer(specifier::kShared, 1); }, 103, "SHARED"},
      {"NOSHARED", [](SpecifierList& l) { l.integer(specifier::kNoShared, 1); }, 103, "NOSHARED"},
      {"ACCESS", [](SpecifierList& l) { l.text(specifier::kAccess, "DIRECT"); }, 104, "ACCESS="},
      {"ASSOCIATEVARIABLE",
       [](SpecifierList& l) {
         // The list keeps only the address, and open_statement reads the list after this lambda
         // has returned, so the variable has to be static.
         static std::int32_t variable = 0;
         l.integer(specifier::kAssociateVariable, reinterpret_cast<std::intptr_t>(&variable));
       },
       104, "ASSOCIATEVARIABLE="},
      {"ASYNCHRONOUS", [](SpecifierList& l) { l.text(specifier::kAsynchronous, "YES"); }, 104,
       "ASYNCHRONOUS="},
      {"BUFFERED", [](SpecifierList& l) { l.text(specifier::kBuffered, "YES"); }, 104, "BUFFERED="},
      {"IOFOCUS", [](SpecifierList& l) { l.integer(specifier::kIoFocus, 1); }, 104, "IOFOCUS="},
      {"MAXREC", [](SpecifierList& l) { l.integer(specifier::kMaxRec, 10); }, 104, "MAXREC="},
      {"MODE", [](SpecifierList& l) { l.text(specifier::kMode, "READ"); }, 104, "MODE="},
      {"ORGANIZATION", [](SpecifierList& l) { l.text(specifier::kOrganization, "RELATIVE"); }, 104,
       "ORGANIZATION="},
      {"SHARE", [](SpecifierList& l) { l.text(specifier::kShare, "DENYRW"); }, 104, "SHARE="},
      {"TITLE", [](SpecifierList& l) { l.text(specifier::kTitle, "a window"); }, 104, "TITLE="},
      {"agreeing",
       [](SpecifierList& l) {
         // The keyword is in lower case on purpose: OPEN accepts it like OLD. The length 132
         // agrees with the connection, which was opened without RECL=.
         l.text(specifier::kStatus, "old")
             .text(specifier::kForm, "FORMATTED")
             .integer(specifier::kRecl, 132)
             .text(specifier::kAction, "READWRITE")
             .text(specifier::kDispose, "KEEP");
       },
       0, nullptr},
      {"agreeing with the connection's defaults",
       [](SpecifierList& l) {
         // These values are what an OPEN without the specifiers has set up, so naming them changes
         // nothing. RECL in bytes agrees at 132, the same number as RECL in the row above.
         l.text(specifier::kAccess, "SEQUENTIAL")
             .text(specifier::kOrganization, "SEQUENTIAL")
             .text(specifier::kBuffered, "NO")
             .text(specifier::kMode, "READWRITE")
             .text(specifier::kPosition, "ASIS")
             .text(specifier::kShare, "DENYWR")
             .integer(specifier::kIoFocus, 0)
             .text(specifier::kRecordType, "STREAM_CRLF")
             .integer(specifier::kReclInBytes, 132);
       },
       0, nullptr},
  };
  // The rows share this single connection and none closes it. A refused OPEN that altered the unit
  // would therefore disturb the rows after it.
  ASSERT_EQ(open_file(1111, path("cxy.dat")), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    char message[512];
    SpecifierList list;
    list.text(specifier::kFile, path("cxy.dat"));
    c.add(list);
    list.message(message, sizeof message);
    EXPECT_EQ(open_statement(1111, list), c.status) << trimmed(message, sizeof message);
    if (c.specifier != nullptr) {
      // Status 104 blames the value and 103 the specifier itself: "incorrect FORM= specifier value
      // for connected file" against "incorrect READONLY specifier for connected file".
      std::string value = c.status == 104 ? " specifier value" : " specifier";
      EXPECT_EQ(trimmed(message, sizeof message), std::string("incorrect ") + c.specifier + value +
                                                      " for connected file, unit 1111, file " +
                                                      path("cxy.dat"));
    }
    // Checked after each row, as the next row needs the unit connected.
    EXPECT_TRUE(block_of(1111)->connected);
  }
}

TEST_F(OpenClose, ReopenOfTheSameFileChangesTheChangeableModes) {
  ASSERT_EQ(open_file(1111, path("cxy.dat")), 0);
  // Taken before the second OPEN, to compare with the handle afterwards and show that the file was
  // not opened anew.
  platform::Handle handle = block_of(1111)->handle;
  SpecifierList list;
  list.text(specifier::kFile, path("cxy.dat"))
      .text(specifier::kBlank, "ZERO")
      .text(specifier::kDelim, "QUOTE")
      .text(specifier::kPad, "NO")
      .text(specifier::kDecimal, "COMMA");
  ASSERT_EQ(open_statement(1111, list), 0);
  LogicalUnitBlock* unit = block_of(1111);
  EXPECT_EQ(unit->handle, handle) << "the same connection";
  EXPECT_EQ(unit->modes.blank, blank_code::kZero);
  EXPECT_EQ(unit->modes.delimiter, '"');
  EXPECT_FALSE(unit->blank_padding);
  // 2 is the code the unit holds after DECIMAL='COMMA'.
  EXPECT_EQ(unit->modes.decimal, 2);
  // With no FILE= the OPEN refers to the file already connected, so STATUS='OLD' is accepted and
  // the handle stays the same.
  SpecifierList without_file;
  without_file.text(specifier::kStatus, "OLD");
  EXPECT_EQ(open_statement(1111, without_file), 0) << "no FILE: the unit's own name";
  EXPECT_EQ(block_of(1111)->handle, handle);
}

TEST_F(OpenClose, ReopenWithAppendAccessMovesToTheEndOfTheFile) {
  make_file("x.dat", "old\r\n");
  ASSERT_EQ(open_file(1111, path("x.dat"), "OLD"), 0);
  SpecifierList append;
  // ACCESS='APPEND' is accepted on a connected unit, unlike ACCESS='DIRECT' in the table above,
  // and sets the position for the next write.
  append.text(specifier::kFile, path("x.dat")).text(specifier::kAccess, "APPEND");
  ASSERT_EQ(open_statement(1111, append), 0);
  EXPECT_EQ(list_writes::last_result(1111, {list_writes::chars("new")}), 0);
  ASSERT_EQ(close_statement(1111), 0);
  // The old record is still there and the new one follows it. The blank before "new" comes from
  // list-directed output, which starts a record with one.
  EXPECT_EQ(read_file(path("x.dat")), "old\r\n new\r\n");
}

// Writes the same integer three times with an OPEN between the writes, so each record shows the
// sign mode in force when it was written.
TEST_F(OpenClose, ReopenChangesTheSignAndRoundingModesOfLaterWrites) {
  ASSERT_EQ(open_file(1111, path("cxy.dat")), 0);
  EXPECT_EQ(list_writes::last_result(1111, {list_writes::int4(5)}), 0);
  SpecifierList modes;
  // ROUND=, ENCODING= and CARRIAGECONTROL= only have to be accepted here; the integers written can
  // show nothing but the sign mode.
  modes.text(specifier::kFile, path("cxy.dat"))
      .text(specifier::kSign, "PLUS")
      .text(specifier::kRound, "NEAREST")
      .text(specifier::kEncoding, "DEFAULT")
      .text(specifier::kCarriageControl, "LIST");
  ASSERT_EQ(open_statement(1111, modes), 0);
  EXPECT_EQ(list_writes::last_result(1111, {list_writes::int4(5)}), 0);
  SpecifierList suppress;
  suppress.text(specifier::kFile, path("cxy.dat")).text(specifier::kSign, "SUPPRESS");
  ASSERT_EQ(open_statement(1111, suppress), 0);
  EXPECT_EQ(list_writes::last_result(1111, {list_writes::int4(5)}), 0);
  ASSERT_EQ(close_statement(1111), 0);
  // The field stays 12 characters wide: 11 blanks and the 5, or 10 blanks and +5. The sign takes
  // the place of a blank.
  EXPECT_EQ(read_file(path("cxy.dat")), "           5\r\n          +5\r\n           5\r\n");
}

TEST_F(OpenClose, ReopenOfAScratchUnitWithoutANameKeepsTheScratchFile) {
  // The scratch file has no name left to probe; an OPEN that names no file
  // means the connected one, not a new fort.40.
  set_env("FORT_TMPDIR", dir_.c_str());
  // The test moves into its scratch directory because a fort.40 opened by mistake would appear in
  // the current directory, where the check below looks for it. The old directory is put back at
  // the end.
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(dir_);
  SpecifierList scratch;
  scratch.text(specifier::kStatus, "SCRATCH");
  ASSERT_EQ(open_statement(40, scratch), 0);
  const platform::Handle handle = block_of(40)->handle;
  ASSERT_EQ(write_record(40, "kept"), 0);
  SpecifierList zero;
  zero.text(specifier::kBlank, "ZERO");
  // BLANK= is the only specifier in this OPEN. The unit must keep its scratch mark and its handle
  // and change just the blank mode.
  EXPECT_EQ(open_statement(40, zero), 0);
  LogicalUnitBlock* unit = block_of(40);
  EXPECT_TRUE(unit->scratch);
  EXPECT_EQ(unit->handle, handle);
  EXPECT_EQ(unit->modes.blank, blank_code::kZero);
  EXPECT_FALSE(file_exists(path("fort.40")));
  std::filesystem::current_path(before);
}

TEST_F(OpenClose, ReopenOnAnotherFileClosesTheFirstWithItsHeldOutput) {
  // Buffering makes the moment of writing visible: the record stays out of the file until
  // something closes or flushes the unit.
  set_env("FORT_BUFFERED", "yes");
  ASSERT_EQ(open_file(1111, path("a.dat")), 0);
  ASSERT_TRUE(block_of(1111)->buffered);
  ASSERT_EQ(write_record(1111, "kept for later"), 0);
  EXPECT_EQ(read_file(path("a.dat")), "") << "held in the buffer";
  // Opening another file on the unit closes a.dat first, which writes out the held record; the
  // next line finds it there with no CLOSE statement given.
  ASSERT_EQ(open_file(1111, path("b.dat")), 0);
  EXPECT_EQ(read_file(path("a.dat")), "kept for later\r\n");
  LogicalUnitBlock* unit = block_of(1111);
  EXPECT_STREQ(unit->file_name, path("b.dat").c_str());
  ASSERT_EQ(write_record(1111, "second file"), 0);
  ASSERT_EQ(close_statement(1111), 0);
  EXPECT_EQ(read_file(path("b.dat")), "second file\r\n");
  // Reading a.dat again shows that the second record went to b.dat alone.
  EXPECT_EQ(read_file(path("a.dat")), "kept for later\r\n");
}

TEST_F(OpenClose, ConsoleNamesAreTheSameDevice) {
  SpecifierList first;
  first.text(specifier::kFile, "CON");
  ASSERT_EQ(open_statement(35, first), 0);
  SpecifierList again;
  // STATUS='NEW' serves as the probe: it gives 104 when the name is the one already connected, as
  // for an ordinary file. The lower-case spelling shows that case does not matter.
  again.text(specifier::kFile, "conout$").text(specifier::kStatus, "NEW");
  EXPECT_EQ(open_statement(35, again), 104) << "CON and CONOUT$ are one device";
}

// ---- CLOSE ----------------------------------------------------------------------

TEST_F(OpenClose, CloseDispositions) {
  make_file("keep.dat", "k");
  ASSERT_EQ(open_file(40, path("keep.dat")), 0);
  SpecifierList keep;
  // Dispositions are accepted in lower case as well.
  keep.text(specifier::kDispose, "keep");
  EXPECT_EQ(close_statement(40, keep), 0);
  EXPECT_EQ(read_file(path("keep.dat")), "k");
  EXPECT_FALSE(block_of(40)->connected);

  make_file("gone.dat", "g");
  ASSERT_EQ(open_file(40, path("gone.dat")), 0);
  SpecifierList remove;
  remove.text(specifier::kDispose, "DELETE");
  EXPECT_EQ(close_statement(40, remove), 0);
  EXPECT_FALSE(file_exists(path("gone.dat")));

  SpecifierList delete_at_open;
  delete_at_open.text(specifier::kFile, path("later.dat")).text(specifier::kDispose, "DELETE");
  ASSERT_EQ(open_statement(40, delete_at_open), 0);
  // DISPOSE='DELETE' at OPEN takes effect only at CLOSE, so the file exists in between.
  EXPECT_TRUE(file_exists(path("later.dat")));
  EXPECT_EQ(close_statement(40), 0);
  EXPECT_FALSE(file_exists(path("later.dat"))) << "the disposition chosen at OPEN";

  SpecifierList overruled;
  overruled.text(specifier::kFile, path("saved.dat")).text(specifier::kDispose, "DELETE");
  ASSERT_EQ(open_statement(40, overruled), 0);
  SpecifierList save;
  save.text(specifier::kDispose, "SAVE");
  EXPECT_EQ(close_statement(40, save), 0);
  EXPECT_TRUE(file_exists(path("saved.dat"))) << "CLOSE's disposition replaces OPEN's";
}

// Each refused CLOSE leaves unit 41 connected, so one scratch file serves for all the refusals
// until the plain CLOSE removes it.
TEST_F(OpenClose, CloseRefusals) {
  set_env("FORT_TMPDIR", dir_.c_str());
  SpecifierList scratch;
  scratch.text(specifier::kStatus, "SCRATCH");
  ASSERT_EQ(open_statement(41, scratch), 0);
  // Copied into a string because the name is needed after the unit has been closed.
  std::string scratch_name = block_of(41)->file_name;
  // Searching backwards from position 0 can match only at the start, so this is a test for the
  // prefix FOR in the chosen directory.
  EXPECT_EQ(scratch_name.rfind(joined(dir_, "FOR"), 0), 0u);

  char message[512];
  SpecifierList keep;
  keep.text(specifier::kDispose, "KEEP").message(message, sizeof message);
  // A scratch file cannot be kept: KEEP contradicts the STATUS='SCRATCH' of the OPEN and gives 46.
  EXPECT_EQ(close_statement(41, keep), 46);
  EXPECT_EQ(trimmed(message, sizeof message),
            "inconsistent OPEN/CLOSE parameters, unit 41, file " + scratch_name);
  EXPECT_TRUE(block_of(41)->connected) << "a refused CLOSE leaves the unit connected";

  SpecifierList unknown;
  unknown.text(specifier::kDispose, "DISCARD").message(message, sizeof message);
  // An unknown word is a keyword value error, 115. The two lists after it fail with 48 instead:
  // one gives the disposition as an integer, the other uses a specifier code that CLOSE does not
  // take.
  EXPECT_EQ(close_statement(41, unknown), 115);
  EXPECT_EQ(trimmed(message, sizeof message),
            "keyword value error in a CLOSE statement, unit 41, file " + scratch_name);
  SpecifierList code;
  code.integer(specifier::kDispose, 7);
  EXPECT_EQ(close_statement(41, code), 48);
  SpecifierList other;
  other.text(specifier::kStatus, "KEEP");  // OPEN's STATUS code is not CLOSE's
  EXPECT_EQ(close_statement(41, other), 48);
  EXPECT_TRUE(block_of(41)->connected);

  // Without a disposition the CLOSE succeeds and the scratch file is deleted.
  EXPECT_EQ(close_statement(41), 0);
  EXPECT_FALSE(file_exists(scratch_name));
  EXPECT_EQ(close_statement(41), 0) << "CLOSE of an unconnected unit does nothing";
  EXPECT_EQ(close_statement(42), 0);
}

// ---- OPEN and the statement's flags -----------------------------------------------------------

TEST_F(OpenClose, OpenFailuresWithAMessageVariable) {
  char message[512];
  SpecifierList bad_keyword;
  bad_keyword.text(specifier::kStatus, "ANCIENT")
      .text(specifier::kFile, path("x"))
      .message(message, sizeof message);
  // The message says "Unknown" for the file although FILE= is in the list, and the unit is left
  // unconnected.
  EXPECT_EQ(open_statement(1111, bad_keyword), 45);
  EXPECT_EQ(trimmed(message, sizeof message),
            "keyword value error in OPEN statement, unit 1111, file \"Unknown\"");
  EXPECT_FALSE(block_of(1111)->connected);

  SpecifierList bad_unit;
  bad_unit.text(specifier::kFile, path("x")).message(message, sizeof message);
  // Not every negative number is refused: -1 and -4 are units of the console, as
  // PreconnectedUnitsReachTheirConsole shows, while -6 is none.
  EXPECT_EQ(open_statement(-6, bad_unit), 32);
  EXPECT_EQ(trimmed(message, sizeof message),
            "invalid logical unit number, unit -6, file \"Unknown\"");
  SpecifierList no_message;
  no_message.text(specifier::kFile, path("x"));
  // The status is the same when the list has no message variable to fill.
  EXPECT_EQ(open_statement(-6, no_message), 32);
}

TEST_F(OpenClose, AUnitThatCannotBeTakenEndsTheRunWithoutAStatusVariable) {
  SpecifierList list;
  list.text(specifier::kFile, path("x.dat"));
  EXPECT_EQ(open_statement(-7, list), 32) << "with a status variable";
  // The same list with other flags: the run now ends, with the status as its exit code, and the
  // text goes to standard error. There the file is a plain unknown, not the quoted "Unknown" of
  // the message variable.
  EXPECT_EXIT(open_statement(-7, list, testing::kUnhandled), ::testing::ExitedWithCode(32),
              "^forrtl: severe \\(32\\): invalid logical unit number, unit -7, file unknown\r?\n");
}

TEST_F(OpenClose, MissingInputFileWithAStatusVariableLeavesTheUnitUnconnected) {
  SpecifierList input;
  input.text(specifier::kFile, path("missing.bin"))
      .text(specifier::kStatus, "OLD")
      .text(specifier::kForm, "UNFORMATTED");
  EXPECT_EQ(open_statement(18, input), 29);
  LogicalUnitBlock* unit = block_of(18);
  EXPECT_FALSE(unit->connected);
  // The name from the failed OPEN does not stay with the unit.
  EXPECT_EQ(unit->file_name, nullptr);
  // CLOSE of the unit succeeds after the failed OPEN, and neither statement has created the file.
  EXPECT_EQ(close_statement(18), 0);
  EXPECT_FALSE(file_exists(path("missing.bin")));
}

TEST_F(OpenClose, MissingInputFileWithoutAStatusVariableEndsTheRun) {
  SpecifierList input;
  input.text(specifier::kFile, path("missing.bin")).text(specifier::kStatus, "OLD");
  // The expected text is a regular expression, so the path goes through regex_literal; otherwise
  // the dot in missing.bin would match any character.
  EXPECT_EXIT(open_statement(18, input, testing::kUnhandled), ::testing::ExitedWithCode(29),
              "forrtl: severe \\(29\\): file not found, unit 18, file " +
                  testing::regex_literal(path("missing.bin")));
}

TEST_F(OpenClose, AsynchronousOpenConnects) {
  SpecifierList list;
  list.text(specifier::kFile, path("async.dat")).text(specifier::kAsynchronous, "YES");
  EXPECT_EQ(open_statement(45, list), 0);
  EXPECT_TRUE(block_of(45)->connected);
}

// ---- the environment at OPEN ------------------------------------------------------------------

TEST_F(OpenClose, FortBufferedDecidesForFilesNeverForTheConsole) {
  // Letter case and short forms are covered by true and Y; a value that is no known yes, such as
  // x, counts as no.
  struct Case {
    const char* value;
    bool buffered;
  };
  const Case cases[] = {{"true", true}, {"Y", true},   {"1", true},
                        {"0", false},   {"no", false}, {"x", false}};
  create_preconnected_units();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // Each OPEN looks at the variable afresh: a new value works in the next row without any call
    // to read settings, which the two size tests below do need.
    set_env("FORT_BUFFERED", c.value);
    ASSERT_EQ(open_file(1111, path("cxy.dat")), 0);
    EXPECT_EQ(block_of(1111)->buffered, c.buffered);
    ASSERT_EQ(close_statement(1111), 0);
    SpecifierList console;
    // The console is opened under the same value as the file, so the rows with a true value show
    // that it stays unbuffered regardless.
    console.text(specifier::kFile, "CONOUT$");
    ASSERT_EQ(open_statement(46, console), 0);
    EXPECT_FALSE(block_of(46)->buffered);
    ASSERT_EQ(close_statement(46), 0);
  }
}

TEST_F(OpenClose, FortBufferCountGivesTheCapacity) {
  ::testing::GTEST_FLAG(death_test_style) = "threadsafe";  // a fresh process reads the sizes
  // The variable is set outside the death statement, but the fresh process runs the test from its
  // start and so sets it too, before read_io_size_settings reads it.
  set_env("FORT_BUFFERCOUNT", "3");
  // Exit codes 1 to 4 tell which step failed. The capacity of 24576 is 3 times 8192 bytes, and it
  // holds for a file opened with the default status as well as for one opened with UNKNOWN.
  EXPECT_EXIT(
      {
        read_io_size_settings();
        if (open_file(1111, path("cxy.dat")) != 0) testing::end_child(1);
        if (block_of(1111)->buffer.capacity != 24576) testing::end_child(2);
        if (open_file(18, path("in.bin"), "UNKNOWN") != 0) testing::end_child(3);
        testing::end_child(block_of(18)->buffer.capacity == 24576 ? 0 : 4);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(OpenClose, FortFmtReclGivesTheRecordLength) {
  ::testing::GTEST_FLAG(death_test_style) = "threadsafe";
  // With a length of 100, the record room and the line width are both 101, one more than the
  // record length.
  set_env("FORT_FMT_RECL", "100");
  EXPECT_EXIT(
      {
        read_io_size_settings();
        if (open_file(1111, path("cxy.dat")) != 0) testing::end_child(1);
        LogicalUnitBlock* unit = block_of(1111);
        if (unit->record_length != 100) testing::end_child(2);
        if (unit->buffer.record_room != 101) testing::end_child(3);
        testing::end_child(unit->line_width == 101 ? 0 : 4);
      },
      ::testing::ExitedWithCode(0), "");
  // A malformed value is reported by the OPEN, as status 99, and not by the call that reads the
  // settings. The message names the variable but, unlike the other OPEN errors here, no unit or
  // file.
  set_env("FORT_FMT_RECL", "abc");
  EXPECT_EXIT(
      {
        read_io_size_settings();
        char message[100];
        SpecifierList list;
        list.text(specifier::kFile, path("cxy.dat")).message(message, sizeof message);
        if (open_statement(1111, list) != 99) testing::end_child(1);
        testing::end_child(trimmed(message, sizeof message) ==
                                   "FORT_FMT_RECL environment variable has erroneous syntax"
                               ? 0
                               : 2);
      },
      ::testing::ExitedWithCode(0), "");
}

// ---- the implicit open -------------------------------------------------------------------------

class ImplicitOpen : public testing::OpenTest {
 protected:
  // The units are made after the base fixture is set up. A test that changes FORT6 has to make
  // them again to have it noticed.
  void SetUp() override {
    testing::OpenTest::SetUp();
    create_preconnected_units();
  }
  // What a READ or WRITE does with a unit it found unconnected.
  StatusCode implicit(std::int32_t unit, int access, int status, int form) {
    units_.push_back(unit);
    IoStatement statement{};
    LogicalUnitBlock* block = nullptr;
    StatusCode result = acquire_unit(unit, statement_kind::kFormattedWrite, &statement, &block);
    // A unit that was not acquired is not released either.
    if (result != kSuccess) return result;
    result = open_implicitly(block, access, status, form);
    // A failed open resets the block before the unit is released. With access -1 a nonzero result
    // is an answer and not a failure, so the block is left alone.
    if (result != kSuccess && access != -1) reset_unit(block);
    release_unit(unit);
    return result;
  }
};

TEST_F(ImplicitOpen, PreconnectedUnitsReachTheirConsole) {
  // Buffering is switched on so that the check for an unbuffered unit below tests the console rule
  // and not the default.
  set_env("FORT_BUFFERED", "yes");
  struct Case {
    std::int32_t unit;
    platform::StdStream stream;
    bool read_only;
    bool write_only;
  };
  // Units 6 and -1 share the standard output and 5 and -4 the standard input, each open in one
  // direction only. Unit 0, on the standard error, is marked neither read-only nor write-only.
  const Case cases[] = {
      {6, platform::StdStream::Output, false, true}, {-1, platform::StdStream::Output, false, true},
      {0, platform::StdStream::Error, false, false}, {5, platform::StdStream::Input, true, false},
      {-4, platform::StdStream::Input, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.unit);
    // A WRITE passes sequential, UNKNOWN, formatted; the unit number decides.
    ASSERT_EQ(implicit(c.unit, 1, status_code::kUnknown, form_code::kFormatted), 0);
    LogicalUnitBlock* unit = block_of(c.unit);
    EXPECT_TRUE(unit->connected);
    EXPECT_EQ(unit->handle, platform::standard_handle(c.stream));
    EXPECT_EQ(unit->read_only, c.read_only);
    EXPECT_EQ(unit->write_only, c.write_only);
    EXPECT_FALSE(unit->buffered) << "console output is never buffered";
    EXPECT_FALSE(unit->channel.truncate_pending);
    EXPECT_TRUE(unit->formatted_form);
    EXPECT_EQ(unit->carriage_control, carriage_control::kList);
    ASSERT_EQ(close_statement(c.unit), 0);
    // CLOSE does not leave the unit as an ordinary one: a later implicit open would find its
    // console again.
    EXPECT_EQ(block_of(c.unit)->preconnect, PreconnectState::Console)
        << "closed: back to its console";
  }
}

TEST_F(ImplicitOpen, VariablesNameFilesForPreconnectedUnits) {
  // Both variables are set before the units are made again; the fixture's own call has already
  // made them once without FORT6.
  set_env("FORT6", path("six.txt").c_str());
  set_env("FOR_PRINT", path("print.txt").c_str());
  create_preconnected_units();  // FORT6 is looked at when the units are made
  // Access -1 asks whether a file is named for the unit and opens nothing, as the next line
  // checks. The answer is 1 with FORT6 set and 0 at the end, when it is gone.
  EXPECT_EQ(implicit(6, -1, 0, 0), 1) << "the question only";
  EXPECT_FALSE(block_of(6)->connected);
  ASSERT_EQ(implicit(6, 1, status_code::kUnknown, form_code::kFormatted), 0);
  EXPECT_STREQ(block_of(6)->file_name, path("six.txt").c_str());
  ASSERT_EQ(write_record(6, "to the file"), 0);
  EXPECT_EQ(read_file(path("six.txt")), "to the file\r\n");
  // Unit -1 takes its file from FOR_PRINT, although it shares the console of unit 6, which follows
  // FORT6.
  ASSERT_EQ(implicit(-1, 1, status_code::kUnknown, form_code::kFormatted), 0);
  EXPECT_STREQ(block_of(-1)->file_name, path("print.txt").c_str());
  EXPECT_EQ(block_of(-1)->preconnect, PreconnectState::Named);
  ASSERT_EQ(close_statement(6), 0);
  ASSERT_EQ(close_statement(-1), 0);
  testing::set_env_var("FORT6", nullptr);
  // Unsetting FORT6 is not enough, since the units keep what they found when they were made.
  create_preconnected_units();
  EXPECT_EQ(implicit(6, -1, 0, 0), 0);
}

TEST_F(ImplicitOpen, OrdinaryUnitsOpenFortN) {
  const std::filesystem::path before = std::filesystem::current_path();
  // The default name fort.N is taken in the current directory, so the test works from its scratch
  // directory to keep the file there.
  std::filesystem::current_path(dir_);
  // An unformatted READ on a unit nobody opened: fort.18 must exist.
  EXPECT_EQ(implicit(18, 1, status_code::kOld, form_code::kUnformatted), 29);
  EXPECT_FALSE(file_exists(path("fort.18")));
  // A formatted WRITE creates it.
  EXPECT_EQ(implicit(19, 1, status_code::kUnknown, form_code::kFormatted), 0);
  // The unit holds the full path, although fort.19 was made up from the unit number alone.
  EXPECT_STREQ(block_of(19)->file_name, path("fort.19").c_str());
  EXPECT_TRUE(file_exists(path("fort.19")));
  std::filesystem::current_path(before);
}

// ---- shutdown
// -------------------------------------------------------------------------------------

TEST_F(OpenClose, ShutdownClosesAnOpenUnitWithItsBufferedOutputWritten) {
  ::testing::GTEST_FLAG(death_test_style) = "threadsafe";
  // Without buffering the record would be in the file before the shutdown, and the test would not
  // show that for_exit_handler writes it. The child checks that the file is still empty just
  // before that call.
  set_env("FORT_BUFFERED", "true");
  const std::string name = path("cxy.dat");
  EXPECT_EXIT(
      {
        if (open_file(1111, name) != 0) testing::end_child(1);
        if (!block_of(1111)->buffered) testing::end_child(2);
        if (write_record(1111, "           1           1   1.000000") != 0) testing::end_child(3);
        if (read_file(name) != "") testing::end_child(4);
        for_exit_handler();
        testing::end_child(block_of(1111)->connected ? 5 : 0);
      },
      ::testing::ExitedWithCode(0), "");
  // The record was written by the child process, which runs the test from its start, so path has
  // to give the same name in both processes.
  EXPECT_EQ(read_file(name), "           1           1   1.000000\r\n");
}

}  // namespace
}  // namespace outfield
