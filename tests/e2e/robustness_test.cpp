// The built program on damaged input, end to end: a first length far
// beyond the file fails the READ without taking its memory.
// (robustness_posix_test.cpp meets the operating system's edges: closed
// standard descriptors, pipes and FIFOs, size limits, full disks, a killed
// run and a busy program file.)
#include <gtest/gtest.h>

#include <string>

#include "e2e/edges.h"
#include "support/field_file.h"
#include "support/run_program.h"

namespace outfield::testing {
namespace {

TEST_F(Edges, AHugeFirstLengthFailsTheReadWithoutTakingItsMemory) {
  write_file(dir.file("in.bin"), le32(0x7fffffff) + std::string(100000, '\0'));
  RunResult result = run("in.bin");
  EXPECT_EQ(result.status, 39);
  EXPECT_EQ(result.err.rfind("forrtl: severe (39): error during read, unit 18, file " +
                                 dir.file("in.bin") + "\r\n",
                             0),
            0u)
      << result.err;
  EXPECT_FALSE(file_exists(dir.file("cxy.dat")));
}

}  // namespace
}  // namespace outfield::testing
