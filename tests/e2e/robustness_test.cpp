// The built program on damaged input, end to end: a first length far
// beyond the file fails the READ without taking its memory; the console's
// records printed into the table's own file.
// (robustness_posix_test.cpp meets the operating system's edges: closed
// standard descriptors, pipes and FIFOs, size limits, full disks, a killed
// run and a busy program file.)
#include <gtest/gtest.h>

#include <string>

#include "e2e/edges.h"
#include "e2e/traceback_rows.h"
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

// FOR_PRINT naming the table's own file: the console unit holds the file
// for writing and lets other handles only read it, so the table's OPEN gets
// it read-only and the table's first WRITE ends the run. No record is written
// over another through a second handle.
TEST_F(Edges, PrintingIntoTheTablesFileLeavesTheTableUnitReadOnly) {
  write_file(dir.file("in.bin"), plain_field(30, 30));
  const std::string line = "forrtl: severe (47): write to READONLY file, unit 1111, file " +
                           dir.file("cxy.dat") + "\r\n";
  for (const bool buffered : {false, true}) {
    SCOPED_TRACE(buffered ? "FORT_BUFFERED" : "unbuffered");
    write_file(dir.file("cxy.dat"), std::string(50000, 'x'));  // an old, longer table
    RunOptions printed = options();
    printed.env["FOR_PRINT"] = "cxy.dat";
    if (buffered) printed.env["FORT_BUFFERED"] = "yes";
    const RunResult result = run("in.bin", printed);
    EXPECT_EQ(result.status, 47);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.rfind(line + kHeader, 0), 0u) << result.err;
    const std::string got = table();
    EXPECT_TRUE(got == dimensions(30, 30)) << got.size() << " bytes, from: " << got.substr(0, 82);
  }
}

}  // namespace
}  // namespace outfield::testing
