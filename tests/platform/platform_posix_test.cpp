// The platform layer against the real system, and with faults injected
// through its table of system calls.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cfenv>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#include "runtime/platform/platform.h"
#include "support/fake_calls.h"
#include "support/read_file.h"

namespace outfield::platform {
namespace {

namespace fs = std::filesystem;
using testing::Call;

// The string is built from the length error_text returns, so a code without a text comes back as
// an empty string.
std::string text_of(std::int32_t native) {
  char text[256];
  std::size_t length = error_text(native, text, sizeof text);
  return std::string(text, length);
}

// GoogleTest builds a new fixture object for each test, so neither the scratch directory nor the
// injected faults are shared between tests. The table of calls is a member, so it is in place
// before SetUp runs and outlives the test body.
class PlatformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The last error belongs to the platform layer, not to the fixture, so one left by an earlier
    // test would still be there.
    clear_last_error();
    // mkdtemp writes the unique name over the six X characters, so this must be a writable array,
    // and dir_ can be taken from it only after the call.
    char pattern[] = "/tmp/outfield-platform-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  // Shares reading only: while a handle from here is open for writing, a second one from here to
  // the same file is refused. Tests that need another share mode call open_file directly.
  Handle open_in_dir(const std::string& name, unsigned rights, Disposition disposition) {
    return open_file(path(name).c_str(), rights, kShareRead, disposition);
  }

  // Call this straight after the operation under test, since a later platform call may replace the
  // last error.
  void expect_error(ErrorMeaning meaning, std::int32_t native) {
    EXPECT_EQ(last_error().meaning, meaning);
    EXPECT_EQ(last_error().native, native);
  }

