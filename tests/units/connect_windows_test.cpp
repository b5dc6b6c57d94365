// Connecting units to files where Windows decides: the sharing fall-back for
// a file another process holds open for writing, scratch files named by
// GetTempFileNameA, and the device names NUL, CON and the printer and port
// names.
#include "runtime/units/for_nt_open_proc.h"

#include <windows.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "runtime/io_api.h"
#include "runtime/platform/platform.h"
#include "support/child_run.h"
#include "support/regex.h"
#include "support/run_program.h"
#include "support/system.h"
#include "units/open_fixture.h"

namespace outfield {
namespace {

using testing::Connect;
using testing::DeviceCase;
using testing::expect_device;
using testing::file_exists;
using testing::joined;
using testing::kHandled;
using testing::read_file;
using testing::SpecifierList;

// ---- device names ------------------------------------------------------------

TEST(DeviceNames, PrintersAndPortsAreTheSystemsDevices) {
  // The third member is the device name expected, null in the rows that expect a disk file. PRN
  // keeps its device with an extension while LPT1 and LINE lose theirs. COM1 and COM2 differ in
  // kind, so a lookup by the prefix COM alone would fail one of the rows.
  const DeviceCase cases[] = {
      {"PRN", device_kind::kPrinterFile, "PRN"},
      {"prn.txt", device_kind::kPrinterFile, "PRN"},  // the extension does not make it a file
      {"LPT1", device_kind::kPrinterFile, "LPT1"},
      {"lpt1.txt", device_kind::kDisk, nullptr},  // L with an extension is a file
      {"COM1", device_kind::kSerial, "COM1"},
      {"COM2", device_kind::kPrinterFile, "COM2"},
      {"aux", device_kind::kSerial, "AUX"},
      {"LINE", device_kind::kSerial, "LINE"},
      {"line.dat", device_kind::kDisk, nullptr},
  };
  for (const DeviceCase& c : cases) expect_device(c);
}

// ---- a file another process holds open for writing -----------------------------

// The file opened as another program would hold it: for writing, others may
// read. Closed when the object goes.
class HeldForWriting {
 public:
  // The file must exist already: OPEN_EXISTING creates nothing, and a failed open shows only
  // through held(). FILE_SHARE_READ without FILE_SHARE_WRITE is what makes Windows refuse a later
  // open that asks for write access.
  explicit HeldForWriting(const std::string& name)
      : handle_(::CreateFileA(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr)) {}
  ~HeldForWriting() {
    // A failed CreateFileA gives INVALID_HANDLE_VALUE, not null, and then there is nothing to
    // close.
    if (held()) ::CloseHandle(handle_);
  }
  // A copy would close the same handle a second time.
  HeldForWriting(const HeldForWriting&) = delete;
  HeldForWriting& operator=(const HeldForWriting&) = delete;
  bool held() const { return handle_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE handle_;
};

TEST_F(Connect, AFileHeldForWritingElsewhereIsOpenedReadOnlyThroughTheSharingFallBack) {
  make_file("in.bin", "data");
  HeldForWriting holder(path("in.bin"));
  // If nobody held the file, the open below would get both rights and the test would show nothing
  // about the fall-back.
  ASSERT_TRUE(holder.held());
  // What the fall-back answers: an open for reading and writing is refused.
  const HANDLE both = ::CreateFileA(path("in.bin").c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_EQ(both, INVALID_HANDLE_VALUE);
  // Checked straight after the refused open, because a later system call may overwrite the error
  // code. Another error, such as a missing file, would not be the case under test.
  ASSERT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));

