#include "support/child_run.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "support/system.h"

namespace outfield::testing {

ChildResult run_in_child(const std::function<void()>& body) {
  ChildResult result;
  // The death test's predicate and matcher run in this process: they keep
  // what the child left and let every outcome pass.
  EXPECT_EXIT(
      {
        body();
        end_child(0);
      },
      [&result](int raw) {
        result.status = decoded_exit_status(raw, &result.signaled);
        return true;
      },
      ::testing::Truly([&result](const std::string& err) {
        result.err = err;
        return true;
      }));
  return result;
}

}  // namespace outfield::testing
