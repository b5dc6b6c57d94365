// The file channel with the system calls counted, short writes and failures
// injected through the fake system-call table, and the standard output,
// closed pipes and file-size limits as POSIX makes them.
#include "runtime/units/channel.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/io_api.h"
#include "support/fake_calls.h"
#include "support/read_file.h"
#include "support/system.h"
#include "units/channel_fixture.h"

namespace outfield {
namespace {

using testing::Call;
using testing::ChannelTest;
using testing::FakeCalls;
using testing::read_file;
using testing::record;

TEST_F(ChannelTest, UnbufferedRecordIsExactlyOneWriteCallAndNothingElse) {
  FakeCalls calls;
  for (int i = 0; i < 50; ++i) {
    ASSERT_EQ(put_record(record(i)), kBytesWritten);
    // Reading the file after each record shows that nothing waits in the buffer: 12 + 12 + 15
    // characters and CR LF make 41 bytes, so the third pass expects 123.
    EXPECT_EQ(read_file(path_).size(), 41u * (i + 1))
        << "the file ends with the record just written";
  }
  EXPECT_EQ(calls.write_sizes(), std::vector<std::size_t>(50, 41));
  // The channel keeps its position by counting, so a plain write needs no call to ask for it or to
  // set it.
  EXPECT_EQ(calls.count(Call::lseek), 0);
  EXPECT_EQ(calls.count(Call::fstat), 0);
  EXPECT_EQ(calls.count(Call::ftruncate), 0);
  EXPECT_EQ(unit_.channel.logical_position, 50u * 41);
  EXPECT_EQ(unit_.channel.physical_position, unit_.channel.logical_position);
  EXPECT_FALSE(unit_.buffer.holds_output());
  // With nothing held, the next record starts at the buffer's start and has the full record room
  // before it.
  EXPECT_EQ(unit_.buffer.record_limit, unit_.buffer.start + unit_.buffer.record_room);
}

TEST_F(ChannelTest, ShortWritesAreContinuedFromTheFirstUntakenByte) {
  FakeCalls calls;
  calls.limit_writes(7);
  std::string expected;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(put_record(record(i)), kBytesWritten);
    expected += record(i);
  }
  EXPECT_EQ(read_file(path_), expected);
  // 41 bytes in pieces of 7: 6 calls per record, each asking for the rest.
  const std::vector<std::size_t> asked = calls.write_sizes();
  // Three records of six calls. The requests for one record run 41, 34, 27, 20, 13 and 6.
  ASSERT_EQ(asked.size(), 18u);
  EXPECT_EQ(asked[0], 41u);
  EXPECT_EQ(asked[1], 34u);
  EXPECT_EQ(unit_.channel.physical_position, 3u * 41);
}

TEST_F(ChannelTest, SystemThatStopsTakingBytesIsAFailureNotSilentLoss) {
  FakeCalls calls;
  // A result of 0 is neither progress nor an error code. A loop that just tried again would never
  // end, so the channel has to report failure.
  calls.write = [](int, const void*, std::size_t) -> long { return 0; };
  EXPECT_EQ(put_record(record(1)), kBytesFailed);
  EXPECT_EQ(unit_.channel.physical_position, 0u);
}

TEST_F(ChannelTest, WriteFailuresKeepTheSystemReasonInTheUnit) {
  struct Case {
    int native;
    platform::ErrorMeaning meaning;
  };
  const Case cases[] = {
      {ENOSPC, platform::ErrorMeaning::DiskFull},
      {EFBIG, platform::ErrorMeaning::Other},
      {EPIPE, platform::ErrorMeaning::BrokenPipe},
      {EIO, platform::ErrorMeaning::Other},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.native);
    // Cleared so that a reason left by the case before cannot satisfy this one.
    unit_.os_error = {};
    {
      FakeCalls calls;
      calls.fail(Call::write, c.native);
      EXPECT_EQ(put_record(record(2)), kBytesFailed);
    }
    EXPECT_EQ(unit_.os_error.native, c.native);
    EXPECT_EQ(unit_.os_error.meaning, c.meaning);
    char text[256];
    EXPECT_GT(platform::error_text(unit_.os_error.native, text, sizeof text), 0u);
    // The failed record must not stay held: put_record would place the next case's record behind
    // it, and both would be written together.
    EXPECT_FALSE(unit_.buffer.holds_output());
  }
  char text[256];
  platform::error_text(ENOSPC, text, sizeof text);
  EXPECT_STREQ(text, "No space left on device");
}

