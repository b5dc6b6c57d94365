// The file channel against real files, with the system calls counted and
// short writes and failures injected.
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
#include "support/text_unit.h"

namespace outfield {
namespace {

using testing::Call;
using testing::FakeCalls;
using testing::read_file;

// ---- a unit opened on a scratch file ---------------------------------------

class ChannelTest : public ::testing::Test {
 protected:
  // Builds one record at the place a writer would (after the held output)
  // and hands it to the channel, as the record writer does.
  int put_record(const std::string& text) {
    char* start = unit_.buffer.held_end != nullptr ? unit_.buffer.held_end : unit_.buffer.start;
    std::memcpy(start, text.data(), text.size());
    unit_.buffer.current = start + text.size();
    return write_bytes(&unit_, start, text.size());
  }

  // A formatted sequential unit with the program's record sizes, unbuffered.
  testing_support::ScratchTextUnit scratch_{testing_support::TextUnitShape{}};
  LogicalUnitBlock& unit_ = scratch_.unit;
  const std::string path_ = scratch_.path();
};

// A 41-byte record like the ones of the text table.
std::string record(int n) {
  char text[64];
  std::snprintf(text, sizeof text, "%12d%12d%15d\r\n", n, n + 1, n * 7);
  return text;
}

TEST_F(ChannelTest, UnbufferedRecordIsExactlyOneWriteCallAndNothingElse) {
  FakeCalls calls;
  for (int i = 0; i < 50; ++i) {
    ASSERT_EQ(put_record(record(i)), kBytesWritten);
    EXPECT_EQ(read_file(path_).size(), 41u * (i + 1))
        << "the file ends with the record just written";
  }
  EXPECT_EQ(calls.write_sizes(), std::vector<std::size_t>(50, 41));
  EXPECT_EQ(calls.count(Call::lseek), 0);
  EXPECT_EQ(calls.count(Call::fstat), 0);
  EXPECT_EQ(calls.count(Call::ftruncate), 0);
  EXPECT_EQ(unit_.logical_position, 50u * 41);
  EXPECT_EQ(unit_.physical_position, unit_.logical_position);
  EXPECT_FALSE(unit_.holds_output);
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
  ASSERT_EQ(asked.size(), 18u);
  EXPECT_EQ(asked[0], 41u);
  EXPECT_EQ(asked[1], 34u);
  EXPECT_EQ(unit_.physical_position, 3u * 41);
}

TEST_F(ChannelTest, SystemThatStopsTakingBytesIsAFailureNotSilentLoss) {
  FakeCalls calls;
  calls.write = [](int, const void*, std::size_t) -> long { return 0; };
  EXPECT_EQ(put_record(record(1)), kBytesFailed);
  EXPECT_EQ(unit_.physical_position, 0u);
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
    EXPECT_FALSE(unit_.holds_output);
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
    unit_.physical_position = unit_.logical_position = 0;
    unit_.block_size = c.block;
    std::string big(c.length, 'x');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
    FakeCalls calls;
    EXPECT_EQ(write_bytes(&unit_, big.data(), big.size()), kBytesWritten);
    EXPECT_EQ(calls.write_sizes(), c.pieces);
    EXPECT_EQ(read_file(path_), big);
    EXPECT_EQ(unit_.physical_position, c.length);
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
        EXPECT_TRUE(unit_.holds_output);
        EXPECT_EQ(unit_.logical_position,
                  unit_.physical_position + (unit_.buffer.held_end - unit_.buffer.start));
      }
    }
    EXPECT_EQ(calls.write_sizes(), std::vector<std::size_t>{194 * 41});
  }
  EXPECT_EQ(gathered, 194);
  EXPECT_EQ(read_file(path_), expected);
  EXPECT_FALSE(unit_.holds_output);
  EXPECT_EQ(unit_.logical_position, unit_.physical_position);

  // The rest stays held until the unit is flushed.
  ASSERT_EQ(put_record(record(500)), kBytesWritten);
  ASSERT_EQ(put_record(record(501)), kBytesWritten);
  EXPECT_EQ(read_file(path_), expected);
  EXPECT_EQ(unit_.logical_position, unit_.physical_position + 82);
  EXPECT_EQ(flush_output(&unit_), kBytesWritten);
  EXPECT_EQ(read_file(path_), expected + record(500) + record(501));
  EXPECT_FALSE(unit_.holds_output);
  EXPECT_EQ(unit_.buffer.current, unit_.buffer.start);
  EXPECT_EQ(unit_.logical_position, unit_.physical_position);
  EXPECT_EQ(flush_output(&unit_), kBytesWritten) << "nothing held, nothing written";
}

