// The record buffer's own steps: where records begin after held output, what
// input compaction keeps, and, in the checked build, that a step that would
// leave an address outside the storage stops the run where it happens.
#include "runtime/units/record_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace outfield {
namespace {

// Runs a 64-byte buffer with 16 bytes of record room through its output, input and widening steps,
// checking the pointers after each one. The output path is begin_record, hold and written_out; the
// input path is received, set_next_unread, compact and give_back. The fixture object and its
// storage are new for each test, so the steps inside one test build on each other but not on
// another test.
class RecordBufferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    buffer_.capacity = 64;
    buffer_.record_room = 16;
    ASSERT_TRUE(allocate_buffer_storage(buffer_));
  }
  void TearDown() override { release_buffer_storage(buffer_); }

  RecordBuffer buffer_;
};

TEST_F(RecordBufferTest, RecordsBeginAfterHeldOutputUntilItIsWrittenOut) {
  buffer_.begin_record(4, 15);
  EXPECT_EQ(buffer_.current, buffer_.start + 4);
  EXPECT_EQ(buffer_.record_limit, buffer_.start + 15);
  EXPECT_FALSE(buffer_.holds_output());

  buffer_.current = buffer_.start + 10;
  buffer_.hold(buffer_.current);
  EXPECT_TRUE(buffer_.holds_output());
  // The same arguments now count from the held output's end at 10: the limit is 10 + 15 = 25 and
  // the room to the end is 64 - 10 = 54.
  buffer_.begin_record(0, 15);
  EXPECT_EQ(buffer_.record_start(), buffer_.start + 10);
  EXPECT_EQ(buffer_.current, buffer_.start + 10);
  EXPECT_EQ(buffer_.record_limit, buffer_.start + 25);
  EXPECT_EQ(buffer_.room_to_end(), 54);

  buffer_.written_out();
  EXPECT_FALSE(buffer_.holds_output());
  buffer_.begin_record(0, 15);
  EXPECT_EQ(buffer_.current, buffer_.start);
}

TEST_F(RecordBufferTest, CompactionKeepsTheUnreadBytesAndSaysHowFarTheFileMoved) {
  std::memcpy(buffer_.start, "0123456789", 10);
  buffer_.received(10);
  EXPECT_EQ(buffer_.read_ahead, 10u);
  buffer_.set_next_unread(buffer_.start + 7);
  EXPECT_TRUE(buffer_.holds_read_ahead());
  // Seven bytes were read, so the three left move to the start, and the free room becomes 64 - 3 =
  // 61.
  EXPECT_EQ(buffer_.compact(), 7u);
  EXPECT_EQ(std::string(buffer_.start, buffer_.read_ahead), "789");
  EXPECT_EQ(buffer_.next_unread(), buffer_.start);
  EXPECT_EQ(buffer_.input_room(), 61u);
  EXPECT_EQ(buffer_.compact(), 0u) << "nothing in front of the unread bytes";

  buffer_.give_back();
  EXPECT_FALSE(buffer_.holds_read_ahead());
  EXPECT_EQ(buffer_.input_end, buffer_.start);
}

TEST_F(RecordBufferTest, WideningMovesTheStorageAndBlanksTheNewRoom) {
  buffer_.begin_record(0, 15);
  std::memcpy(buffer_.start, "abc", 3);
  buffer_.current = buffer_.start + 3;
  // Adding 100 raises the capacity to 164, the room from 16 to 116 and the limit from 15 to 115.
  // Blanks fill offsets 3 to 114, which is 112 bytes.
  ASSERT_TRUE(widen_record(buffer_, 100, true));
  EXPECT_EQ(buffer_.capacity, 164u);
  EXPECT_EQ(buffer_.record_room, 116u);
  EXPECT_EQ(buffer_.record_limit, buffer_.start + 115);
  EXPECT_EQ(buffer_.current, buffer_.start + 3);
  EXPECT_EQ(std::string(buffer_.start, 3), "abc");
  EXPECT_EQ(std::string(buffer_.start + 3, 112), std::string(112, ' '));
}

#ifdef OUTFIELD_CHECK_INVARIANTS
TEST_F(RecordBufferTest, AStepThatLeavesTheStorageStopsTheRun) {
  // The limit of 65 is one more than the capacity, the smallest value that must stop the run.
  EXPECT_DEATH(buffer_.begin_record(0, 65), "");
  EXPECT_DEATH(buffer_.received(65), "");
  buffer_.current = buffer_.start + 8;
  EXPECT_DEATH(buffer_.hold(buffer_.start + 9), "") << "held output past the current position";
}
#endif

}  // namespace
}  // namespace outfield
