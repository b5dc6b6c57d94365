// Connecting units to files: names, device names, the STATUS dispositions,
// the read-only fall-back, the mapping of system refusals, and the one write
// per record of an unbuffered unit.
#include "runtime/units/for_nt_open_proc.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "units/open_fixture.h"

namespace outfield {
namespace {

using testing::file_exists;
using testing::kHandled;
using testing::read_file;
using testing::SpecifierList;
using testing::trimmed;

// ---- device names ------------------------------------------------------------

TEST(DeviceNames, ConsoleNamesAndTheNullDeviceAreDevicesEverythingElseAFile) {
  struct Case {
    const char* name;
    int kind;
    const char* device;
  };
  const Case cases[] = {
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
      {"PRN", device_kind::kDisk, nullptr},  // printers and ports are files here
      {"LPT1", device_kind::kDisk, nullptr},
      {"COM1", device_kind::kDisk, nullptr},
      {"AUX", device_kind::kDisk, nullptr},
      {"LINE", device_kind::kDisk, nullptr},
      {"CONSOLE", device_kind::kDisk, nullptr},
      {"./con", device_kind::kDisk, nullptr},
      {"/dev/con", device_kind::kDisk, nullptr},
      {"CO", device_kind::kDisk, nullptr},
      {"cxy.dat", device_kind::kDisk, nullptr},
      {"", device_kind::kDisk, nullptr},
  };
  for (const Case& c : cases) {
    const char* device = "untouched";
    EXPECT_EQ(classify_device_name(c.name, std::strlen(c.name), &device), c.kind) << c.name;
    if (c.device == nullptr) {
      EXPECT_EQ(device, nullptr) << c.name;
    } else {
      EXPECT_STREQ(device, c.device) << c.name;
    }
  }
}

// ---- file names ----------------------------------------------------------------

class FileNames : public testing::OpenTest {
 protected:
  FileName name_of(std::int32_t unit_number, const char* file, int status = 0,
                   const char* default_path = nullptr, StatusCode expected = kSuccess) {
    LogicalUnitBlock unit;
    unit.unit = unit_number;
    TextValue file_value;
    if (file != nullptr) file_value = TextValue{file, static_cast<std::int32_t>(std::strlen(file))};
    TextValue path_value;
    if (default_path != nullptr) {
      path_value = TextValue{default_path, static_cast<std::int32_t>(std::strlen(default_path))};
    }
    FileName name;
    EXPECT_EQ(build_file_name(&unit, status, file_value, path_value, &name), expected);
    if (name.handle != platform::kNoHandle && !platform::is_standard_handle(name.handle)) {
      platform::close_file(name.handle);
    }
    return name;
  }
  std::string cwd() const { return std::filesystem::current_path().string(); }
};

TEST_F(FileNames, FileIsTrimmedAndCompletedToItsFullPath) {
  EXPECT_STREQ(name_of(18, "   in.bin      ").text, (cwd() + "/in.bin").c_str());
  EXPECT_STREQ(name_of(18, (path("a/../b/./c.dat") + "   ").c_str()).text, path("b/c.dat").c_str());
  // A name in a 1024-character variable: the blanks go, the name is whole.
  std::string variable = path("cxy.dat");
  variable.resize(1024, ' ');
  FileName name = name_of(1111, variable.c_str());
  EXPECT_STREQ(name.text, path("cxy.dat").c_str());
  EXPECT_EQ(name.length, path("cxy.dat").size());
  EXPECT_TRUE(name.needs_open);
  EXPECT_EQ(name.device_kind, device_kind::kDisk);
}

TEST_F(FileNames, LongNamesAreUsedWholeOrRefused) {
  // Longer than the 256 characters other systems cut to: used whole.
  std::string deep = path(std::string(200, 'd') + "/" + std::string(200, 'f'));
  EXPECT_STREQ(name_of(18, deep.c_str()).text, deep.c_str());
  std::string too_long = "/" + std::string(kFileNameRoom + 10, 'x');
  name_of(18, too_long.c_str(), 0, nullptr, 43);
  // A zero byte inside the name would make the system see another name.
  char with_zero[] = "ab\0cd";
  LogicalUnitBlock unit;
  unit.unit = 18;
  FileName name;
  EXPECT_EQ(build_file_name(&unit, 0, TextValue{with_zero, 5}, TextValue{}, &name), 43);
  // Zero bytes at the end are dropped like blanks.
  char zero_padded[] = "zz.dat\0\0 \0";
  EXPECT_EQ(build_file_name(&unit, 0, TextValue{zero_padded, 10}, TextValue{}, &name), 0);
  EXPECT_STREQ(name.text, (cwd() + "/zz.dat").c_str());
}

TEST_F(FileNames, WithoutFileTheEnvironmentThenTheUnitNumberName) {
  set_env("FORT18", path("from_env.bin").c_str());
  EXPECT_STREQ(name_of(18, nullptr).text, path("from_env.bin").c_str());
  EXPECT_STREQ(name_of(19, nullptr).text, (cwd() + "/fort.19").c_str());
  EXPECT_STREQ(name_of(1111, nullptr).text, (cwd() + "/fort.1111").c_str());
  EXPECT_STREQ(name_of(18, "given.bin").text, (cwd() + "/given.bin").c_str()) << "FILE comes first";
}

TEST_F(FileNames, PreconnectedUnitsGetTheirConsoleAndStandardHandle) {
  struct Case {
    std::int32_t unit;
    const char* name;
    platform::StdStream stream;
    int kind;
  };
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
    EXPECT_FALSE(name.needs_open) << c.unit;
    EXPECT_EQ(name.handle, platform::standard_handle(c.stream)) << c.unit;
    EXPECT_EQ(name.device_kind, c.kind) << c.unit;
  }
  set_env("FOR_PRINT", path("printed.txt").c_str());
  set_env("FORT6", path("six.txt").c_str());
  EXPECT_STREQ(name_of(-1, nullptr).text, path("printed.txt").c_str());
  EXPECT_STREQ(name_of(-1, "ignored").text, path("printed.txt").c_str());
  EXPECT_STREQ(name_of(6, nullptr).text, path("six.txt").c_str());
  EXPECT_TRUE(name_of(6, nullptr).needs_open);
}

TEST_F(FileNames, DefaultPathIsPutBeforeTheName) {
  EXPECT_STREQ(name_of(18, "in.bin", 0, (dir_ + "  ").c_str()).text, path("in.bin").c_str());
  EXPECT_STREQ(name_of(18, "in.bin", 0, (dir_ + "/").c_str()).text, path("in.bin").c_str());
  std::string long_path(kFileNameRoom - 3, 'p');
  name_of(18, "in.bin", 0, long_path.c_str(), 43);
}

TEST_F(FileNames, AllBlankNameStaysEmpty) {
  FileName name = name_of(18, "          ");
  EXPECT_EQ(name.length, 0u);
  EXPECT_STREQ(name.text, "");
}

TEST_F(FileNames, DeviceNamesTakeTheirHandleOrTheNullDevice) {
  FileName console = name_of(30, "con.txt");
  EXPECT_STREQ(console.text, "CON");
  EXPECT_FALSE(console.needs_open);
  EXPECT_EQ(console.handle, platform::standard_handle(platform::StdStream::Output));
  EXPECT_TRUE(console.bidirectional);
  FileName error = name_of(30, "err");
  EXPECT_EQ(error.handle, platform::standard_handle(platform::StdStream::Error));
  EXPECT_EQ(error.device_kind, device_kind::kErrorOutput);
  FileName user = name_of(30, "USER");
  EXPECT_EQ(user.device_kind, device_kind::kConsoleOutput) << "no windows: console output";
  FileName null = name_of(30, "NUL");
  EXPECT_TRUE(null.needs_open);
  EXPECT_STREQ(null.system_name, "/dev/null");
  EXPECT_EQ(null.device_kind, device_kind::kNull);
}

TEST_F(FileNames, ScratchFilesAreMadeInFortTmpdirWithThePrefixFor) {
  set_env("FORT_TMPDIR", dir_.c_str());
  LogicalUnitBlock unit;
  unit.unit = 40;
  FileName name;
  const char given[] = "named.dat";
  ASSERT_EQ(build_file_name(&unit, status_code::kScratch, TextValue{given, 9}, TextValue{}, &name),
            0);
  EXPECT_EQ(std::string(name.text).rfind(dir_ + "/FOR", 0), 0u) << name.text;
  EXPECT_FALSE(name.needs_open);
  ASSERT_NE(name.handle, platform::kNoHandle);
  EXPECT_FALSE(file_exists(name.text)) << "no directory entry: it goes with its handle";
  EXPECT_FALSE(file_exists(path("named.dat")));
  ASSERT_EQ(::write(static_cast<int>(name.handle), "abc", 3), 3);
  platform::close_file(name.handle);

  set_env("FORT_TMPDIR", path("missing").c_str());
  EXPECT_EQ(build_file_name(&unit, status_code::kScratch, TextValue{}, TextValue{}, &name), 29);
}

// ---- STATUS on existing and missing files -------------------------------------------

class Connect : public testing::OpenTest {};

TEST_F(Connect, StatusDispositionsOnExistingAndMissingFiles) {
  struct Case {
    const char* status;
    bool exists;
    StatusCode result;
    const char* after_open;  // the file's bytes right after the OPEN; nullptr: no file
  };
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
      EXPECT_EQ(unit->handle, platform::kNoHandle) << "a failed OPEN leaves nothing behind";
      EXPECT_EQ(unit->file_name, nullptr);
      EXPECT_EQ(unit->buffer.start, nullptr);
    }
    EXPECT_EQ(close_statement(1111), 0);
    expect_file("no record written: the file is as it was");
  }
}

