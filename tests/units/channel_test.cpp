// The file channel against real files: held output, the read-ahead given
// back, the record buffer's growth and the cut after the first record.
// (channel_posix_test.cpp counts the system calls and injects short writes
// and failures.)
#include "runtime/units/channel.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "runtime/platform/platform.h"
#include "support/read_file.h"
#include "units/channel_fixture.h"

namespace outfield {
namespace {

using testing::ChannelTest;
using testing::read_file;
using testing::record;

// Bytes that come from outside the record buffer must push the held record out first; otherwise
// the line feed would reach the file ahead of the line it follows.
TEST_F(ChannelTest, HeldOutputGoesOutBeforeBytesFromElsewhere) {
  unit_.buffered = true;
  ASSERT_EQ(put_record("held line\r\n"), kBytesWritten);
  // With buffered set, kBytesWritten says only that the record was taken: it waits in the buffer
  // and the file is still empty.
  EXPECT_EQ(read_file(path_), "");
  static const char kLineFeed[] = "\n";
  ASSERT_EQ(write_bytes(&unit_, kLineFeed, 1), kBytesWritten);
  EXPECT_EQ(read_file(path_), "held line\r\n\n");
  // The held line has 9 characters plus CR and LF, 11 bytes; with the single line feed that makes
  // 12.
  EXPECT_EQ(unit_.channel.physical_position, 12u);
}

TEST_F(ChannelTest, ReadAheadIsGivenBackSoTheWriteLandsAfterTheLastRecordRead) {
  ASSERT_TRUE(write_to_file("first\r\nsecond\r\nthird\r\n"));
  // The reader took all 22 bytes into the buffer and consumed "first\r\n".
  std::memcpy(unit_.buffer.start, "first\r\nsecond\r\nthird\r\n", 22);
  // 22 bytes read less 7 consumed leaves 15 to give back, so the position goes from 22 to 7.
  unit_.buffer.read_ahead = 15;
  unit_.buffer.current = unit_.buffer.start + 7;
  unit_.buffer.input_end = unit_.buffer.start + 22;
  EXPECT_EQ(discard_read_ahead(&unit_, 0), kSuccess);
  EXPECT_FALSE(unit_.buffer.holds_read_ahead());
  EXPECT_EQ(unit_.buffer.read_ahead, 0u);
  EXPECT_EQ(unit_.buffer.current, unit_.buffer.start);
  EXPECT_EQ(unit_.channel.physical_position, 7u);
  ASSERT_EQ(put_record("new\r\n"), kBytesWritten);
  // The 5 new bytes cover offsets 7 to 11, the "secon" of the second line. Nothing cuts the file
  // here, so the "d", its line end and the third line stay.
  EXPECT_EQ(read_file(path_), "first\r\nnew\r\nd\r\nthird\r\n");
}

TEST_F(ChannelTest, StreamRecordTypeCountsUnconsumedBytesFromTheRecordLimit) {
  ASSERT_TRUE(write_to_file("0123456789"));
  unit_.record_type = record_type::kStream;
  // Limit less current is 10 - 4 = 6 unconsumed bytes, which takes the handle from 10 back to 4. A
  // step of 99 would point before the start of the file and fail, so using the wrong field shows.
  unit_.buffer.read_ahead = 99;  // not used for stream records
  unit_.buffer.current = unit_.buffer.start + 4;
  unit_.buffer.record_limit = unit_.buffer.start + 10;
  EXPECT_EQ(discard_read_ahead(&unit_, 0), kSuccess);
  EXPECT_EQ(platform::seek(unit_.handle, 0, platform::SeekFrom::Current), 4);
}

TEST_F(ChannelTest, FailedGiveBackIsAWriteError) {
  unit_.buffer.read_ahead = 100;  // before the start of the file
  // The system refuses a seek to a negative offset. The caller gets the write status 38, and the
  // system's own code is kept in os_error.
  EXPECT_EQ(discard_read_ahead(&unit_, 0), 38);
  EXPECT_EQ(unit_.os_error.meaning, platform::ErrorMeaning::Other);
  EXPECT_NE(unit_.os_error.native, 0);
  // The read-ahead is dropped even when the seek fails.
  EXPECT_FALSE(unit_.buffer.holds_read_ahead());
}

TEST_F(ChannelTest, GrowingInsideTheCapacityMovesTheLimitAndBlanksTheRoom) {
  char* start = unit_.buffer.start;
  std::memset(start, 'z', unit_.buffer.capacity);
  unit_.buffer.current = start + 100;
  // The high-water mark lies 20 bytes beyond current, so blanking from current would destroy bytes
  // 100 to 119 of the record.
  unit_.buffer.high_water = start + 120;
  EXPECT_EQ(grow_record_buffer(&unit_, 512), kSuccess);
  EXPECT_EQ(unit_.buffer.start, start) << "no reallocation needed";
  EXPECT_EQ(unit_.buffer.record_limit, start + 134 + 512);
  // Room goes from 134 to 646 and length from 132 to 644; the 2 bytes between them are for the CR
  // LF.
  EXPECT_EQ(unit_.buffer.record_room, 646u);
  EXPECT_EQ(unit_.record_length, 644);
  EXPECT_EQ(start[119], 'z') << "the record's bytes up to the high-water mark stay";
  // Blanks run from 120 up to the new limit, 646 - 120 = 526 bytes, and stop there.
  EXPECT_EQ(std::string(start + 120, 526), std::string(526, ' '));
  EXPECT_EQ(start[646], 'z');
}

TEST_F(ChannelTest, GrowingPastTheCapacityMovesTheBufferAndEveryAddressInIt) {
  // The wanted room, 134 + 512 = 646, does not fit in 200 bytes, which forces a new allocation of
  // 200 + 512 = 712.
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
  // Current, high water and limit are addresses into the old block, so they must be rebased on the
  // new start with their offsets 7, 7 and 646 kept.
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
  // Both conditions are needed: a length the program gave itself is refused with 41, and so are
  // fixed and segmented records even with a defaulted length.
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
  // 510 words of 4 bytes are 2040 bytes; the room of 2048 is 8 bytes more.
  unit_.record_length = 510;
  unit_.buffer.record_room = 2048;
  std::memset(unit_.buffer.start, 'u', unit_.buffer.capacity);
  EXPECT_EQ(grow_record_buffer(&unit_, 5), kSuccess);
  // The 5 bytes asked for become 8, two whole words: room 2048 + 8 = 2056, length 510 + 2 = 512
  // words.
  EXPECT_EQ(unit_.buffer.record_room, 2056u);
  EXPECT_EQ(unit_.record_length, 512);
  EXPECT_EQ(unit_.buffer.start[2050], 'u') << "unformatted room is not blanked";
}

TEST_F(ChannelTest, BufferedCutLeavesAnEmptyFileForTheHeldOutput) {
  ASSERT_TRUE(write_to_file(std::string(500, 'o')));
  ASSERT_EQ(platform::seek(unit_.handle, 0, platform::SeekFrom::Begin), 0);
  unit_.buffered = true;
  unit_.channel.truncate_pending = true;
  ASSERT_EQ(put_record(record(1)), kBytesWritten);
  // The first record is still held, so the cut falls at offset 0 and removes the 500 old bytes;
  // the flush then writes the record into an empty file.
  EXPECT_EQ(cut_after_first_record(&unit_), kSuccess);
  EXPECT_EQ(read_file(path_), "");
  EXPECT_EQ(flush_output(&unit_), kBytesWritten);
  EXPECT_EQ(read_file(path_), record(1));
}

TEST_F(ChannelTest, SeekToGivesTheOffsetOrAllBitsSet) {
  EXPECT_EQ(seek_to(unit_.handle, 12345), 12345u);
  EXPECT_EQ(platform::seek(unit_.handle, 0, platform::SeekFrom::Current), 12345);
  // 2 to the power 63 is one more than a signed 64-bit offset can hold, so it must come back as a
  // failure, not as a position.
  EXPECT_EQ(seek_to(unit_.handle, std::uint64_t{1} << 63), kSeekFailed);
  EXPECT_EQ(seek_to(platform::kNoHandle, 0), kSeekFailed);
}

}  // namespace
}  // namespace outfield
