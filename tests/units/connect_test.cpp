// Connecting units to files: names, device names and the STATUS
// dispositions. (connect_posix_test.cpp has the names only POSIX makes, the
// system's refusals, the read-only fall-back and the writes per record,
// through the fake system calls.)
#include "runtime/units/for_nt_open_proc.h"

#include <cstring>
#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include "output/list_writes.h"
#include "units/open_fixture.h"

namespace outfield {
namespace {

using testing::Connect;
using testing::DeviceCase;
using testing::expect_device;
using testing::file_exists;
using testing::FileNames;
using testing::joined;
using testing::read_file;
using testing::SpecifierList;

// ---- device names ------------------------------------------------------------

TEST(DeviceNames, ConsoleNamesAndTheNullDeviceAreDevicesEverythingElseAFile) {
  // CON and NUL are recognised with an extension; CONIN$, CONOUT$, ERR and USER only when they are
  // the whole name. Letter case is ignored. A directory in front, a shorter name like CO or a
  // longer one like CONSOLE makes it a file.
  const DeviceCase cases[] = {
      {"CON", device_kind::kConsoleOutput, "CON"},
      {"con", device_kind::kConsoleOutput, "CON"},
      {"con.txt", device_kind::kConsoleOutput, "CON"},  // the extension does not make it a file
      {"Con.", device_kind::kConsoleOutput, "CON"},
      {"CONOUT$", device_kind::kConsoleOutput, "CONOUT$"},
      {"conin$", device_kind::kConsoleInput, "CONIN$"},
      {"CONOUT$.txt", device_kind::kDisk, nullptr},
      {"CONIN$.dat", device_kind::kDisk, nullptr},
      {"ERR", device_kind::kErrorOutput, "ERR"},
      {"err.log", device_kind::kDisk, nullptr},  // E with an extension is a file
      {"USER", device_kind::kWindow, "USER"},
      {"user.dat", device_kind::kDisk, nullptr},
      {"NUL", device_kind::kNull, "NUL"},
      {"nul.out", device_kind::kNull, "NUL"},
      {"CONSOLE", device_kind::kDisk, nullptr},
      {"./con", device_kind::kDisk, nullptr},
      {"/dev/con", device_kind::kDisk, nullptr},
      {"CO", device_kind::kDisk, nullptr},
      {"cxy.dat", device_kind::kDisk, nullptr},
      {"", device_kind::kDisk, nullptr},
  };
  for (const DeviceCase& c : cases) expect_device(c);
}

// ---- file names ----------------------------------------------------------------

TEST_F(FileNames, FileIsTrimmedAndCompletedToItsFullPath) {
  // Blanks on both sides go before the name is completed; otherwise they would become part of the
  // path.
  EXPECT_STREQ(name_of(18, "   in.bin      ").text, joined(cwd(), "in.bin").c_str());
  // The "." and ".." parts are resolved in the text: "a/../b/./c.dat" becomes "b/c.dat".
  EXPECT_STREQ(name_of(18, (path("a/../b/./c.dat") + "   ").c_str()).text, path("b/c.dat").c_str());
  // A name in a 1024-character variable: the blanks go, the name is whole.
  std::string variable = path("cxy.dat");
  // A character variable is passed at its full declared size, so the name arrives with blanks up
  // to 1024.
  variable.resize(1024, ' ');
  FileName name = name_of(1111, variable.c_str());
  EXPECT_STREQ(name.text, path("cxy.dat").c_str());
  // The length is that of the completed path, without the padding.
  EXPECT_EQ(name.length, path("cxy.dat").size());
  EXPECT_TRUE(name.needs_open);
  EXPECT_EQ(name.device_kind, device_kind::kDisk);
}

TEST_F(FileNames, WithoutFileTheEnvironmentThenTheUnitNumberName) {
  // Only unit 18 has a variable. Units 19 and 1111 fall through to "fort." and their number in the
  // current directory.
  set_env("FORT18", path("from_env.bin").c_str());
  EXPECT_STREQ(name_of(18, nullptr).text, path("from_env.bin").c_str());
  EXPECT_STREQ(name_of(19, nullptr).text, joined(cwd(), "fort.19").c_str());
  EXPECT_STREQ(name_of(1111, nullptr).text, joined(cwd(), "fort.1111").c_str());
  // FORT18 is still set, so this shows that a given name wins over the variable.
  EXPECT_STREQ(name_of(18, "given.bin").text, joined(cwd(), "given.bin").c_str())
      << "FILE comes first";
}

TEST_F(FileNames, PreconnectedUnitsGetTheirConsoleAndStandardHandle) {
  struct Case {
    std::int32_t unit;
    const char* name;
    platform::StdStream stream;
    int kind;
  };
  // Unit 0 is the odd row: it carries the console output name and kind, yet its handle is standard
  // error.
  const Case cases[] = {
      {-4, "CONIN$", platform::StdStream::Input, device_kind::kConsoleInput},
      {-3, "CONIN$", platform::StdStream::Input, device_kind::kConsoleInput},
      {-2, "CONOUT$", platform::StdStream::Output, device_kind::kConsoleOutput},
      {-1, "CONOUT$", platform::StdStream::Output, device_kind::kConsoleOutput},
      {0, "CONOUT$", platform::StdStream::Error, device_kind::kConsoleOutput},
      {5, "CONIN$", platform::StdStream::Input, device_kind::kConsoleInput},
      {6, "CONOUT$", platform::StdStream::Output, device_kind::kConsoleOutput},
  };
  for (const Case& c : cases) {
    FileName name = name_of(c.unit, nullptr);
    EXPECT_STREQ(name.text, c.name) << c.unit;
    // The standard handles are open already, so OPEN must not open anything under these console
    // names.
    EXPECT_FALSE(name.needs_open) << c.unit;
    EXPECT_EQ(name.handle, platform::standard_handle(c.stream)) << c.unit;
    EXPECT_EQ(name.device_kind, c.kind) << c.unit;
  }
  // Set after the loop, because these variables turn units -1 and 6 into files, and the rows above
  // would no longer hold.
  set_env("FOR_PRINT", path("printed.txt").c_str());
  set_env("FORT6", path("six.txt").c_str());
  EXPECT_STREQ(name_of(-1, nullptr).text, path("printed.txt").c_str());
  // For unit -1 the variable wins even over a given name, the reverse of the order for unit 18.
  EXPECT_STREQ(name_of(-1, "ignored").text, path("printed.txt").c_str());
  EXPECT_STREQ(name_of(6, nullptr).text, path("six.txt").c_str());
  // Once redirected, the unit is an ordinary file and has to be opened like one.
  EXPECT_TRUE(name_of(6, nullptr).needs_open);
}

TEST_F(FileNames, DefaultPathIsPutBeforeTheName) {
  // The trailing blanks of the default path are dropped and a separator is put in; a path that
  // ends in one already must not get a second.
  EXPECT_STREQ(name_of(18, "in.bin", 0, (dir_ + "  ").c_str()).text, path("in.bin").c_str());
  EXPECT_STREQ(name_of(18, "in.bin", 0, joined(dir_, "").c_str()).text, path("in.bin").c_str());
  // The path fits by itself with 3 characters to spare; the 6 of "in.bin" take it past the room,
  // so the joined length is what must be checked.
  std::string long_path(kFileNameRoom - 3, 'p');
  name_of(18, "in.bin", 0, long_path.c_str(), 43);
}

TEST_F(FileNames, AllBlankNameStaysEmpty) {
  FileName name = name_of(18, "          ");
  // A blank FILE is not the same as none: it is neither completed with the current directory nor
  // replaced by "fort.18".
  EXPECT_EQ(name.length, 0u);
  EXPECT_STREQ(name.text, "");
}

TEST_F(FileNames, DeviceNamesTakeTheirHandleOrTheNullDevice) {
  FileName console = name_of(30, "con.txt");
  EXPECT_STREQ(console.text, "CON");
  EXPECT_FALSE(console.needs_open);
  // Console and error names borrow a standard handle, so nothing is opened for them.
  EXPECT_EQ(console.handle, platform::standard_handle(platform::StdStream::Output));
  EXPECT_TRUE(console.bidirectional);
  FileName error = name_of(30, "err");
  EXPECT_EQ(error.handle, platform::standard_handle(platform::StdStream::Error));
  EXPECT_EQ(error.device_kind, device_kind::kErrorOutput);
  FileName user = name_of(30, "USER");
  // The name alone is classed as kWindow; building the file name turns that into console output.
  EXPECT_EQ(user.device_kind, device_kind::kConsoleOutput) << "no windows: console output";
  FileName null = name_of(30, "NUL");
  // Unlike the console there is no ready handle for the null device. It is opened under the
  // system's own name, while the kind stays kNull.
  EXPECT_TRUE(null.needs_open);
  EXPECT_STREQ(null.system_name, testing::null_device_name());
  EXPECT_EQ(null.device_kind, device_kind::kNull);
}

// ---- STATUS on existing and missing files -------------------------------------------

TEST_F(Connect, StatusDispositionsOnExistingAndMissingFiles) {
  struct Case {
    const char* status;
    bool exists;
    StatusCode result;
    const char* after_open;  // the file's bytes right after the OPEN; nullptr: no file
  };
  // OLD needs the file and fails with 29 without it; NEW needs its absence and fails with 10,
  // leaving the existing bytes alone. UNKNOWN and REPLACE accept both, and differ in when the old
  // contents go.
  const Case cases[] = {
      {"OLD", true, 0, "old contents\r\n"},
      {"OLD", false, 29, nullptr},
      {"NEW", true, 10, "old contents\r\n"},
      {"NEW", false, 0, ""},
      {"UNKNOWN", true, 0, "old contents\r\n"},  // kept until the first record
      {"UNKNOWN", false, 0, ""},
      {"REPLACE", true, 0, ""},  // emptied at the OPEN
      {"REPLACE", false, 0, ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.status) + (c.exists ? " existing" : " missing"));
    // A fresh name for each row keeps a file made by one case from deciding the next.
    std::string name = "file" + std::to_string(n++) + ".dat";
    if (c.exists) make_file(name, "old contents\r\n");
    // The file as it is now: its bytes, or that there is none.
    auto expect_file = [&](const char* note) {
      EXPECT_EQ(file_exists(path(name)), c.after_open != nullptr) << note;
      if (c.after_open != nullptr) {
        EXPECT_EQ(read_file(path(name)), c.after_open) << note;
      }
    };
    EXPECT_EQ(open_file(1111, path(name), c.status), c.result);
    expect_file("");
    LogicalUnitBlock* unit = block_of(1111);
    EXPECT_EQ(unit->connected, c.result == 0);
    if (c.result != 0) {
      // Handle, name and buffer are released together, so the same unit can be opened again by the
      // next row.
      EXPECT_EQ(unit->handle, platform::kNoHandle) << "a failed OPEN leaves nothing behind";
      EXPECT_EQ(unit->file_name, nullptr);
      EXPECT_EQ(unit->buffer.start, nullptr);
    }
    // Runs for the failed rows too: closing a unit that is not connected succeeds.
    EXPECT_EQ(close_statement(1111), 0);
    expect_file("no record written: the file is as it was");
  }
}

TEST_F(Connect, OldFileIsCutAfterTheFirstRecordWritten) {
  make_file("cxy.dat", std::string(1000, 'o'));
  ASSERT_EQ(open_file(1111, path("cxy.dat"), "UNKNOWN"), 0);
  // OPEN leaves the old bytes in place; the cut is only pending.
  EXPECT_EQ(read_file(path("cxy.dat")).size(), 1000u);
  ASSERT_EQ(write_record(1111, "first"), 0);
  // The record takes 7 bytes, and the cut right after it removes the other 993. Without it the old
  // text would follow the new line.
  EXPECT_EQ(read_file(path("cxy.dat")), "first\r\n");
  ASSERT_EQ(write_record(1111, "second"), 0);
  // The cut is made once, after the first record; the second is simply added behind it.
  EXPECT_EQ(read_file(path("cxy.dat")), "first\r\nsecond\r\n");
  EXPECT_EQ(close_statement(1111), 0);
  EXPECT_EQ(read_file(path("cxy.dat")), "first\r\nsecond\r\n");
}

TEST_F(Connect, ProgramUnitsGetTheirDefaults) {
  // STATUS=OLD needs a file to find; an empty one will do, as nothing is read.
  make_file("in.bin", "");
  SpecifierList input;
  input.text(specifier::kFile, path("in.bin"))
      .text(specifier::kStatus, "OLD")
      .text(specifier::kForm, "UNFORMATTED");
  ASSERT_EQ(open_statement(18, input), 0);
  LogicalUnitBlock* unit = block_of(18);
  EXPECT_STREQ(unit->file_name, path("in.bin").c_str());
  EXPECT_EQ(unit->record_type, record_type::kVariable);
  EXPECT_EQ(unit->carriage_control, carriage_control::kNone);
  // Counted in 4-byte words: 510 * 4 = 2040 bytes, and the record room of 2048 is 8 more.
  EXPECT_EQ(unit->record_length, 510);
  EXPECT_EQ(unit->buffer.record_room, 2048u);
  // The buffer is larger than one record's room, so a record can grow for a while without a new
  // allocation.
  EXPECT_EQ(unit->buffer.capacity, 8192u);
  EXPECT_EQ(unit->block_size, 131072u);
  EXPECT_TRUE(unit->unformatted_form);
  EXPECT_FALSE(unit->read_only);
  EXPECT_FALSE(unit->buffered);
  EXPECT_EQ(unit->record_number, 1u);
  // An unformatted unit gets no block of formatted state; the table unit below must have one.
  EXPECT_EQ(unit->formatted, nullptr);

  SpecifierList table;
  // STATUS is given here as an integer code, where the input unit passed its text; both forms are
  // accepted.
  table.text(specifier::kFile, path("cxy.dat")).integer(specifier::kStatus, status_code::kUnknown);
  ASSERT_EQ(open_statement(1111, table), 0);
  unit = block_of(1111);
  EXPECT_EQ(unit->record_type, record_type::kStreamCrLf);
  EXPECT_EQ(unit->carriage_control, carriage_control::kList);
  EXPECT_EQ(unit->record_length, 132);
  // 132 characters and the CR LF that ends the record. The record limit checked at the end is this
  // same room counted from the start of the buffer.
  EXPECT_EQ(unit->buffer.record_room, 134u);
  // List output wraps at 80, a limit separate from the record length of 132.
  EXPECT_EQ(unit->line_width, 80);
  EXPECT_EQ(unit->buffer.capacity, 8192u);
  EXPECT_EQ(unit->device_kind, device_kind::kDisk);
  EXPECT_TRUE(unit->channel.seekable);
  // STATUS=UNKNOWN puts the cut off until the first record, as it also does for a file that OPEN
  // has just made.
  EXPECT_TRUE(unit->channel.truncate_pending);
  EXPECT_TRUE(unit->formatted_form);
  EXPECT_NE(unit->formatted, nullptr);
  EXPECT_NE(unit->shared, nullptr);
  EXPECT_EQ(unit->modes.blank, blank_code::kNull);
  EXPECT_TRUE(unit->blank_padding);
  EXPECT_EQ(unit->share, unsigned{platform::kShareRead});
  EXPECT_EQ(unit->buffer.record_limit, unit->buffer.start + 134);
}

// Where OPEN places a connection to an existing file, seen in the file
// after one record is written and the unit closed.
TEST_F(Connect, PositionAndAppendAccessPlaceTheFirstRecord) {
  struct Case {
    const char* what;
    void (*add)(SpecifierList&);
    const char* file;
  };
  // APPEND, as position or as access, starts behind the 14 old bytes. The other rows start at
  // offset 0, where the first record also cuts what follows, so just its 6 bytes remain.
  const Case cases[] = {
      {"POSITION=APPEND", [](SpecifierList& l) { l.text(specifier::kPosition, "APPEND"); },
       "old 1\r\nold 2\r\n new\r\n"},
      {"ACCESS=APPEND", [](SpecifierList& l) { l.text(specifier::kAccess, "APPEND"); },
       "old 1\r\nold 2\r\n new\r\n"},
      {"POSITION=REWIND", [](SpecifierList& l) { l.text(specifier::kPosition, "REWIND"); },
       " new\r\n"},
      {"POSITION=ASIS", [](SpecifierList& l) { l.text(specifier::kPosition, "ASIS"); }, " new\r\n"},
      {"neither", [](SpecifierList&) {}, " new\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Written anew for every row, since the row before has changed it.
    make_file("x.dat", "old 1\r\nold 2\r\n");
    SpecifierList list;
    list.text(specifier::kFile, path("x.dat")).text(specifier::kStatus, "OLD");
    c.add(list);
    ASSERT_EQ(open_statement(1111, list), 0);
    // List output begins a record with a blank, which is why the expected line is " new".
    EXPECT_EQ(list_writes::last_result(1111, {list_writes::chars("new")}), 0);
    ASSERT_EQ(close_statement(1111), 0);
    EXPECT_EQ(read_file(path("x.dat")), c.file);
  }
}

// SHARE= of the first connection to a file decides which later opens of the
// run may read or write it (the later ones deny nothing themselves).
TEST_F(Connect, ShareDecidesWhichLaterOpensOfTheFileAreLetIn) {
  struct Case {
    const char* share;
    StatusCode reader;
    StatusCode writer;
  };
  // DENYWR lets the reader in and stops the writer with 30; DENYRD does the reverse. DENYNONE and
  // COMPAT stop neither, DENYRW both.
  const Case cases[] = {
      {"DENYNONE", 0, 0}, {"COMPAT", 0, 0},   {"DENYWR", 0, 30},
      {"DENYRD", 30, 0},  {"DENYRW", 30, 30},
  };
  // The file must exist beforehand, so that a refusal can come from sharing and not from a missing
  // file.
  make_file("shared.dat", "");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.share);
    SpecifierList first;
    first.text(specifier::kFile, path("shared.dat")).text(specifier::kShare, c.share);
    // Unit 1111 stays connected while units 21 and 22 try the same file; its sharing holds until
    // it is closed.
    ASSERT_EQ(open_statement(1111, first), 0);
    for (const auto& [unit, action, expected] :
         {std::tuple{21, "READ", c.reader}, std::tuple{22, "WRITE", c.writer}}) {
      SpecifierList later;
      later.text(specifier::kFile, path("shared.dat"))
          .text(specifier::kAction, action)
          .text(specifier::kShare, "DENYNONE");
      EXPECT_EQ(open_statement(unit, later), expected) << action;
      // Closed at once, so the writer is judged against the first connection alone and not against
      // the reader. After a refused OPEN the call has nothing to close, and its status is not
      // looked at.
      close_statement(unit);
    }
    // Ends this row's sharing; otherwise the next row would meet it when it opens the file again.
    ASSERT_EQ(close_statement(1111), 0);
  }
}