TEST_F(Connect, OldFileIsCutAfterTheFirstRecordWritten) {
  make_file("cxy.dat", std::string(1000, 'o'));
  ASSERT_EQ(open_file(1111, path("cxy.dat"), "UNKNOWN"), 0);
  EXPECT_EQ(read_file(path("cxy.dat")).size(), 1000u);
  ASSERT_EQ(write_record(1111, "first"), 0);
  EXPECT_EQ(read_file(path("cxy.dat")), "first\r\n");
  ASSERT_EQ(write_record(1111, "second"), 0);
  EXPECT_EQ(read_file(path("cxy.dat")), "first\r\nsecond\r\n");
  EXPECT_EQ(close_statement(1111), 0);
  EXPECT_EQ(read_file(path("cxy.dat")), "first\r\nsecond\r\n");
}

TEST_F(Connect, ProgramUnitsGetTheirDefaults) {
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
  EXPECT_EQ(unit->record_length, 510);
  EXPECT_EQ(unit->buffer.record_room, 2048u);
  EXPECT_EQ(unit->buffer.capacity, 8192u);
  EXPECT_EQ(unit->block_size, 131072u);
  EXPECT_TRUE(unit->unformatted_form);
  EXPECT_FALSE(unit->read_only);
  EXPECT_FALSE(unit->buffered);
  EXPECT_EQ(unit->record_number, 1u);
  EXPECT_EQ(unit->formatted, nullptr);

  SpecifierList table;
  table.text(specifier::kFile, path("cxy.dat")).integer(specifier::kStatus, status_code::kUnknown);
  ASSERT_EQ(open_statement(1111, table), 0);
  unit = block_of(1111);
  EXPECT_EQ(unit->record_type, record_type::kStreamCrLf);
  EXPECT_EQ(unit->carriage_control, carriage_control::kList);
  EXPECT_EQ(unit->record_length, 132);
  EXPECT_EQ(unit->buffer.record_room, 134u);
  EXPECT_EQ(unit->line_width, 80);
  EXPECT_EQ(unit->buffer.capacity, 8192u);
  EXPECT_EQ(unit->device_kind, device_kind::kDisk);
  EXPECT_TRUE(unit->seekable);
  EXPECT_TRUE(unit->truncate_pending);
  EXPECT_TRUE(unit->formatted_form);
  EXPECT_NE(unit->formatted, nullptr);
  EXPECT_NE(unit->shared, nullptr);
  EXPECT_EQ(unit->modes.blank, blank_code::kNull);
  EXPECT_TRUE(unit->blank_padding);
  EXPECT_EQ(unit->share, unsigned{platform::kShareRead});
  EXPECT_EQ(unit->buffer.record_limit, unit->buffer.start + 134);
}