TEST_F(ChannelTest, RecordLongerThanTheBlockSizeGoesOutInPieces) {
  struct Case {
    std::uint32_t block;
    std::size_t length;
    std::vector<std::size_t> pieces;
  };
  const Case cases[] = {
      {0, 300000, {131072, 131072, 37856}},  // no block size of its own: the default
      {131072, 131072, {131072}},
      {131072, 131073, {131072, 1}},
      {512, 1300, {512, 512, 276}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    ::ftruncate(static_cast<int>(unit_.handle), 0);
    ::lseek(static_cast<int>(unit_.handle), 0, SEEK_SET);
    // The file was emptied and rewound through the handle, which the channel does not notice. Its
    // own counts go back to 0 to match, or the position check below would include the earlier
    // cases.
    unit_.channel.physical_position = unit_.channel.logical_position = 0;
    unit_.block_size = c.block;
    std::string big(c.length, 'x');
    // The letters repeat every 26 bytes, which divides neither 512 nor 131072, so a piece sent
    // twice or from the wrong offset changes the contents.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
    FakeCalls calls;
    EXPECT_EQ(write_bytes(&unit_, big.data(), big.size()), kBytesWritten);
    EXPECT_EQ(calls.write_sizes(), c.pieces);
    EXPECT_EQ(read_file(path_), big);
    EXPECT_EQ(unit_.channel.physical_position, c.length);
  }
}

TEST_F(ChannelTest, BufferedUnitGathersRecordsUntilTwoRecordBuffersOfRoomRemain) {
  unit_.buffered = true;
  std::string expected;
  int gathered = 0;
  {
    FakeCalls calls;
    // 8192 capacity, 134-byte record buffers: a record ending at e is held
    // while e + 268 < 8192, so 193 records of 41 bytes are held (7913 + 268 <
    // 8192) and the 194th is written with them in one call.
    while (calls.count(Call::write) == 0) {
      ASSERT_EQ(put_record(record(gathered)), kBytesWritten);
      expected += record(gathered);
      ++gathered;
      if (calls.count(Call::write) == 0) {
        EXPECT_TRUE(unit_.buffer.holds_output());
        // The logical position counts what the program has written, the physical one what the file
        // has taken. After three held records they differ by 123.
        EXPECT_EQ(unit_.channel.logical_position,
                  unit_.channel.physical_position + (unit_.buffer.held_end - unit_.buffer.start));
      }
    }
    // The 194th record ends at 7954, and 7954 + 268 = 8222 is past the capacity of 8192, so
    // everything gathered goes out.
    EXPECT_EQ(calls.write_sizes(), std::vector<std::size_t>{194 * 41});
  }
  EXPECT_EQ(gathered, 194);
  EXPECT_EQ(read_file(path_), expected);
  EXPECT_FALSE(unit_.buffer.holds_output());
  EXPECT_EQ(unit_.channel.logical_position, unit_.channel.physical_position);

  // The rest stays held until the unit is flushed.
  ASSERT_EQ(put_record(record(500)), kBytesWritten);
  ASSERT_EQ(put_record(record(501)), kBytesWritten);
  EXPECT_EQ(read_file(path_), expected);
  // Two held records of 41 bytes.
  EXPECT_EQ(unit_.channel.logical_position, unit_.channel.physical_position + 82);
  EXPECT_EQ(flush_output(&unit_), kBytesWritten);
  EXPECT_EQ(read_file(path_), expected + record(500) + record(501));
  EXPECT_FALSE(unit_.buffer.holds_output());
  EXPECT_EQ(unit_.buffer.current, unit_.buffer.start);
  EXPECT_EQ(unit_.channel.logical_position, unit_.channel.physical_position);
  EXPECT_EQ(flush_output(&unit_), kBytesWritten) << "nothing held, nothing written";
}

TEST_F(ChannelTest, InvalidConsoleHandleDiscardsOutputButAFileFails) {
  int fd = ::open("/dev/null", O_WRONLY);
  ::close(fd);  // a descriptor number that is surely closed now
  // The number no longer names an open file, so the system refuses each write. The same bad handle
  // serves both halves of the test; just the device kind changes the outcome.
  unit_.handle = fd;
  unit_.device_kind = device_kind::kConsoleOutput;
  EXPECT_EQ(put_record("lost\r\n"), kBytesDiscarded);
  unit_.device_kind = device_kind::kDisk;
  EXPECT_EQ(put_record("lost\r\n"), kBytesFailed);
  EXPECT_EQ(unit_.os_error.meaning, platform::ErrorMeaning::InvalidHandle);
  unit_.handle = ::open(path_.c_str(), O_RDWR);  // for TearDown
}

// The run-time's start-up sets the write signals aside; a closed pipe and
// the file-size limit then come back as failed writes with their reason.
TEST(ChannelSignals, ClosedPipeAndFileSizeLimitAreWriteFailuresNotTheEndOfTheRun) {
  // Runs in a death test's child, so the signal settings and the file-size limit do not reach the
  // other tests. The exit status names the step that failed: 10 to 12 for the preparation, 1 to 5
  // for the checks.
  auto child = [] {
    runtime_startup();
    int ends[2];
    if (::pipe(ends) != 0) testing::end_child(10);
    ::close(ends[0]);
    LogicalUnitBlock unit;
    // The reading end is already closed, so the first write meets a broken pipe.
    unit.handle = ends[1];
    unit.buffer.capacity = 256;
    unit.buffer.record_room = 134;
    if (!allocate_record_buffer(&unit)) testing::end_child(11);
    std::memcpy(unit.buffer.start, "lost\r\n", 6);
    if (write_bytes(&unit, unit.buffer.start, 6) != kBytesFailed) testing::end_child(1);
    if (unit.os_error.meaning != platform::ErrorMeaning::BrokenPipe) testing::end_child(2);

    char name[] = "/tmp/channel_limitXXXXXX";
    // Unlinked right after it is made, the file lives on through its descriptor and leaves nothing
    // behind however the child ends.
    unit.handle = ::mkstemp(name);
    ::unlink(name);
    // Six bytes against a limit of 4: the system takes 4, then refuses the remaining 2 with EFBIG.
    // The position started at 0, as the pipe took nothing, so it must end at 4.
    struct rlimit limit = {4, 4};
    // Under the file-size limit the coverage counters could not be written:
    // the child ends without them.
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) std::_Exit(12);
    if (write_bytes(&unit, unit.buffer.start, 6) != kBytesFailed) std::_Exit(3);
    if (unit.os_error.native != EFBIG) std::_Exit(4);
    if (unit.channel.physical_position != 4) std::_Exit(5);  // what the limit let through
    std::_Exit(0);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

TEST(ChannelWithoutUnit, WritesToTheStandardOutput) {
  char name[] = "/tmp/channel_stdoutXXXXXX";
  int file = ::mkstemp(name);
  // Keeps the real standard output so that it can be put back. Until then the results are only
  // stored and not checked, because a failure message from GoogleTest would land in the scratch
  // file or be lost.
  int saved = ::dup(1);
  ::dup2(file, 1);
  static const char kPrompt[] = "Fortran Pause - Enter command<CR> or <CR> to continue.\n";
  int result = write_bytes(nullptr, kPrompt, sizeof kPrompt - 1);
  ::close(1);
  int discarded = write_bytes(nullptr, kPrompt, sizeof kPrompt - 1);  // no standard output at all
  ::dup2(saved, 1);
  ::close(saved);
  ::close(file);
  EXPECT_EQ(result, kBytesWritten);
  EXPECT_EQ(discarded, kBytesDiscarded);
  // Exactly one copy of the prompt: the second write, made with descriptor 1 closed, left no
  // trace.
  EXPECT_EQ(read_file(name), kPrompt);
  ::unlink(name);
}

TEST_F(ChannelTest, NothingReadAheadAndNoAdjustmentTouchesNothing) {
  FakeCalls calls;
  char* limit = unit_.buffer.record_limit;
  EXPECT_EQ(discard_read_ahead(&unit_, 0), kSuccess);
  EXPECT_EQ(calls.count(Call::lseek), 0);
  EXPECT_EQ(unit_.buffer.record_limit, limit);
}

TEST_F(ChannelTest, CutAfterTheFirstRecordDropsTheOldTail) {
  // Written through the handle, so the channel's positions stay at 0; the rewind then makes the
  // first record overwrite the old bytes from the start.
  ASSERT_EQ(::write(static_cast<int>(unit_.handle), std::string(500, 'o').data(), 500), 500);
  ::lseek(static_cast<int>(unit_.handle), 0, SEEK_SET);
  unit_.channel.truncate_pending = true;
  ASSERT_EQ(put_record(record(1)), kBytesWritten);
  // The record replaced the first 41 bytes, and 459 old ones still follow it.
  EXPECT_EQ(read_file(path_).size(), 500u) << "old contents stay until the cut";
  EXPECT_EQ(cut_after_first_record(&unit_), kSuccess);
  EXPECT_FALSE(unit_.channel.truncate_pending);
  EXPECT_EQ(read_file(path_), record(1));
  {
    FakeCalls calls;
    ASSERT_EQ(put_record(record(2)), kBytesWritten);
    // The mark is already cleared, so the call succeeds without touching the file and the first
    // record survives.
    EXPECT_EQ(cut_after_first_record(&unit_), kSuccess);
    EXPECT_EQ(calls.count(Call::ftruncate), 0) << "only the first record cuts";
  }
  EXPECT_EQ(read_file(path_), record(1) + record(2));
}

TEST_F(ChannelTest, FailedCutIsAWriteErrorAndClearsTheMark) {
  unit_.channel.truncate_pending = true;
  {
    FakeCalls calls;
    calls.fail(Call::ftruncate, EFBIG);
    EXPECT_EQ(cut_after_first_record(&unit_), 38);
  }
  // The mark goes even when the cut fails, so a later call does not try again and cut off records
  // written since.
  EXPECT_FALSE(unit_.channel.truncate_pending);
  EXPECT_EQ(unit_.os_error.native, EFBIG);
}

}  // namespace
}  // namespace outfield
