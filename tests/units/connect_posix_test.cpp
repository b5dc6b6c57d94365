// Connecting units to files where POSIX shows it: names longer than other
// systems allow, scratch files that are gone from their directory at once,
// the system's refusals and the read-only fall-back (through the fake system
// calls), device names at OPEN beside /dev/null, and one write per record.
#include "runtime/units/for_nt_open_proc.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "support/fake_calls.h"
#include "units/open_fixture.h"

namespace outfield {
namespace {

using testing::Connect;
using testing::DeviceCase;
using testing::expect_device;
using testing::file_exists;
using testing::FileNames;
using testing::kHandled;
using testing::read_file;
using testing::SpecifierList;
using testing::trimmed;

// ---- device names ------------------------------------------------------------

TEST(DeviceNames, PrintersAndPortsAreFilesHere) {
  // A kDisk row has nullptr for its device name, as the name stays an ordinary file name.
  const DeviceCase cases[] = {
      {"PRN", device_kind::kDisk, nullptr},  // printers and ports are files here
      {"LPT1", device_kind::kDisk, nullptr}, {"COM1", device_kind::kDisk, nullptr},
      {"AUX", device_kind::kDisk, nullptr},  {"LINE", device_kind::kDisk, nullptr},
  };
  for (const DeviceCase& c : cases) expect_device(c);
}

// ---- file names ----------------------------------------------------------------

TEST_F(FileNames, LongNamesAreUsedWholeOrRefused) {
  // Longer than the 256 characters other systems cut to: used whole.
  std::string deep = path(std::string(200, 'd') + "/" + std::string(200, 'f'));
  // The two parts alone make 401 characters with their slash, well past 256, and the text must
  // come back unchanged.
  EXPECT_STREQ(name_of(18, deep.c_str()).text, deep.c_str());
  // The leading slash makes the name absolute, so its own length is what exceeds the room, and 43
  // is expected instead of a shortened name.
  std::string too_long = "/" + std::string(kFileNameRoom + 10, 'x');
  name_of(18, too_long.c_str(), 0, nullptr, 43);
  // A zero byte inside the name would make the system see another name.
  char with_zero[] = "ab\0cd";
  LogicalUnitBlock unit;
  unit.unit = 18;
  FileName name;
  // The length 5 is passed explicitly, since a C string would end at "ab". The name is refused
  // because open would see just those two characters.
  EXPECT_EQ(build_file_name(&unit, 0, TextValue{with_zero, 5}, TextValue{}, &name), 43);
  // Zero bytes at the end are dropped like blanks.
  char zero_padded[] = "zz.dat\0\0 \0";
  // The 10 bytes are the 6 of the name, two zeros, a blank and a zero. Zeros and blanks are mixed
  // at the end, so trimming must take both kinds in one pass.
  EXPECT_EQ(build_file_name(&unit, 0, TextValue{zero_padded, 10}, TextValue{}, &name), 0);
  EXPECT_STREQ(name.text, (cwd() + "/zz.dat").c_str());
}

TEST_F(FileNames, ScratchFilesAreMadeInFortTmpdirWithThePrefixFor) {
  set_env("FORT_TMPDIR", dir_.c_str());
  LogicalUnitBlock unit;
  unit.unit = 40;
  FileName name;
  const char given[] = "named.dat";
  // With the scratch status the given FILE name is ignored, and the file is created here, not by a
  // later open.
  ASSERT_EQ(build_file_name(&unit, status_code::kScratch, TextValue{given, 9}, TextValue{}, &name),
            0);
  // Searching backwards from position 0 can match only at the start, so this is a test of the
  // prefix.
  EXPECT_EQ(std::string(name.text).rfind(dir_ + "/FOR", 0), 0u) << name.text;
  // The handle is already open when the name comes back. The caller owns it from here and must
  // close it, as the test does below.
  EXPECT_FALSE(name.needs_open);
  ASSERT_NE(name.handle, platform::kNoHandle);
  EXPECT_FALSE(file_exists(name.text)) << "no directory entry: it goes with its handle";
  EXPECT_FALSE(file_exists(path("named.dat")));
  // The file has lost its directory entry but still takes data through the handle; POSIX frees its
  // storage once the last handle is closed.
  ASSERT_EQ(::write(static_cast<int>(name.handle), "abc", 3), 3);
  platform::close_file(name.handle);

  set_env("FORT_TMPDIR", path("missing").c_str());
  // A scratch directory that does not exist is reported as file not found; no other directory is
  // tried in its place.
  EXPECT_EQ(build_file_name(&unit, status_code::kScratch, TextValue{}, TextValue{}, &name), 29);

  // DEFAULTFILE= names the directory before FORT_TMPDIR does; blanks around
  // it do not count.
  const std::string padded = "  " + dir_ + "   ";
  // FORT_TMPDIR still names the missing directory, so success here shows that it was not
  // consulted.
  ASSERT_EQ(build_file_name(&unit, status_code::kScratch, TextValue{},
                            TextValue{padded.c_str(), static_cast<std::int32_t>(padded.size())},
                            &name),
            0);
  EXPECT_EQ(std::string(name.text).rfind(dir_ + "/FOR", 0), 0u) << name.text;
  ASSERT_NE(name.handle, platform::kNoHandle);
  platform::close_file(name.handle);
}

// ---- refusals of the system ---------------------------------------------------------------

// Opens of `target` that ask for writing are refused with `refusal`; with
// every_open, reading is refused too.
struct Refusal {
  // Compared byte for byte with the path given to open, so tests put the full path here. An empty
  // target matches no real path and switches the refusal off.
  std::string target;
  int refusal = EACCES;
  bool every_open = false;
};

// The refusal in force for the object's lifetime.
class Refused {
 public:
  explicit Refused(const Refusal* refusal) {
    // The lambda keeps the pointer, not a copy. The Refusal must outlive this object, and a change
    // to it after construction takes effect at the next open.
    calls_.open = [refusal](const char* path, int flags, unsigned mode) {
      // O_RDONLY has no bit of its own to test, so writing is recognised by either of the two
      // write flags.
      bool writing = (flags & (O_WRONLY | O_RDWR)) != 0;
      if (refusal->target == path && (writing || refusal->every_open)) {
        // A failed system call reports -1 with the reason in errno, and the runtime reads both.
        errno = refusal->refusal;
        return -1;
      }
      // Other paths, and reads that are not refused, reach the real open, so the fixture's files
      // behave as usual.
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
    // The first open, for reading and writing, is refused; the second, for reading, passes. The
    // block ends the refusal before the handle is used.
    Refused refused(&refusal);
    ASSERT_EQ(open_file(18, path("in.bin"), "OLD"), 0);
  }
  LogicalUnitBlock* unit = block_of(18);
  EXPECT_TRUE(unit->connected);
  EXPECT_TRUE(unit->read_only);
  char byte = 0;
  // One byte read directly from the handle shows that it is open for reading and stands at the
  // start of the file.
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
  // An item descriptor: a 4-byte integer, passed by address, the last item of the list.
  static const std::uint8_t kInteger[] = {item_type::kInteger4, item_form::kAddress,
                                          item_end::kLast, 0};
  std::int32_t value = 7;
  // OPEN succeeded, so the refusal comes at the first WRITE, as 47. kHandled makes the call return
  // the status; the full disk test below uses kUnhandled, which ends the process.
  EXPECT_EQ(begin_list_write(&statement, 1111, kHandled, kInteger, &value, 0), 47);
  EXPECT_EQ(read_file(path("cxy.dat")), "kept");
}

TEST_F(Connect, NoFallBackWhenTheRightsWereAskedForOrForbidden) {
  make_file("in.bin", "data");
  Refusal refusal{path("in.bin")};
  // Stays in force for the three opens below, which differ only in what the program asked for.
  Refused refused(&refusal);
  SpecifierList asked;
  asked.text(specifier::kFile, path("in.bin")).text(specifier::kAction, "READWRITE");
  // An explicit READWRITE is a demand. Falling back to reading would give the program less than it
  // asked for, so the refusal is returned as 9.
  EXPECT_EQ(open_statement(18, asked), 9);
  SpecifierList plain;
  plain.text(specifier::kFile, path("in.bin"));
  EXPECT_EQ(open_statement(18, plain, kHandled | (1u << 7)), 9) << "flag bit 7 forbids it";
  SpecifierList reading;
  reading.text(specifier::kFile, path("in.bin")).text(specifier::kAction, "READ");
  // No write access is requested, so the fake open lets the call through at the first try.
  EXPECT_EQ(open_statement(18, reading), 0) << "reading was all it asked for";
}

TEST_F(Connect, SystemRefusalsMapToTheirMessagesWithTheFullPath) {
  struct Case {
    const char* name;
    int refusal;  // 0: none injected, the file system answers
    StatusCode status;
    const char* text;
  };
  // Several system codes share one status: EACCES and EROFS give 9, ELOOP and ENAMETOOLONG 43.
  // EMFILE and EIO both end in the general open failure, 30.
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
    // Reading is refused as well; otherwise the read-only fall-back would turn the EACCES row into
    // a successful OPEN.
    Refusal refusal{path(c.name), c.refusal, true};
    char message[512];
    // Bytes of the message variable that OPEN left unwritten would show up as '#' in the
    // comparison.
    std::memset(message, '#', sizeof message);
    SpecifierList list;
    // The name is relative and the directory comes from the default path, so the full path in the
    // message must be the completed name.
    list.text(specifier::kFile, c.name)
        .text(specifier::kStatus, "OLD")
        .text(specifier::kDefaultPath, dir_);
    list.message(message, sizeof message);
    StatusCode status;
    {
      Refused refused(&refusal);
      // Works after the fake is installed because it reads the Refusal through its pointer. The
      // real open then finds no such file.
      if (c.refusal == 0) refusal.target.clear();
      status = open_statement(18, list);
    }
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(trimmed(message, sizeof message),
              std::string(c.text) + ", unit 18, file " + path(c.name));
    // A refused OPEN leaves unit 18 free, which lets the next row use it again.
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
  // Calling connect_unit directly leaves the block as the failure left it. Through the OPEN
  // statement the block is cleared and the stored name is gone.
  EXPECT_EQ(connect_unit(specifiers, &unit), 30);
  EXPECT_EQ(unit.os_error.native, EIO);
  EXPECT_STREQ(unit.file_name, name.c_str()) << "stored before the open";
  reset_unit(&unit);
}

// ---- device names at OPEN ---------------------------------------------------------------

TEST_F(Connect, ConTxtIsTheConsoleErrLogAndUserDatAreFilesNulIsTheNullDevice) {
  const std::filesystem::path before = std::filesystem::current_path();
  // The names must be given bare: with a directory in front, "con" would be an ordinary file. The
  // working directory belongs to the whole process, so it is put back at the end.
  std::filesystem::current_path(dir_);
  ASSERT_EQ(open_file(31, "con.txt"), 0);
  LogicalUnitBlock* console = block_of(31);
  EXPECT_EQ(console->device_kind, device_kind::kConsoleOutput);
  // The console uses the process's standard output handle; no file is opened for it, so there is
  // also nothing to cut after the first record.
  EXPECT_EQ(console->handle, platform::standard_handle(platform::StdStream::Output));
  EXPECT_TRUE(console->bidirectional_console);
  EXPECT_FALSE(console->channel.truncate_pending);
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
  // The unit keeps the name NUL although the system opens it as /dev/null.
  EXPECT_STREQ(null->file_name, "NUL");
  EXPECT_FALSE(null->channel.seekable);
  EXPECT_EQ(write_record(34, "gone"), 0);
  EXPECT_FALSE(file_exists(path("NUL")));
  EXPECT_EQ(close_statement(34, SpecifierList().text(specifier::kDispose, "DELETE")), 0);
  EXPECT_TRUE(file_exists("/dev/null")) << "a device is never deleted";
  std::filesystem::current_path(before);
}

// A full disk at a WRITE is message 38 with the system's own text before it.
// (the report itself still reaches the standard error).
TEST_F(Connect, FullDiskAtAWriteIsReportedWithTheSystemText) {
  auto child = [this] {
    // The child's exit code tells the outcomes apart: 1 if OPEN failed, 2 if the WRITE came back,
    // 38 if the runtime ended the process as it should.
    if (open_file(1111, path("cxy.dat")) != 0) testing::end_child(1);
    testing::FakeCalls full;
    full.write = [](int fd, const void* bytes, std::size_t count) -> long {
      // Standard output and standard error still get through, or the report matched below would be
      // lost too.
      if (fd <= 2) return testing::FakeCalls::real().write(fd, bytes, count);
      errno = ENOSPC;
      return -1;
    };
    IoStatement statement{};
    static const std::uint8_t kInteger[] = {item_type::kInteger4, item_form::kAddress,
                                            item_end::kLast, 0};
    std::int32_t value = 7;
    // With kUnhandled the failing statement does not return; the process ends with the status
    // number as its exit code.
    begin_list_write(&statement, 1111, testing::kUnhandled, kInteger, &value, 0);
    testing::end_child(2);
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
    // Counting starts here, so the calls made by OPEN and by the first record are left out.
    testing::FakeCalls calls;
    for (int i = 0; i < 100; ++i)
      ASSERT_EQ(write_record(1111, "           1           2   3.000000"), 0);
    EXPECT_EQ(calls.count(testing::Call::write), 100);
    const int other = calls.count(testing::Call::lseek) + calls.count(testing::Call::fstat) +
                      calls.count(testing::Call::ftruncate);
    EXPECT_EQ(other, 0) << "no seek, stat, truncate or flush per record";
  }
  // "first record" and CR LF are 14 bytes; a line of 35 characters (12 + 12 + 11) with CR LF is
  // 37.
  EXPECT_EQ(read_file(path("cxy.dat")).size(), 14u + 100 * 37);
}

}  // namespace
}  // namespace outfield
