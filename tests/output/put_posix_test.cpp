// Text record framing when the system refuses the hand-over: a write and a
// cut that fail through the fake system calls.
#include "runtime/output/for_put.h"

#include <errno.h>

#include <string>

#include <gtest/gtest.h>

#include "support/fake_calls.h"
#include "support/text_unit.h"

namespace outfield {
namespace {

using testing_support::ScratchTextUnit;
using testing_support::TextUnitShape;

// With no cut pending, the refused write alone accounts for the 38. The unit's os_error must keep
// both the raw errno and its translated meaning after the fake calls have gone out of scope.
TEST(HandOver, RefusedWriteGives38WithTheSystemsReasonKept) {
  ScratchTextUnit scratch(TextUnitShape{});
  ASSERT_EQ(start_text_record(&scratch.unit), kSuccess);
  scratch.place("abc");
  {
    testing::FakeCalls calls;
    calls.fail(testing::Call::write, ENOSPC);
    EXPECT_EQ(put_text_record(&scratch.unit), 38);
  }
  EXPECT_EQ(scratch.unit.os_error.native, ENOSPC);
  EXPECT_EQ(scratch.unit.os_error.meaning, platform::ErrorMeaning::DiskFull);
  // A record is counted by the start that follows its put, so the count proves nothing until this
  // second start has run.
  ASSERT_EQ(start_text_record(&scratch.unit), kSuccess);
  EXPECT_EQ(scratch.unit.record_count, 0u) << "a record that did not go out is not counted";
}

// The pending flag is cleared even though ftruncate failed. That is why the second put succeeds
// while the fake calls are still in place: it has no cut left to attempt.
TEST(HandOver, FailedCutGives38AndIsNotTriedAgain) {
  ScratchTextUnit scratch(TextUnitShape{}, "old contents");
  scratch.unit.channel.truncate_pending = true;
  testing::FakeCalls calls;
  calls.fail(testing::Call::ftruncate, EIO);
  ASSERT_EQ(start_text_record(&scratch.unit), kSuccess);
  scratch.place("abc");
  EXPECT_EQ(put_text_record(&scratch.unit), 38);
  EXPECT_EQ(scratch.unit.os_error.native, EIO);
  EXPECT_FALSE(scratch.unit.channel.truncate_pending);
  ASSERT_EQ(start_text_record(&scratch.unit), kSuccess);
  scratch.place("def");
  EXPECT_EQ(put_text_record(&scratch.unit), kSuccess);
}

}  // namespace
}  // namespace outfield