TEST_F(Connect, InconsistentSpecifiersAreRefused) {
  struct Case {
    const char* what;
    void (*add)(SpecifierList&);
  };
  const Case cases[] = {
      {"NEW with ACCESS=APPEND",
       [](SpecifierList& l) {
         l.text(specifier::kStatus, "NEW").text(specifier::kAccess, "APPEND");
       }},
      {"NEW on a read-only unit",
       [](SpecifierList& l) {
         l.text(specifier::kStatus, "NEW").text(specifier::kAction, "READ");
       }},
      {"READWRITE after READONLY",
       [](SpecifierList& l) {
         l.integer(specifier::kReadOnly, 1).text(specifier::kAction, "READWRITE");
       }},
      {"SCRATCH kept",
       [](SpecifierList& l) {
         l.text(specifier::kStatus, "SCRATCH").text(specifier::kDispose, "KEEP");
       }},
      {"DELETE on a read-only unit",
       [](SpecifierList& l) {
         l.text(specifier::kAction, "READ").text(specifier::kDispose, "DELETE");
       }},
      {"DELIM unformatted",
       [](SpecifierList& l) {
         l.text(specifier::kForm, "UNFORMATTED").text(specifier::kDelim, "QUOTE");
       }},
      {"direct access, variable records",
       [](SpecifierList& l) {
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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SpecifierList list;
    list.text(specifier::kFile, path("x.dat"));
    c.add(list);
    EXPECT_EQ(open_statement(1111, list), 46);
    EXPECT_FALSE(block_of(1111)->connected);
  }
}

// ---- refusals of the system ---------------------------------------------------------------

// Opens of `target` that ask for writing are refused with `refusal`; with
// every_open, reading is refused too.
struct Refusal {
  std::string target;
  int refusal = EACCES;
  bool every_open = false;
};

// The refusal in force for the object's lifetime.
class Refused {
 public:
  explicit Refused(const Refusal* refusal) {
    calls_.open = [refusal](const char* path, int flags, unsigned mode) {
      bool writing = (flags & (O_WRONLY | O_RDWR)) != 0;
      if (refusal->target == path && (writing || refusal->every_open)) {
        errno = refusal->refusal;
        return -1;
      }
      return testing::FakeCalls::real().open(path, flags, mode);
    };
  }

 private:
  testing::FakeCalls calls_;
};

TEST_F(Connect, WriteAccessRefusedFallsBackToReading) {
  // Permission bits do not refuse root, so the refusal comes through the
  // system-call table.
  make_file("in.bin", "data");
  Refusal refusal{path("in.bin")};
  {
    Refused refused(&refusal);
    ASSERT_EQ(open_file(18, path("in.bin"), "OLD"), 0);
  }
  LogicalUnitBlock* unit = block_of(18);
  EXPECT_TRUE(unit->connected);
  EXPECT_TRUE(unit->read_only);
  char byte = 0;
  EXPECT_EQ(::read(static_cast<int>(unit->handle), &byte, 1), 1) << "reading works";
  EXPECT_EQ(byte, 'd');
  EXPECT_EQ(close_statement(18), 0);
}

TEST_F(Connect, WriteAfterTheFallBackIsAWriteToAReadOnlyFile) {
  make_file("cxy.dat", "kept");
  Refusal refusal{path("cxy.dat")};
  {
    Refused refused(&refusal);
    ASSERT_EQ(open_file(1111, path("cxy.dat")), 0);
  }
  ASSERT_TRUE(block_of(1111)->read_only);
  IoStatement statement{};
  static const std::uint8_t kInteger[] = {item_type::kInteger4, item_form::kAddress,
                                          item_end::kLast, 0};
  std::int32_t value = 7;
  EXPECT_EQ(begin_list_write(&statement, 1111, kHandled, kInteger, &value, 0), 47);
  EXPECT_EQ(read_file(path("cxy.dat")), "kept");
}

TEST_F(Connect, NoFallBackWhenTheRightsWereAskedForOrForbidden) {
  make_file("in.bin", "data");
  Refusal refusal{path("in.bin")};
  Refused refused(&refusal);
  SpecifierList asked;
  asked.text(specifier::kFile, path("in.bin")).text(specifier::kAction, "READWRITE");
  EXPECT_EQ(open_statement(18, asked), 9);
  SpecifierList plain;
  plain.text(specifier::kFile, path("in.bin"));
  EXPECT_EQ(open_statement(18, plain, kHandled | (1u << 7)), 9) << "flag bit 7 forbids it";
  SpecifierList reading;
  reading.text(specifier::kFile, path("in.bin")).text(specifier::kAction, "READ");
  EXPECT_EQ(open_statement(18, reading), 0) << "reading was all it asked for";
}

TEST_F(Connect, SystemRefusalsMapToTheirMessagesWithTheFullPath) {
  struct Case {
    const char* name;
    int refusal;  // 0: none injected, the file system answers
    StatusCode status;
    const char* text;
  };
  const Case cases[] = {
      {"missing.bin", 0, 29, "file not found"},
      {"no_such_dir/in.bin", 0, 29, "file not found"},
      {"denied.bin", EACCES, 9, "permission to access file denied"},
      {"rofs.bin", EROFS, 9, "permission to access file denied"},
      {"many.bin", EMFILE, 30, "open failure"},
      {"loop.bin", ELOOP, 43, "file name specification error"},
      {"long.bin", ENAMETOOLONG, 43, "file name specification error"},
      {"device.bin", ENXIO, 42, "no such device"},
      {"broken.bin", EIO, 30, "open failure"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Refusal refusal{path(c.name), c.refusal, true};
    char message[200];
    std::memset(message, '#', sizeof message);
    SpecifierList list;
    list.text(specifier::kFile, c.name)
        .text(specifier::kStatus, "OLD")
        .text(specifier::kDefaultPath, dir_);
    list.message(message, sizeof message);
    StatusCode status;
    {
      Refused refused(&refusal);
      if (c.refusal == 0) refusal.target.clear();
      status = open_statement(18, list);
    }
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(trimmed(message, sizeof message),
              std::string(c.text) + ", unit 18, file " + path(c.name));
    EXPECT_FALSE(block_of(18)->connected);
  }
}

TEST_F(Connect, UnmappedRefusalKeepsTheSystemCode) {
  Refusal refusal{path("broken.bin"), EIO, true};
  Refused refused(&refusal);
  LogicalUnitBlock unit;
  unit.unit = 18;
  OpenSpecifiers specifiers;
  std::string name = path("broken.bin");
  specifiers.file = TextValue{name.c_str(), static_cast<std::int32_t>(name.size())};
  EXPECT_EQ(connect_unit(specifiers, &unit), 30);
  EXPECT_EQ(unit.os_error.native, EIO);
  EXPECT_STREQ(unit.file_name, name.c_str()) << "stored before the open";
  reset_unit(&unit);
}

// ---- device names at OPEN ---------------------------------------------------------------

TEST_F(Connect, ConTxtIsTheConsoleErrLogAndUserDatAreFilesNulIsTheNullDevice) {
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(dir_);
  ASSERT_EQ(open_file(31, "con.txt"), 0);
  LogicalUnitBlock* console = block_of(31);
  EXPECT_EQ(console->device_kind, device_kind::kConsoleOutput);
  EXPECT_EQ(console->handle, platform::standard_handle(platform::StdStream::Output));
  EXPECT_TRUE(console->bidirectional_console);
  EXPECT_FALSE(console->truncate_pending);
  EXPECT_FALSE(file_exists(path("con.txt")));

  ASSERT_EQ(open_file(32, "err.log"), 0);
  ASSERT_EQ(open_file(33, "user.dat"), 0);
  EXPECT_EQ(block_of(32)->device_kind, device_kind::kDisk);
  EXPECT_EQ(block_of(33)->device_kind, device_kind::kDisk);
  EXPECT_TRUE(file_exists(path("err.log")));
  EXPECT_TRUE(file_exists(path("user.dat")));

  ASSERT_EQ(open_file(34, "NUL"), 0);
  LogicalUnitBlock* null = block_of(34);
  EXPECT_EQ(null->device_kind, device_kind::kNull);
  EXPECT_STREQ(null->file_name, "NUL");
  EXPECT_FALSE(null->seekable);
  EXPECT_EQ(write_record(34, "gone"), 0);
  EXPECT_FALSE(file_exists(path("NUL")));
  EXPECT_EQ(close_statement(34, SpecifierList().text(specifier::kDispose, "DELETE")), 0);
  EXPECT_TRUE(file_exists("/dev/null")) << "a device is never deleted";
  std::filesystem::current_path(before);
}

// A full disk at a WRITE is message 38 with the system's own text before it.
// (the report itself still reaches the standard error).
TEST_F(Connect, FullDiskAtAWriteIsReportedWithTheSystemText) {
  share_directory_with_children();
  auto child = [this] {
    if (open_file(1111, path("cxy.dat")) != 0) std::_Exit(1);
    testing::FakeCalls full;
    full.write = [](int fd, const void* bytes, std::size_t count) -> long {
      if (fd <= 2) return testing::FakeCalls::real().write(fd, bytes, count);
      errno = ENOSPC;
      return -1;
    };
    IoStatement statement{};
    static const std::uint8_t kInteger[] = {item_type::kInteger4, item_form::kAddress,
                                            item_end::kLast, 0};
    std::int32_t value = 7;
    begin_list_write(&statement, 1111, testing::kUnhandled, kInteger, &value, 0);
    std::_Exit(2);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(38),
              "forrtl: No space left on device\r?\nforrtl: severe \\(38\\): error during write, "
              "unit 1111, file " +
                  path("cxy.dat"));
}

// ---- one write per record -------------------------------------------------------------------

TEST_F(Connect, UnbufferedOutputIsOneWriteCallPerRecord) {
  ASSERT_EQ(open_file(1111, path("cxy.dat")), 0);
  ASSERT_EQ(write_record(1111, "first record"), 0);  // the cut after it is done now
  {
    testing::FakeCalls calls;
    for (int i = 0; i < 100; ++i)
      ASSERT_EQ(write_record(1111, "           1           2   3.000000"), 0);
    EXPECT_EQ(calls.count(testing::Call::write), 100);
    const int other = calls.count(testing::Call::lseek) + calls.count(testing::Call::fstat) +
                      calls.count(testing::Call::ftruncate);
    EXPECT_EQ(other, 0) << "no seek, stat, truncate or flush per record";
  }
  EXPECT_EQ(read_file(path("cxy.dat")).size(), 14u + 100 * 37);
}

}  // namespace
}  // namespace outfield
