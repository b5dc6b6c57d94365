// A body of test code run in a process of its own, for what ends a run or
// needs a run-time that has not started yet: what it writes to standard
// error and how it ends come back to the test.
#pragma once

#include <functional>
#include <string>

namespace outfield::testing {

struct ChildResult {
  int status = -1;  // exit status, or 128 + the number of the signal that ended it
  bool signaled = false;
  std::string err;
};

// Runs body as a death test's child: on POSIX forked from this process
// (unless the test chose another death test style), on Windows this test
// program started again and run up to the same point (TempDir tells how it
// finds its parent's files). A body that returns ends the child with
// status 0. Each call is one death test: where none could be run, the test
// fails. A child that runs the test again passes over the calls before its
// own, which give it an empty result: a test must not stop (ASSERT, throw)
// on the result of any call but its last, or that child never gets to its
// own.
ChildResult run_in_child(const std::function<void()>& body);

}  // namespace outfield::testing