  fs::path dir_;
  testing::FakeCalls calls_;
};

// ---- opening ---------------------------------------------------------------

TEST_F(PlatformTest, FailedOpensKeepTheirMeaning) {
  std::ofstream(path("present")) << "x";
  fs::create_directory(path("folder"));
  struct Case {
    const char* name;
    Disposition disposition;
    ErrorMeaning meaning;
    int native;
  };
  // 300 bytes is more than the 255 that common Linux file systems allow in one component, while
  // the whole path stays far below the path limit. The string must outlive the table, which holds
  // only its c_str pointer.
  const std::string long_component(300, 'n');
  // ENOENT alone does not settle the meaning: with the parent directory present it is
  // FileNotFound, with the parent missing it is PathNotFound. The folder is refused because the
  // loop asks for writing; POSIX lets a directory be opened for reading.
  const Case cases[] = {
      {"absent", Disposition::OpenExisting, ErrorMeaning::FileNotFound, ENOENT},
      {"no-such-dir/absent", Disposition::OpenExisting, ErrorMeaning::PathNotFound, ENOENT},
      {"no-such-dir/absent", Disposition::OpenAlways, ErrorMeaning::PathNotFound, ENOENT},
      {"present/below", Disposition::OpenAlways, ErrorMeaning::PathNotFound, ENOTDIR},
      {"present", Disposition::CreateNew, ErrorMeaning::AlreadyExists, EEXIST},
      {"folder", Disposition::OpenExisting, ErrorMeaning::AccessDenied, EISDIR},
      {long_component.c_str(), Disposition::OpenAlways, ErrorMeaning::FilenameTooLong,
       ENAMETOOLONG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, a row whose open failed without setting an error could pass on the error of
    // the row before.
    clear_last_error();
    EXPECT_EQ(open_in_dir(c.name, kReadWrite, c.disposition), kNoHandle);
    expect_error(c.meaning, c.native);
  }
  EXPECT_EQ(open_file("", kRead, kShareRead, Disposition::OpenExisting), kNoHandle);
  EXPECT_EQ(last_error().meaning, ErrorMeaning::PathNotFound);
}

TEST_F(PlatformTest, InjectedOpenFailuresReachTheCallerWithMeaningAndText) {
  struct Case {
    int native;
    ErrorMeaning meaning;
    const char* text;
  };
  // EACCES and EPERM share one meaning but have different texts, so the text has to be looked up
  // from the native code. The wordings are those of the C library on Linux.
  const Case cases[] = {
      {EACCES, ErrorMeaning::AccessDenied, "Permission denied"},
      {EPERM, ErrorMeaning::AccessDenied, "Operation not permitted"},
      {EROFS, ErrorMeaning::WriteProtect, "Read-only file system"},
      {EMFILE, ErrorMeaning::TooManyOpenFiles, "Too many open files"},
      {ETXTBSY, ErrorMeaning::SharingViolation, "Text file busy"},
      {ENXIO, ErrorMeaning::BadUnit, "No such device or address"},
      {EINVAL, ErrorMeaning::InvalidName, "Invalid argument"},
      {EIO, ErrorMeaning::Other, "Input/output error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The directory is writable and OpenAlways creates what is missing, so the real call would
    // succeed here; a refusal can only come from the injected code.
    calls_.fail(Call::open, c.native);
    EXPECT_EQ(open_in_dir("any", kReadWrite, Disposition::OpenAlways), kNoHandle);
    expect_error(c.meaning, c.native);
    EXPECT_EQ(text_of(last_error().native), c.text);
  }
}

TEST_F(PlatformTest, DispositionsCreateKeepAndCut) {
  std::ofstream(path("old")) << "old contents";
  // OpenAlways must leave an existing file's bytes alone, even though it is opened for writing.
  Handle kept = open_in_dir("old", kReadWrite, Disposition::OpenAlways);
  ASSERT_NE(kept, kNoHandle);
  EXPECT_TRUE(close_file(kept));
  EXPECT_EQ(testing::read_file(path("old")), "old contents");

  // CreateAlways on the same name does cut the file to nothing at the open, before any write.
  Handle cut = open_in_dir("old", kWrite, Disposition::CreateAlways);
  ASSERT_NE(cut, kNoHandle);
  EXPECT_TRUE(close_file(cut));
  EXPECT_EQ(testing::read_file(path("old")), "");

  Handle fresh = open_in_dir("fresh", kWrite, Disposition::CreateNew);
  ASSERT_NE(fresh, kNoHandle);
  EXPECT_TRUE(close_file(fresh));
  EXPECT_TRUE(fs::exists(path("fresh")));
  // The file was created through a write-only handle, yet its owner may read it: the permissions
  // of a new file do not follow from the rights asked for.
  EXPECT_EQ(fs::status(path("fresh")).permissions() & fs::perms::owner_read, fs::perms::owner_read);

  // A read-only handle refuses to write; the descriptor does not leak to children.
  Handle reading = open_in_dir("fresh", kRead, Disposition::OpenExisting);
  ASSERT_NE(reading, kNoHandle);
  // The handle is the descriptor number itself, which is why it can be cast and passed to fcntl.
  EXPECT_NE(fcntl(static_cast<int>(reading), F_GETFD) & FD_CLOEXEC, 0);
  std::size_t written = 0;
  // POSIX answers a write to a read-only descriptor with EBADF, the same code as for a closed one,
  // so the meaning is InvalidHandle and not AccessDenied.
  EXPECT_FALSE(write_file(reading, "x", 1, &written));
  EXPECT_EQ(last_error().meaning, ErrorMeaning::InvalidHandle);
  EXPECT_TRUE(close_file(reading));
}

// Share modes hold among this process's own opens of a regular file, as
// Windows holds every open to them, whatever name the file is opened by. An
// open they refuse is a sharing violation and leaves the file as it was; the
// refusal goes with the open that made it.
TEST_F(PlatformTest, ShareModesHoldAmongTheProcesssOwnOpens) {
  // The first_ fields describe the open that is held; rights and share describe the one tried
  // beside it.
  struct Case {
    const char* what;
    unsigned first_rights, first_share, rights, share;
    bool admitted;
  };
  // The check runs both ways: the newcomer's rights must be covered by the holder's share, and the
  // holder's rights by the newcomer's share. In the third row the holder admits readers, but the
  // newcomer does not share writing with a holder that writes, so it is refused. An open with no
  // rights passes either way.
  const Case cases[] = {
      {"a second writer", kReadWrite, kShareRead, kReadWrite, kShareRead, false},
      {"a reader sharing writing", kReadWrite, kShareRead, kRead, kShareRead | kShareWrite, true},
      {"a reader not sharing writing", kReadWrite, kShareRead, kRead, kShareRead, false},
      {"a probe", kReadWrite, kShareRead, kRightsNone, kShareRead, true},
      {"two readers", kRead, kShareRead, kRead, kShareRead, true},
      {"a writer beside a reader", kRead, kShareRead, kWrite, kShareRead, false},
      {"a reader beside one sharing nothing", kRead, kShareNone, kRead, kShareRead, false},
      {"two writers sharing writing", kWrite, kShareWrite, kWrite, kShareWrite, true},
      {"two sharing all", kReadWrite, kShareRead | kShareWrite, kReadWrite,
       kShareRead | kShareWrite, true},
  };
  std::ofstream(path("held")) << "old contents";
  // A hard link gives the same inode a second name, so a check that compared path strings would
  // miss the conflict.
  fs::create_hard_link(path("held"), path("alias"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Handle first =
        open_file(path("held").c_str(), c.first_rights, c.first_share, Disposition::OpenExisting);
    ASSERT_NE(first, kNoHandle);
    Handle second = open_file(path("alias").c_str(), c.rights, c.share, Disposition::OpenExisting);
    EXPECT_EQ(second != kNoHandle, c.admitted);
    if (second != kNoHandle) {
      EXPECT_TRUE(close_file(second));
    } else {
      expect_error(ErrorMeaning::SharingViolation, EBUSY);
    }
    // Both handles are closed before the next row, otherwise their rights would count against its
    // first open.
    EXPECT_TRUE(close_file(first));
  }

  Handle writer = open_in_dir("held", kReadWrite, Disposition::OpenExisting);
  ASSERT_NE(writer, kNoHandle);
  // The refusal has to come before the cut. Were the file truncated as part of the system's open
  // and the share modes checked afterwards, the old contents would be lost although the caller got
  // no handle.
  EXPECT_EQ(open_in_dir("held", kWrite, Disposition::CreateAlways), kNoHandle);
  EXPECT_EQ(testing::read_file(path("held")), "old contents");
  EXPECT_TRUE(close_file(writer));
  // The same open goes through once the writer is closed, so a holder's claim ends with its
  // handle.
  Handle emptied = open_in_dir("held", kWrite, Disposition::CreateAlways);
  ASSERT_NE(emptied, kNoHandle);
  EXPECT_EQ(testing::read_file(path("held")), "");
  EXPECT_TRUE(close_file(emptied));
}

// ---- reading and writing ------------------------------------------------------

TEST_F(PlatformTest, ShortWritesAreReportedAndContinuedByWriteAll) {
  Handle file = open_in_dir("short", kReadWrite, Disposition::CreateNew);
  ASSERT_NE(file, kNoHandle);
  // Each write now takes at most 3 bytes. write_file makes one attempt and reports success with a
  // count of 3, so its caller must look at the count; write_all goes on with 3, 3, 3 and 1 bytes,
  // which makes four calls.
  calls_.limit_writes(3);
  std::size_t written = 0;
  EXPECT_TRUE(write_file(file, "0123456789", 10, &written));
  EXPECT_EQ(written, 3u);
  // Drops the call made by write_file, so that the count below is that of write_all alone.
  calls_.reset_count(Call::write);
  EXPECT_TRUE(write_all(file, "abcdefghij", 10, &written));
  EXPECT_EQ(written, 10u);
  EXPECT_EQ(calls_.count(Call::write), 4);
  EXPECT_TRUE(close_file(file));
  EXPECT_EQ(testing::read_file(path("short")), "012abcdefghij");
}

// One write loop serves the records and the reports: it cuts the count into
// pieces, and a system that takes nothing yet reports no error is a failure,
// not a success that silently drops the rest.
TEST_F(PlatformTest, WriteAllCutsPiecesAndTreatsAWriteThatTakesNothingAsFailure) {
  Handle file = open_in_dir("pieces", kReadWrite, Disposition::CreateNew);
  ASSERT_NE(file, kNoHandle);
  std::size_t written = 0;
  // The last argument is the largest piece: 10 bytes in pieces of 4 go out as 4, 4 and 2.
  EXPECT_TRUE(write_all(file, "0123456789", 10, &written, 4));
  EXPECT_EQ(written, 10u);
  EXPECT_EQ(calls_.write_sizes(), (std::vector<std::size_t>{4, 4, 2}));

  int writes = 0;
  // The first call really writes up to 3 bytes; later ones return 0, which is neither progress nor
  // an error. A loop that simply tried again would never end.
  calls_.write = [&writes](int fd, const void* bytes, std::size_t count) -> long {
    return ++writes == 1 ? ::write(fd, bytes, count < 3 ? count : 3) : 0;
  };
  // A stale error is planted on purpose. A write that returns 0 sets no errno, so write_all has to
  // record Other with code 0 itself, or the caller would read the old DiskFull.
  set_last_error(SystemError{ErrorMeaning::DiskFull, 28});
  EXPECT_FALSE(write_all(file, "abcdef", 6, &written));
  EXPECT_EQ(written, 3u);
  expect_error(ErrorMeaning::Other, 0);
  // The hook refers to a local variable, and the fixture's table outlives the test body, so the
  // hook is removed here.
  calls_.write = nullptr;
  EXPECT_TRUE(close_file(file));
  EXPECT_EQ(testing::read_file(path("pieces")), "0123456789abc");
}

TEST_F(PlatformTest, InterruptedCallsAreStartedAgain) {
  Handle file = open_in_dir("eintr", kReadWrite, Disposition::CreateNew);
  ASSERT_NE(file, kNoHandle);
  // Two interruptions and then the real write make three calls, all within one write_file; the
  // caller sees only the full count of 6.
  calls_.fail(Call::write, EINTR, 2);
  std::size_t written = 0;
  EXPECT_TRUE(write_file(file, "record", 6, &written));
  EXPECT_EQ(written, 6u);
  EXPECT_EQ(calls_.count(Call::write), 3);

  // The write left the position at 6, where a read would find only the end of the file.
  ASSERT_EQ(seek(file, 0, SeekFrom::Begin), 0);
  calls_.fail(Call::read, EINTR, 3);
  char back[16] = {};
  std::size_t got = 0;
  EXPECT_TRUE(read_file(file, back, sizeof back, &got));
  EXPECT_EQ(std::string(back, got), "record");
  // At the end of the file a read succeeds with a count of 0, so callers must tell the end by the
  // count and not by the result.
  EXPECT_TRUE(read_file(file, back, sizeof back, &got));
  EXPECT_EQ(got, 0u);  // end of file
  EXPECT_TRUE(close_file(file));
}

TEST_F(PlatformTest, DiskFullReachesTheCallerWithMeaningAndText) {
  Handle file = open_in_dir("full", kWrite, Disposition::CreateNew);
  ASSERT_NE(file, kNoHandle);
  calls_.fail(Call::write, ENOSPC);
  // The odd starting value shows that a failed write sets the count to 0 and does not leave it
  // untouched.
  std::size_t written = 99;
  EXPECT_FALSE(write_file(file, "data", 4, &written));
  EXPECT_EQ(written, 0u);
  expect_error(ErrorMeaning::DiskFull, ENOSPC);
  EXPECT_EQ(text_of(last_error().native), "No space left on device");

  calls_.fail(Call::write, 0);
  // The disk fills after the first piece: write_all says how much got out.
  testing::FakeCalls filling;
  filling.limit_writes(2);
  // One write is let through, and every one after it fails. The first takes 2 of the 6 bytes, so
  // the call fails with a count of 2. EDQUOT, a used-up quota, has the same meaning as ENOSPC.
  filling.fail(Call::write, EDQUOT, testing::FakeCalls::kEveryCall, 1);
  EXPECT_FALSE(write_all(file, "abcdef", 6, &written));
  EXPECT_EQ(written, 2u);
  EXPECT_EQ(last_error().meaning, ErrorMeaning::DiskFull);
  EXPECT_TRUE(close_file(file));
}

// In a process of its own: with a file-size limit of 8 bytes, a write of 16
// gets 8 bytes out and then an error, instead of the end of the process.
bool write_past_size_limit(const char* name) {
  // Must come before the write: the default action of SIGXFSZ, raised by a write beyond the limit,
  // ends the process.
  ignore_write_signals();
  // With 8 as both soft and hard limit, the first write is cut to 8 bytes and the next one,
  // starting at the limit, fails with EFBIG.
  struct rlimit limit = {8, 8};
  setrlimit(RLIMIT_FSIZE, &limit);
  Handle file = open_file(name, kWrite, kShareRead, Disposition::CreateNew);
  std::size_t done = 0;
  bool ok = write_all(file, "0123456789abcdef", 16, &done);
  return !ok && done == 8 && last_error().native == EFBIG &&
         last_error().meaning == ErrorMeaning::Other;
}

TEST_F(PlatformTest, ClosedPipeAndFileSizeLimitAreErrorsNotSignals) {
  ignore_write_signals();
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  // With no reader left, a write to the pipe raises SIGPIPE, or fails with EPIPE when that signal
  // is ignored.
  close(ends[0]);
  std::size_t written = 0;
  EXPECT_FALSE(write_file(ends[1], "x", 1, &written));
  expect_error(ErrorMeaning::BrokenPipe, EPIPE);
  close(ends[1]);

  const std::string limited = path("limited");
  // The statement runs in a child process, so the lowered limit does not stay with the test
  // program. _Exit ends the child without destructors or exit handlers, and its status carries the
  // result: 0 for true.
  EXPECT_EXIT(std::_Exit(write_past_size_limit(limited.c_str()) ? 0 : 1),
              ::testing::ExitedWithCode(0), "");
}

TEST_F(PlatformTest, BrokenPipeOnInputReadsAsEndOfFile) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  // With no writer left and nothing in the pipe, the read succeeds with a count of 0, which
  // replaces the 7 set below.
  close(ends[1]);
  char byte = 0;
  std::size_t got = 7;
  EXPECT_TRUE(read_file(ends[0], &byte, 1, &got));
  EXPECT_EQ(got, 0u);
  close(ends[0]);
}

// ---- positions and kinds ------------------------------------------------------

TEST_F(PlatformTest, SeekIsSixtyFourBitAndTruncateCutsAtThePosition) {
  Handle file = open_in_dir("cut", kReadWrite, Disposition::CreateNew);
  ASSERT_NE(file, kNoHandle);
  std::size_t written = 0;
  ASSERT_TRUE(write_all(file, "0123456789", 10, &written));
  // 5 << 30 is 5368709120, beyond what 32 bits can hold. Seeking past the end does not lengthen
  // the file, so the later seek from the end is not affected.
  const std::int64_t far = std::int64_t{5} << 30;
  EXPECT_EQ(seek(file, far, SeekFrom::Begin), far);
  EXPECT_EQ(seek(file, 4, SeekFrom::Begin), 4);
  // The cut is made at the current position, 4, so the seek just before it decides what is kept.
  EXPECT_TRUE(truncate_here(file));
  EXPECT_EQ(seek(file, 0, SeekFrom::End), 4);
  EXPECT_EQ(seek(file, -2, SeekFrom::Current), 2);
  // The position is 2, so this would lead to -1. The seek is refused with EINVAL, and the -1
  // returned is the failure value, not a position.
  EXPECT_EQ(seek(file, -3, SeekFrom::Current), -1);
  EXPECT_EQ(last_error().native, EINVAL);
  EXPECT_TRUE(close_file(file));
  EXPECT_EQ(testing::read_file(path("cut")), "0123");
}

TEST_F(PlatformTest, FileKindTellsDiskFilesFromDevicesAndPipes) {
  Handle file = open_in_dir("disk", kWrite, Disposition::CreateNew);
  Handle null = open_file("/dev/null", kWrite, kShareRead, Disposition::OpenExisting);
  ASSERT_NE(file, kNoHandle);
  ASSERT_NE(null, kNoHandle);
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  EXPECT_EQ(file_kind(file), FileKind::Disk);
  EXPECT_EQ(file_kind(null), FileKind::Character);
  EXPECT_EQ(file_kind(ends[0]), FileKind::Pipe);
  close(ends[0]);
  close(ends[1]);
  EXPECT_TRUE(close_file(file));
  EXPECT_TRUE(close_file(null));
  // Nothing has been opened since the close, so the number names no descriptor and the answer is
  // Unknown with an error set.
  EXPECT_EQ(file_kind(file), FileKind::Unknown);
  EXPECT_EQ(last_error().meaning, ErrorMeaning::InvalidHandle);
  EXPECT_FALSE(close_file(kNoHandle));
  EXPECT_EQ(last_error().meaning, ErrorMeaning::InvalidHandle);
}

TEST(PlatformStandardHandles, AreTheThreeStandardDescriptors) {
  EXPECT_EQ(standard_handle(StdStream::Input), 0);
  EXPECT_EQ(standard_handle(StdStream::Output), 1);
  EXPECT_EQ(standard_handle(StdStream::Error), 2);
  EXPECT_TRUE(is_standard_handle(2));
  EXPECT_FALSE(is_standard_handle(3));
  EXPECT_FALSE(is_standard_handle(kNoHandle));
}

// ---- names and identity -------------------------------------------------------

TEST_F(PlatformTest, FullPathIsAbsoluteAndFoldedWithoutTouchingTheDisk) {
  calls_.getcwd = [](char* buffer, std::size_t size) -> char* {
    static const char kWork[] = "/home/user/work";
    if (sizeof kWork > size) {
      errno = ERANGE;
      return nullptr;
    }
    return std::strcpy(buffer, kWork);
  };
  struct Case {
    const char* name;
    const char* full;
  };
  // Surplus parent steps stop at the root: five of them from a directory three levels deep still
  // give /x. A trailing slash in the name is kept, but a final parent step leaves none, and three
  // dots are an ordinary name.
  const Case cases[] = {
      {"cxy.dat", "/home/user/work/cxy.dat"},
      {"./data/../cxy.dat", "/home/user/work/cxy.dat"},
      {"../../../../../x", "/x"},
      {"/a//b/./c", "/a/b/c"},
      {"/a/b/..", "/a"},
      {"/", "/"},
      {"/..", "/"},
      {".", "/home/user/work"},
      {"sub/", "/home/user/work/sub/"},
      {".hidden/...", "/home/user/work/.hidden/..."},
      {"no-such-dir/../f", "/home/user/work/f"},  // lexical: the directory need not exist
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char out[256];
    std::size_t length = full_path(c.name, out, sizeof out);
    EXPECT_EQ(std::string(out, length), c.full);
    EXPECT_EQ(length, std::strlen(c.full));
  }
  // Eight bytes cannot hold the result. The function then returns 0 with an error and does not
  // hand back a shortened name, which could be that of another file.
  char small[8];
  EXPECT_EQ(full_path("cxy.dat", small, sizeof small), 0u);
  EXPECT_EQ(last_error().meaning, ErrorMeaning::FilenameTooLong);
  EXPECT_EQ(full_path("", small, sizeof small), 0u);
  // getcwd gives ENOENT when the working directory has been removed; its code must reach the
  // caller, although the buffer is too small as well.
  calls_.fail(Call::getcwd, ENOENT);
  EXPECT_EQ(full_path("x", small, sizeof small), 0u);
  EXPECT_EQ(last_error().native, ENOENT);
}

TEST_F(PlatformTest, FullPathKeepsSymbolicLinks) {
  fs::create_directory(path("real"));
  fs::create_directory_symlink(path("real"), path("link"));
  char out[512];
  // The dot step is folded away but the link stays in the name; resolving it would give a path
  // through "real".
  std::size_t length = full_path(path("link/./f").c_str(), out, sizeof out);
  EXPECT_EQ(std::string(out, length), path("link/f"));
}

TEST_F(PlatformTest, TempFilesAreUniqueAndGoAwayWhenAsked) {
  const std::string dir = dir_.string();
  char first[512];
  char second[512];
  Handle a = create_temp_file(dir.c_str(), "FOR", true, first, sizeof first);
  // The directory is given with a trailing slash here, and the name must still contain only one
  // slash before the prefix.
  Handle b = create_temp_file((dir + "/").c_str(), "FOR", false, second, sizeof second);
  ASSERT_NE(a, kNoHandle);
  ASSERT_NE(b, kNoHandle);
  EXPECT_NE(std::string(first), std::string(second));
  EXPECT_EQ(std::string(first).rfind(dir + "/FOR", 0), 0u);
  EXPECT_EQ(std::string(second).rfind(dir + "/FOR", 0), 0u);
  // A slash and the three-letter prefix make 4, the unique part 6: with the 29 characters of the
  // fixture's directory the name has 39.
  EXPECT_EQ(std::strlen(first), dir.size() + 4 + 6);

  // The scratch file is already gone from the directory but works until closed.
  EXPECT_FALSE(fs::exists(first));
  std::size_t done = 0;
  EXPECT_TRUE(write_all(a, "scratch", 7, &done));
  EXPECT_EQ(seek(a, 0, SeekFrom::Begin), 0);
  char back[8] = {};
  EXPECT_TRUE(read_file(a, back, 7, &done));
  EXPECT_STREQ(back, "scratch");
  EXPECT_TRUE(close_file(a));

  EXPECT_TRUE(close_file(b));
  EXPECT_TRUE(fs::exists(second));
  // The file asked to stay is still private: its group and others have no permissions at all.
  EXPECT_EQ(fs::status(second).permissions() & (fs::perms::group_all | fs::perms::others_all),
            fs::perms::none);

  EXPECT_EQ(create_temp_file(path("missing").c_str(), "FOR", true, first, sizeof first), kNoHandle);
  EXPECT_EQ(last_error().meaning, ErrorMeaning::PathNotFound);
  // The directory is valid, but 8 bytes have no room for the name, so no file is handed out.
  EXPECT_EQ(create_temp_file(dir.c_str(), "FOR", true, first, 8), kNoHandle);
  EXPECT_EQ(last_error().meaning, ErrorMeaning::FilenameTooLong);
}

TEST_F(PlatformTest, SameFileComparesDeviceAndInode) {
  std::ofstream(path("one")) << "1";
  std::ofstream(path("two")) << "2";
  fs::create_hard_link(path("one"), path("alias"));
  Handle one = open_in_dir("one", kRead, Disposition::OpenExisting);
  ASSERT_NE(one, kNoHandle);
  EXPECT_TRUE(same_file(path("one").c_str(), one));
  EXPECT_TRUE(same_file(path("alias").c_str(), one));
  EXPECT_FALSE(same_file(path("two").c_str(), one));
  // False has two causes, a different file and a name that cannot be looked up; only the last
  // error tells them apart.
  EXPECT_FALSE(same_file(path("absent").c_str(), one));
  EXPECT_EQ(last_error().meaning, ErrorMeaning::FileNotFound);
  FileIdentity identity;
  ASSERT_TRUE(file_identity(one, &identity));
  struct stat st;
  ASSERT_EQ(stat(path("alias").c_str(), &st), 0);
  EXPECT_EQ(identity.device, static_cast<std::uint64_t>(st.st_dev));
  EXPECT_EQ(identity.inode, static_cast<std::uint64_t>(st.st_ino));
  EXPECT_TRUE(close_file(one));
}

TEST_F(PlatformTest, DeleteRemovesAndReportsMissingNames) {
  std::ofstream(path("doomed")) << "x";
  EXPECT_TRUE(delete_file(path("doomed").c_str()));
  EXPECT_FALSE(fs::exists(path("doomed")));
  // A second delete finds the directory but not the name; the one after it does not even find the
  // directory. Both give ENOENT, with different meanings.
  EXPECT_FALSE(delete_file(path("doomed").c_str()));
  expect_error(ErrorMeaning::FileNotFound, ENOENT);
  EXPECT_FALSE(delete_file(path("gone/doomed").c_str()));
  expect_error(ErrorMeaning::PathNotFound, ENOENT);
}

TEST(PlatformErrors, TextsOfUnknownCodesAreEmptyAndCutToRoom) {
  char text[8];
  EXPECT_EQ(error_text(0, text, sizeof text), 0u);
  EXPECT_EQ(error_text(99999, text, sizeof text), 0u);
  // Eight bytes hold 7 characters and the terminator, so "No such file or directory" is cut to "No
  // such", and the length returned is that of the cut text.
  EXPECT_EQ(error_text(ENOENT, text, sizeof text), 7u);
  EXPECT_STREQ(text, "No such");
  set_last_error(SystemError{ErrorMeaning::DiskFull, ENOSPC});
  EXPECT_EQ(last_error().meaning, ErrorMeaning::DiskFull);
  clear_last_error();
  EXPECT_EQ(last_error().native, 0);
}

// ---- process ------------------------------------------------------------------

TEST_F(PlatformTest, ChildProgramsRunAndReportTheirStatus) {
  EXPECT_EQ(run_command_line("exit 7"), 7);
  const char* argv[] = {"sh", "-c", "exit 3", nullptr};
  EXPECT_EQ(spawn_program(argv, true), 3);
  // An argument is never seen by a shell.
  const std::string marker = path("made");
  // If a shell read this argument, the semicolon would end the echo and the touch would create the
  // marker file.
  const std::string line = "; touch " + marker;
  const char* echo[] = {"echo", line.c_str(), nullptr};
  // The child inherits descriptor 1, so it points at /dev/null while echo runs. It is put back
  // before the checks, so that their messages still reach the output.
  int saved = dup(1);
  int null = open("/dev/null", O_WRONLY);
  dup2(null, 1);
  int echoed = spawn_program(echo, true);
  dup2(saved, 1);
  close(saved);
  close(null);
  EXPECT_EQ(echoed, 0);
  EXPECT_FALSE(fs::exists(marker));
  const char* missing[] = {"outfield-no-such-program", nullptr};
  // -1 lies outside the 0 to 255 of an exit status, so a program that could not be started is not
  // mistaken for one that failed.
  EXPECT_EQ(spawn_program(missing, true), -1);
  EXPECT_EQ(last_error().meaning, ErrorMeaning::FileNotFound);
}

TEST_F(PlatformTest, ChildrenDoNotInheritIgnoredWriteSignals) {
  ignore_write_signals();
  // An ignored signal stays ignored across exec. Unless SIGPIPE is set back to its default for the
  // child, the shell would survive its own kill and exit with 0; ended by the signal, it is
  // reported as 128 + 13 = 141.
  EXPECT_EQ(run_command_line("kill -PIPE $$"), 128 + SIGPIPE);
}

TEST_F(PlatformTest, DebuggerIsATracerInTheProcessStatus) {
  struct Case {
    const char* status;
    bool attached;
  };
  // A tracer is present only when the number after TracerPid is not 0; a status without that line
  // counts as no debugger.
  const Case cases[] = {
      {"Name:\tx\nState:\tR\nTracerPid:\t0\nUid:\t0\n", false},
      {"Name:\tx\nTracerPid:\t4242\nUid:\t0\n", true},
      {"Name:\tx\nUid:\t0\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    // Only the status file is replaced; other opens go to the real call. The caller gets the read
    // end of a pipe that already holds the text, and closing the write end lets it find an end of
    // file. The short text fits in the pipe, so writing it before anyone reads does not block.
    calls_.open = [&c](const char* name, int flags, unsigned mode) {
      if (std::strcmp(name, "/proc/self/status") != 0)
        return testing::FakeCalls::real().open(name, flags, mode);
      int ends[2];
      if (pipe(ends) != 0) return -1;
      (void)!write(ends[1], c.status, std::strlen(c.status));
      close(ends[1]);
      return ends[0];
    };
    EXPECT_EQ(debugger_attached(), c.attached);
  }
  calls_.open = nullptr;
}

TEST(PlatformProcess, ArgumentsAndEnvironment) {
  char program[] = "outfield";
  char input[] = "field.bin";
  char* argv[] = {program, input, nullptr};
  set_arguments(2, argv);
  EXPECT_EQ(argument_count(), 2);
  EXPECT_STREQ(argument(1), "field.bin");
  // An index outside the arguments, past the end or negative, gives null.
  EXPECT_EQ(argument(2), nullptr);
  EXPECT_EQ(argument(-1), nullptr);
  setenv("OUTFIELD_PLATFORM_TEST", "yes", 1);
  EXPECT_STREQ(get_env("OUTFIELD_PLATFORM_TEST"), "yes");
  unsetenv("OUTFIELD_PLATFORM_TEST");
  EXPECT_EQ(get_env("OUTFIELD_PLATFORM_TEST"), nullptr);

  char exe[4096];
  std::size_t length = executable_path(exe, sizeof exe);
  ASSERT_GT(length, 0u);
  EXPECT_EQ(std::string(exe, length), fs::read_symlink("/proc/self/exe").string());
  // Two bytes cannot hold an absolute path and its terminator, so the length is 0 and not that of
  // a cut path.
  EXPECT_EQ(executable_path(exe, 2), 0u);
}

TEST(PlatformProcess, TempDirectoryComesFromTmpdirWithoutTrailingSlash) {
  const char* saved = getenv("TMPDIR");
  // Copied because a later setenv or unsetenv may invalidate the pointer getenv returned.
  std::string keep = saved != nullptr ? saved : "";
  char out[64];
  setenv("TMPDIR", "/var/scratch//", 1);
  // Arguments are evaluated before the constructor runs, so out is already filled when the string
  // reads it.
  EXPECT_EQ(std::string(out, temp_directory(out, sizeof out)), "/var/scratch");
  unsetenv("TMPDIR");
  EXPECT_EQ(std::string(out, temp_directory(out, sizeof out)), "/tmp");
  if (saved != nullptr) setenv("TMPDIR", keep.c_str(), 1);
}

TEST(PlatformProcess, FloatingPointDefaultsAreNearestMaskedAndGradual) {
#if defined(__SSE__)
  _mm_setcsr(_mm_getcsr() | 0x8040);  // flush-to-zero and denormals-are-zero
#endif
  // The modes and flags are put wrong first, so the checks below pass only if
  // set_floating_point_defaults resets them.
  std::fesetround(FE_DOWNWARD);
  std::feraiseexcept(FE_INEXACT | FE_OVERFLOW);
  set_floating_point_defaults();
  EXPECT_EQ(std::fegetround(), FE_TONEAREST);
  EXPECT_EQ(std::fetestexcept(FE_ALL_EXCEPT), 0);
  // volatile makes the divisions happen at run time, under the modes just set, and not in the
  // compiler. The quotient is about 1.0e-41, below the smallest normal float of about 1.18e-38 but
  // above the smallest denormal, so flushing would turn it into 0.
  volatile float tiny = 1.0e-38f;
  volatile float smaller = tiny / 1000.0f;  // a denormal, not zero
  EXPECT_GT(smaller, 0.0f);
  volatile float zero = 0.0f;
  volatile float infinite = 1.0f / zero;  // masked: no trap
  EXPECT_GT(infinite, 1.0e38f);
  // The divisions raised flags again, which would otherwise remain for later tests in this
  // process.
  std::feclearexcept(FE_ALL_EXCEPT);
}

TEST(PlatformMemory, PagesAreZeroedWritableAndReleased) {
  std::size_t size = page_size();
  EXPECT_GE(size, 4096u);
  // A power of two has a single bit set, so it shares none with the number below it: 4096 & 4095
  // is 0.
  EXPECT_EQ(size & (size - 1), 0u);
  auto* pages = static_cast<unsigned char*>(reserve_pages(3 * size));
  ASSERT_NE(pages, nullptr);
  EXPECT_EQ(pages[0], 0);
  EXPECT_EQ(pages[3 * size - 1], 0);
  pages[size] = 0xAB;
  EXPECT_EQ(pages[size], 0xAB);
  release_pages(pages, 3 * size);
  EXPECT_EQ(reserve_pages(0), nullptr);
  // Half the range of size_t is more than an address space can supply, so the request fails and
  // must come back as null with an error.
  EXPECT_EQ(reserve_pages(~std::size_t{0} / 2), nullptr);
  EXPECT_EQ(last_error().meaning, ErrorMeaning::NotEnoughMemory);
}

// ---- the record's write with the system's own calls -------------------------------
//
// The fixture above puts a table of calls in the way; a record's write with
// the native calls takes a path of its own (one system call and its result),
// whose failures and interruptions are checked here.

TEST(NativeWrite, FailuresKeepTheirMeaning) {
  ignore_write_signals();
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  close(ends[0]);
  std::size_t written = 7;
  EXPECT_FALSE(write_file(ends[1], "x", 1, &written));
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(last_error().meaning, ErrorMeaning::BrokenPipe);
  EXPECT_EQ(last_error().native, EPIPE);
  // errno still holds the code after the call, in addition to the layer's own record of it.
  EXPECT_EQ(errno, EPIPE);
  close(ends[1]);

  EXPECT_FALSE(write_file(ends[1], "x", 1, &written)) << "a closed descriptor";
  EXPECT_EQ(last_error().meaning, ErrorMeaning::InvalidHandle);
  EXPECT_EQ(last_error().native, EBADF);
}

// A signal handler cannot be handed a descriptor, so the pipe's read end is passed through this
// variable. It must be set before the timer is started.
int interrupted_pipe = -1;

// Makes room in the full pipe, so that the write, started again, goes through.
void make_room(int) {
  char chunk[4096];
  [[maybe_unused]] const ssize_t got = read(interrupted_pipe, chunk, sizeof chunk);
}

// A signal whose handler does not restart calls interrupts a write that has
// taken nothing yet: the write is made again and takes the whole record.
TEST(NativeWrite, AWriteInterruptedByASignalIsMadeAgain) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  // Non-blocking mode lets the loop fill the pipe and stop at the first write that finds no room.
  // The flag is cleared afterwards, since the write under test has to wait in the kernel to be
  // interrupted.
  ASSERT_EQ(fcntl(ends[1], F_SETFL, O_NONBLOCK), 0);
  const std::vector<char> fill(4096, 'f');
  while (write(ends[1], fill.data(), fill.size()) > 0) {
  }
  ASSERT_EQ(fcntl(ends[1], F_SETFL, 0), 0);
  interrupted_pipe = ends[0];

  struct sigaction action = {};
  struct sigaction previous = {};
  // The flags stay 0, without SA_RESTART, so the blocked write returns EINTR and the kernel does
  // not resume it by itself.
  action.sa_handler = make_room;
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(sigaction(SIGALRM, &action, &previous), 0);
  struct itimerval timer = {};
  // Fires once, after 50 milliseconds, because the interval is left at 0. By then the write is
  // normally waiting on the full pipe, and the handler both interrupts it and makes the room it
  // needs.
  timer.it_value.tv_usec = 50000;
  ASSERT_EQ(setitimer(ITIMER_REAL, &timer, nullptr), 0);

  std::size_t written = 0;
  EXPECT_TRUE(write_file(ends[1], "record", 6, &written));
  EXPECT_EQ(written, 6u);
  const struct itimerval stop = {};
  // The timer is stopped before the old action is restored, because the default action of SIGALRM
  // ends the process.
  setitimer(ITIMER_REAL, &stop, nullptr);
  sigaction(SIGALRM, &previous, nullptr);
  close(ends[0]);
  close(ends[1]);
}

}  // namespace
}  // namespace outfield::platform