  SpecifierList input;
  input.text(specifier::kFile, path("in.bin"))
      .text(specifier::kStatus, "OLD")
      .text(specifier::kForm, "UNFORMATTED");
  // Neither ACTION= nor SHARE= is given, which is the condition for the fall-back;
  // NoSharingFallBackWhenTheRightsWereAskedFor has the opposite case.
  ASSERT_EQ(open_statement(18, input), 0);
  LogicalUnitBlock* unit = block_of(18);
  EXPECT_TRUE(unit->connected);
  EXPECT_TRUE(unit->read_only);
  char bytes[8] = {};
  std::size_t got = 0;
  EXPECT_TRUE(platform::read_file(unit->handle, bytes, sizeof bytes, &got)) << "reading works";
  // The buffer is longer than the file, so the count decides how much is compared: 4 bytes,
  // without the zeros after them.
  EXPECT_EQ(std::string(bytes, got), "data");
  EXPECT_EQ(close_statement(18), 0);
}

TEST_F(Connect, AWriteAfterTheSharingFallBackIsAWriteToAReadOnlyFile) {
  make_file("cxy.dat", "kept");
  HeldForWriting holder(path("cxy.dat"));
  ASSERT_TRUE(holder.held());
  // The OPEN itself succeeds without write access; the lost right shows only at the WRITE.
  ASSERT_EQ(open_file(1111, path("cxy.dat")), 0);
  ASSERT_TRUE(block_of(1111)->read_only);
  IoStatement statement{};
  // Describes one four-byte integer passed by address, the last item of its statement, so the
  // begin call is the whole WRITE.
  static const std::uint8_t kInteger[] = {item_type::kInteger4, item_form::kAddress,
                                          item_end::kLast, 0};
  std::int32_t value = 7;
  EXPECT_EQ(begin_list_write(&statement, 1111, kHandled, kInteger, &value, 0), 47);
  EXPECT_EQ(close_statement(1111), 0);
  EXPECT_EQ(read_file(path("cxy.dat")), "kept");
}

TEST_F(Connect, NoSharingFallBackWhenTheRightsWereAskedFor) {
  make_file("in.bin", "data");
  HeldForWriting holder(path("in.bin"));
  ASSERT_TRUE(holder.held());
  SpecifierList asked;
  // ACTION= and SHARE= are tried in separate lists, to show that either one alone turns the
  // fall-back off. The refused first OPEN leaves unit 18 unconnected, so the second can use it
  // again.
  asked.text(specifier::kFile, path("in.bin")).text(specifier::kAction, "READWRITE");
  EXPECT_EQ(open_statement(18, asked), 30) << "a sharing violation is an open failure";
  EXPECT_FALSE(block_of(18)->connected);
  SpecifierList shared;
  shared.text(specifier::kFile, path("in.bin")).text(specifier::kShare, "DENYWR");
  EXPECT_EQ(open_statement(18, shared), 30) << "SHARE= given: no fall-back";
}

// ---- scratch files ----------------------------------------------------------------

// Whether name is dir, a backslash unless dir ends in one, and FORxxxx.tmp
// with up to four hexadecimal digits (in either case: Wine writes them in
// lower case), as GetTempFileNameA makes it.
::testing::AssertionResult temp_file_name_in(const std::string& name, std::string dir) {
  // GetTempPathA ends its path with a backslash and dir_ may not, so one is added only where it is
  // lacking. An empty dir stays empty.
  if (!dir.empty() && dir.back() != '\\') dir += '\\';
  static const std::regex kLeaf("FOR[0-9A-Fa-f]{1,4}\\.tmp");
  // rfind from position 0 is a test for a prefix. Only when it holds is the rest cut off, so
  // substr never starts past the end. For the directory C:\t, the name C:\t\FOR1A2B.tmp leaves
  // FOR1A2B.tmp for the pattern, which must match all of it.
  if (name.rfind(dir, 0) != 0 || !std::regex_match(name.substr(dir.size()), kLeaf)) {
    return ::testing::AssertionFailure() << name << " is not " << dir << "FORxxxx.tmp";
  }
  return ::testing::AssertionSuccess();
}

TEST_F(Connect, ScratchFilesAreNamedByTheSystemWithThePrefixForAndGoneAfterClose) {
  set_env("FORT_TMPDIR", dir_.c_str());
  SpecifierList scratch;
  scratch.text(specifier::kFile, "named.dat").text(specifier::kStatus, "SCRATCH");
  ASSERT_EQ(open_statement(41, scratch), 0);
  // Copied into a string, because the name is needed again after CLOSE to see that the file is
  // gone.
  const std::string name = block_of(41)->file_name;
  EXPECT_TRUE(temp_file_name_in(name, dir_));
  EXPECT_TRUE(block_of(41)->scratch);
  EXPECT_TRUE(file_exists(name)) << "the file exists while the unit is connected";
  EXPECT_FALSE(file_exists(path("named.dat"))) << "FILE= is not the scratch file's name";
  ASSERT_EQ(write_record(41, "scratch record"), 0);
  EXPECT_EQ(close_statement(41), 0);
  EXPECT_FALSE(file_exists(name)) << "gone after CLOSE";
}

TEST_F(Connect, ScratchFilesGoToTheSystemsTemporaryDirectoryByDefault) {
  // With a directory in FORT_TMPDIR the scratch file would go there, as in the test above, and not
  // to the system's.
  testing::set_env_var("FORT_TMPDIR", nullptr);
  char system_temp[MAX_PATH + 1];
  // GetTempPathA returns 0 when it fails, and the buffer would then hold no usable path.
  ASSERT_GT(::GetTempPathA(sizeof system_temp, system_temp), 0u);
  SpecifierList scratch;
  scratch.text(specifier::kStatus, "SCRATCH");
  ASSERT_EQ(open_statement(42, scratch), 0);
  const std::string name = block_of(42)->file_name;
  EXPECT_TRUE(temp_file_name_in(name, system_temp));
  EXPECT_EQ(close_statement(42), 0);
  EXPECT_FALSE(file_exists(name));
}

// ---- device names at OPEN -----------------------------------------------------------

// Whether the directory holds an entry of that name, in any case.
bool has_entry(const std::string& dir, std::string name) {
  const auto upper = [](std::string text) {
    // toupper is undefined for negative values, which a plain char above 127 can be, hence the
    // cast to unsigned char.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
  };
  name = upper(name);
  // The entries are listed instead of asking for the name, since Windows can answer a question
  // about NUL or CON with the device even when no such file exists.
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (upper(entry.path().filename().string()) == name) return true;
  }
  return false;
}

TEST_F(Connect, NulIsTheNullDeviceAndNoFileIsMade) {
  const std::filesystem::path before = std::filesystem::current_path();
  // The names are relative, so a file made by mistake would land in dir_, where the checks at the
  // end look. The current directory belongs to the whole process and is put back afterwards.
  std::filesystem::current_path(dir_);
  for (const char* name : {"NUL", "nul.out"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(open_file(34, name), 0);
    LogicalUnitBlock* null = block_of(34);
    EXPECT_EQ(null->device_kind, device_kind::kNull);
    // The block carries the device's own name, also for nul.out.
    EXPECT_STREQ(null->file_name, "NUL");
    EXPECT_FALSE(null->channel.seekable);
    EXPECT_EQ(write_record(34, "gone"), 0);
    // DISPOSE='DELETE' must succeed although a device leaves no file to delete. The close also
    // frees unit 34 for the second name.
    EXPECT_EQ(close_statement(34, SpecifierList().text(specifier::kDispose, "DELETE")), 0);
  }
  std::filesystem::current_path(before);
  EXPECT_FALSE(has_entry(dir_, "NUL"));
  EXPECT_FALSE(has_entry(dir_, "nul.out"));
  EXPECT_TRUE(std::filesystem::is_empty(dir_)) << "nothing landed in the directory";
}

TEST_F(Connect, ConAndConTxtWriteToTheStandardOutput) {
  // The stream files have a directory of their own, so that they do not mix with what the units
  // might leave in dir_.
  testing::TempDir streams;
  testing::write_file(streams.file("in"), "");
  // Redirected streams and a changed current directory affect a whole process, so this runs in a
  // child. It reports through its exit status: 1 for an OPEN, 2 for the device kind, 3 and 4 for
  // the two WRITEs.
  const testing::ChildResult child = testing::run_in_child([&] {
    testing::redirect_standard_streams(streams.file("in"), streams.file("out"),
                                       streams.file("err"));
    std::filesystem::current_path(dir_);
    if (open_file(31, "CON") != 0 || open_file(32, "con.txt") != 0) testing::end_child(1);
    if (block_of(31)->device_kind != device_kind::kConsoleOutput) testing::end_child(2);
    if (write_record(31, "to the console") != 0) testing::end_child(3);
    if (write_record(32, "through con.txt") != 0) testing::end_child(4);
    close_statement(31);
    close_statement(32);
    testing::end_child(0);
  });
  EXPECT_EQ(child.status, 0) << read_file(streams.file("err"));
  // Both units write to one stream, so their records stand in the order of the WRITEs, each ended
  // by CR LF.
  EXPECT_EQ(read_file(streams.file("out")), "to the console\r\nthrough con.txt\r\n");
  EXPECT_FALSE(has_entry(dir_, "con.txt"));
  EXPECT_FALSE(has_entry(dir_, "CON"));
}

}  // namespace
}  // namespace outfield
