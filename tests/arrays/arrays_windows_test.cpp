// A failed subscript check ends the run with status 408 whole: Windows
// keeps the message number where POSIX's 8 bits cannot.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>

#include "runtime/arrays.h"
#include "runtime/io_api.h"

namespace outfield {
namespace {

// ARRAY(2, 2)'s second subscript checked with the value 3.
void check_beyond_the_second_dimension() {
  runtime_startup();
  const ArrayDimension second{2, 8, 1};
  check_subscript(3, second, 2, "ARRAY");
}

TEST(ArrayDeathTest, AFailedSubscriptCheckEndsWithTheWholeStatus408) {
  EXPECT_EXIT(check_beyond_the_second_dimension(), ::testing::ExitedWithCode(408),
              ::testing::StartsWith(
                  "forrtl: severe (408): fort: (2): Subscript #2 of the array ARRAY "
                  "has value 3 which is greater than the upper bound of 2\n\r\n"));
}

}  // namespace
}  // namespace outfield