TEST_F(ChannelTest, HeldOutputGoesOutBeforeBytesFromElsewhere) {
  unit_.buffered = true;
  ASSERT_EQ(put_record("held line\r\n"), kBytesWritten);
  EXPECT_EQ(read_file(path_), "");
  static const char kLineFeed[] = "\n";
  ASSERT_EQ(write_bytes(&unit_, kLineFeed, 1), kBytesWritten);
  EXPECT_EQ(read_file(path_), "held line\r\n\n");
  EXPECT_EQ(unit_.physical_position, 12u);
}

TEST_F(ChannelTest, InvalidConsoleHandleDiscardsOutputButAFileFails) {
  int fd = ::open("/dev/null", O_WRONLY);
  ::close(fd);  // a descriptor number that is surely closed now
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
  auto child = [] {
    runtime_startup();
    int ends[2];
    if (::pipe(ends) != 0) std::_Exit(10);
    ::close(ends[0]);
    LogicalUnitBlock unit;
    unit.handle = ends[1];
    unit.buffer.capacity = 256;
    unit.buffer.record_room = 134;
    if (!allocate_record_buffer(&unit)) std::_Exit(11);
    std::memcpy(unit.buffer.start, "lost\r\n", 6);
    if (write_bytes(&unit, unit.buffer.start, 6) != kBytesFailed) std::_Exit(1);
    if (unit.os_error.meaning != platform::ErrorMeaning::BrokenPipe) std::_Exit(2);

    char name[] = "/tmp/channel_limitXXXXXX";
    unit.handle = ::mkstemp(name);
    ::unlink(name);
    struct rlimit limit = {4, 4};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) std::_Exit(12);
    if (write_bytes(&unit, unit.buffer.start, 6) != kBytesFailed) std::_Exit(3);
    if (unit.os_error.native != EFBIG) std::_Exit(4);
    if (unit.physical_position != 4) std::_Exit(5);  // what the limit let through
    std::_Exit(0);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

TEST(ChannelWithoutUnit, WritesToTheStandardOutput) {
  char name[] = "/tmp/channel_stdoutXXXXXX";
  int file = ::mkstemp(name);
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
  EXPECT_EQ(read_file(name), kPrompt);
  ::unlink(name);
}

TEST_F(ChannelTest, ReadAheadIsGivenBackSoTheWriteLandsAfterTheLastRecordRead) {
  ASSERT_EQ(::write(static_cast<int>(unit_.handle), "first\r\nsecond\r\nthird\r\n", 22), 22);
  // The reader took all 22 bytes into the buffer and consumed "first\r\n".
  std::memcpy(unit_.buffer.start, "first\r\nsecond\r\nthird\r\n", 22);
  unit_.holds_read_ahead = true;
  unit_.read_ahead = 15;
  unit_.buffer.current = unit_.buffer.start + 7;
  unit_.buffer.input_end = unit_.buffer.start + 22;
  EXPECT_EQ(discard_read_ahead(&unit_, 0), kSuccess);
  EXPECT_FALSE(unit_.holds_read_ahead);
  EXPECT_EQ(unit_.read_ahead, 0u);
  EXPECT_EQ(unit_.buffer.current, unit_.buffer.start);
  EXPECT_EQ(unit_.physical_position, 7u);
  ASSERT_EQ(put_record("new\r\n"), kBytesWritten);
  EXPECT_EQ(read_file(path_), "first\r\nnew\r\nd\r\nthird\r\n");
}

TEST_F(ChannelTest, StreamRecordTypeCountsUnconsumedBytesFromTheRecordLimit) {
  ASSERT_EQ(::write(static_cast<int>(unit_.handle), "0123456789", 10), 10);
  unit_.record_type = record_type::kStream;
  unit_.holds_read_ahead = true;
  unit_.read_ahead = 99;  // not used for stream records
  unit_.buffer.current = unit_.buffer.start + 4;
  unit_.buffer.record_limit = unit_.buffer.start + 10;
  EXPECT_EQ(discard_read_ahead(&unit_, 0), kSuccess);
  EXPECT_EQ(::lseek(static_cast<int>(unit_.handle), 0, SEEK_CUR), 4);
}

TEST_F(ChannelTest, NothingReadAheadAndNoAdjustmentTouchesNothing) {
  FakeCalls calls;
  char* limit = unit_.buffer.record_limit;
  EXPECT_EQ(discard_read_ahead(&unit_, 0), kSuccess);
  EXPECT_EQ(calls.count(Call::lseek), 0);
  EXPECT_EQ(unit_.buffer.record_limit, limit);
}

TEST_F(ChannelTest, FailedGiveBackIsAWriteError) {
  unit_.holds_read_ahead = true;
  unit_.read_ahead = 100;  // before the start of the file
  EXPECT_EQ(discard_read_ahead(&unit_, 0), 38);
  EXPECT_EQ(unit_.os_error.meaning, platform::ErrorMeaning::Other);
  EXPECT_NE(unit_.os_error.native, 0);
  EXPECT_FALSE(unit_.holds_read_ahead);
}

TEST_F(ChannelTest, GrowingInsideTheCapacityMovesTheLimitAndBlanksTheRoom) {
  char* start = unit_.buffer.start;
  std::memset(start, 'z', unit_.buffer.capacity);
  unit_.buffer.current = start + 100;
  unit_.buffer.high_water = start + 120;
  EXPECT_EQ(grow_record_buffer(&unit_, 512), kSuccess);
  EXPECT_EQ(unit_.buffer.start, start) << "no reallocation needed";
  EXPECT_EQ(unit_.buffer.record_limit, start + 134 + 512);
  EXPECT_EQ(unit_.buffer.record_room, 646u);
  EXPECT_EQ(unit_.record_length, 644);
  EXPECT_EQ(start[119], 'z') << "the record's bytes up to the high-water mark stay";
  EXPECT_EQ(std::string(start + 120, 526), std::string(526, ' '));
  EXPECT_EQ(start[646], 'z');
}

TEST_F(ChannelTest, GrowingPastTheCapacityMovesTheBufferAndEveryAddressInIt) {
  unit_.buffer.capacity = 200;
  free_record_buffer(&unit_);
  ASSERT_TRUE(allocate_record_buffer(&unit_));
  std::memcpy(unit_.buffer.start, "keep me", 7);
  unit_.buffer.current = unit_.buffer.start + 7;
  unit_.buffer.high_water = unit_.buffer.start + 7;
  unit_.buffer.record_limit = unit_.buffer.start + 134;
  EXPECT_EQ(grow_record_buffer(&unit_, 512), kSuccess);
  EXPECT_EQ(unit_.buffer.capacity, 712u);
  EXPECT_EQ(std::string(unit_.buffer.start, 7), "keep me");
  EXPECT_EQ(unit_.buffer.current, unit_.buffer.start + 7);
  EXPECT_EQ(unit_.buffer.high_water, unit_.buffer.start + 7);
  EXPECT_EQ(unit_.buffer.record_limit, unit_.buffer.start + 646);
  EXPECT_EQ(std::string(unit_.buffer.start + 7, 639), std::string(639, ' '));
}

TEST_F(ChannelTest, OnlyDefaultedVariableLengthRecordsMayGrow) {
  struct Case {
    bool defaulted;
    std::uint8_t type;
    StatusCode expected;
  };
  const Case cases[] = {
      {false, record_type::kStreamCrLf, 41}, {true, record_type::kFixed, 41},
      {true, record_type::kSegmented, 41},   {true, record_type::kVariable, 0},
      {true, record_type::kStreamLf, 0},
  };
  for (const Case& c : cases) {
    unit_.record_length_defaulted = c.defaulted;
    unit_.record_type = c.type;
    EXPECT_EQ(grow_record_buffer(&unit_, 4), c.expected) << int(c.type) << " " << c.defaulted;
  }
}

TEST_F(ChannelTest, UnformattedGrowthIsRoundedToWholeWords) {
  unit_.formatted_form = false;
  unit_.unformatted_form = true;
  unit_.record_length_in_words = true;
  unit_.record_type = record_type::kVariable;
  unit_.record_length = 510;
  unit_.buffer.record_room = 2048;
  std::memset(unit_.buffer.start, 'u', unit_.buffer.capacity);
  EXPECT_EQ(grow_record_buffer(&unit_, 5), kSuccess);
  EXPECT_EQ(unit_.buffer.record_room, 2056u);
  EXPECT_EQ(unit_.record_length, 512);
  EXPECT_EQ(unit_.buffer.start[2050], 'u') << "unformatted room is not blanked";
}

TEST_F(ChannelTest, CutAfterTheFirstRecordDropsTheOldTail) {
  ASSERT_EQ(::write(static_cast<int>(unit_.handle), std::string(500, 'o').data(), 500), 500);
  ::lseek(static_cast<int>(unit_.handle), 0, SEEK_SET);
  unit_.truncate_pending = true;
  ASSERT_EQ(put_record(record(1)), kBytesWritten);
  EXPECT_EQ(read_file(path_).size(), 500u) << "old contents stay until the cut";
  EXPECT_EQ(cut_after_first_record(&unit_), kSuccess);
  EXPECT_FALSE(unit_.truncate_pending);
  EXPECT_EQ(read_file(path_), record(1));
  {
    FakeCalls calls;
    ASSERT_EQ(put_record(record(2)), kBytesWritten);
    EXPECT_EQ(cut_after_first_record(&unit_), kSuccess);
    EXPECT_EQ(calls.count(Call::ftruncate), 0) << "only the first record cuts";
  }
  EXPECT_EQ(read_file(path_), record(1) + record(2));
}

TEST_F(ChannelTest, BufferedCutLeavesAnEmptyFileForTheHeldOutput) {
  ASSERT_EQ(::write(static_cast<int>(unit_.handle), std::string(500, 'o').data(), 500), 500);
  ::lseek(static_cast<int>(unit_.handle), 0, SEEK_SET);
  unit_.buffered = true;
  unit_.truncate_pending = true;
  ASSERT_EQ(put_record(record(1)), kBytesWritten);
  EXPECT_EQ(cut_after_first_record(&unit_), kSuccess);
  EXPECT_EQ(read_file(path_), "");
  EXPECT_EQ(flush_output(&unit_), kBytesWritten);
  EXPECT_EQ(read_file(path_), record(1));
}

TEST_F(ChannelTest, FailedCutIsAWriteErrorAndClearsTheMark) {
  unit_.truncate_pending = true;
  {
    FakeCalls calls;
    calls.fail(Call::ftruncate, EFBIG);
    EXPECT_EQ(cut_after_first_record(&unit_), 38);
  }
  EXPECT_FALSE(unit_.truncate_pending);
  EXPECT_EQ(unit_.os_error.native, EFBIG);
}

TEST_F(ChannelTest, SeekToGivesTheOffsetOrAllBitsSet) {
  EXPECT_EQ(seek_to(unit_.handle, 12345), 12345u);
  EXPECT_EQ(::lseek(static_cast<int>(unit_.handle), 0, SEEK_CUR), 12345);
  EXPECT_EQ(seek_to(unit_.handle, std::uint64_t{1} << 63), kSeekFailed);
  EXPECT_EQ(seek_to(platform::kNoHandle, 0), kSeekFailed);
}

}  // namespace
}  // namespace outfield