TEST_F(Connect, InconsistentSpecifiersAreRefused) {
  struct Case {
    const char* what;
    // Adds just the conflicting specifiers. A lambda without captures converts to this plain
    // function pointer.
    void (*add)(SpecifierList&);
  };
  const Case cases[] = {
      {"NEW with ACCESS=APPEND",
       [](SpecifierList& l) {
         // NEW starts a file that does not exist yet, so there is no end to append to.
         l.text(specifier::kStatus, "NEW").text(specifier::kAccess, "APPEND");
       }},
      {"NEW on a read-only unit",
       [](SpecifierList& l) {
         // NEW has to create the file, which a unit limited to reading cannot do.
         l.text(specifier::kStatus, "NEW").text(specifier::kAction, "READ");
       }},
      {"READWRITE after READONLY",
       [](SpecifierList& l) {
         // The two are given as separate specifiers, so the conflict can be seen only when they
         // are taken together.
         l.integer(specifier::kReadOnly, 1).text(specifier::kAction, "READWRITE");
       }},
      {"SCRATCH kept",
       [](SpecifierList& l) {
         // A scratch file goes with its handle, so it cannot be kept at the close.
         l.text(specifier::kStatus, "SCRATCH").text(specifier::kDispose, "KEEP");
       }},
      {"DELETE on a read-only unit",
       [](SpecifierList& l) {
         l.text(specifier::kAction, "READ").text(specifier::kDispose, "DELETE");
       }},
      {"DELIM unformatted",
       [](SpecifierList& l) {
         // DELIM concerns character values in formatted output and has no meaning for unformatted
         // records.
         l.text(specifier::kForm, "UNFORMATTED").text(specifier::kDelim, "QUOTE");
       }},
      {"direct access, variable records",
       [](SpecifierList& l) {
         // Direct access finds a record by its number times a fixed length, which records of
         // varying length do not allow. RECL is given so that a missing length is not the reason
         // for the refusal.
         l.text(specifier::kAccess, "DIRECT")
             .integer(specifier::kRecl, 10)
             .text(specifier::kRecordType, "VARIABLE");
       }},
      {"variable records with list control",
       [](SpecifierList& l) {
         l.text(specifier::kRecordType, "VARIABLE").text(specifier::kCarriageControl, "LIST");
       }},
      {"segmented formatted",
       [](SpecifierList& l) { l.text(specifier::kRecordType, "SEGMENTED"); }},
      {"indexed on direct access",
       [](SpecifierList& l) {
         l.text(specifier::kAccess, "DIRECT")
             .integer(specifier::kRecl, 4)
             .text(specifier::kOrganization, "INDEXED");
       }},
      {"indexed appended",
       [](SpecifierList& l) {
         l.text(specifier::kAccess, "APPEND").text(specifier::kOrganization, "INDEXED");
       }},
      {"sequential organization on keyed access",
       [](SpecifierList& l) {
         l.text(specifier::kAccess, "KEYED")
             .integer(specifier::kRecl, 4)
             .text(specifier::kOrganization, "SEQUENTIAL");
       }},
      {"relative organization on keyed access",
       [](SpecifierList& l) {
         l.text(specifier::kAccess, "KEYED")
             .integer(specifier::kRecl, 4)
             .text(specifier::kOrganization, "RELATIVE");
       }},
      {"sequential organization, direct access, variable records",
       [](SpecifierList& l) {
         // The organization alone fits direct access here; the variable record type is what makes
         // the set inconsistent.
         l.text(specifier::kAccess, "DIRECT")
             .integer(specifier::kRecl, 4)
             .text(specifier::kOrganization, "SEQUENTIAL")
             .text(specifier::kRecordType, "VARIABLE");
       }},
      {"fixed records on stream access",
       [](SpecifierList& l) {
         // Stream access has no record structure for a fixed length to apply to.
         l.text(specifier::kAccess, "STREAM").text(specifier::kRecordType, "FIXED");
       }},
      {"carriage control on stream access",
       [](SpecifierList& l) {
         l.text(specifier::kAccess, "STREAM").text(specifier::kCarriageControl, "FORTRAN");
       }},
      {"POSITION on direct access",
       [](SpecifierList& l) {
         // A direct access record is chosen by number at each transfer, so a starting position
         // makes no sense.
         l.text(specifier::kAccess, "DIRECT")
             .integer(specifier::kRecl, 4)
             .text(specifier::kPosition, "APPEND");
       }},
      {"ROUND unformatted",
       [](SpecifierList& l) {
         l.text(specifier::kForm, "UNFORMATTED").text(specifier::kRound, "UP");
       }},
      {"SIGN unformatted",
       [](SpecifierList& l) {
         l.text(specifier::kForm, "UNFORMATTED").text(specifier::kSign, "PLUS");
       }},
      {"SCRATCH appended",
       [](SpecifierList& l) {
         // A scratch file starts empty, with no earlier records to append to.
         l.text(specifier::kStatus, "SCRATCH").text(specifier::kAccess, "APPEND");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SpecifierList list;
    list.text(specifier::kFile, path("x.dat"));
    c.add(list);
    // Every row gives the same status, so the trace with the row's description is what tells which
    // combination failed.
    EXPECT_EQ(open_statement(1111, list), 46);
    // The refusal leaves unit 1111 unconnected; were it connected, the next row would act on an
    // open unit.
    EXPECT_FALSE(block_of(1111)->connected);
  }
}

}  // namespace
}  // namespace outfield
