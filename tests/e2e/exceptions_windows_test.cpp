// Program exceptions end to end where Windows raises them: an exception code
// whose low 16 bits the handler's table has no row for.
#include <gtest/gtest.h>

#include "e2e/fault_runs.h"
#include "support/run_program.h"

namespace outfield::testing {
namespace {

TEST_F(Exceptions, AnExceptionCodeWithoutARowIsMessage172WithItsLowBits) {
  // C0000409: the low 16 bits are 0x409, 1033.
  expect_reported({"unknown",
                   "forrtl: severe (172): Program Exception - exception code = 0x409 (1033)\r\n",
                   172, nullptr});
}

}  // namespace
}  // namespace outfield::testing
