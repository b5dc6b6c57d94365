// The fatal report of the built program where POSIX's resource limits end
// the run: the dump flags' abort without a core file, and a file-size limit
// that fails a write of the table.
#include <gtest/gtest.h>

#include <signal.h>

#include <string>

#include "e2e/fatal_report.h"
#include "support/run_program.h"

namespace outfield::testing {
namespace {

TEST_F(FatalReport, DumpFlagsEndThroughAbort) {
  for (const char* flag : {"f77_dump_flag", "vexmark_dump_flag"}) {
    const RunResult result = run({{flag, "T"}}, "ulimit -c 0");
    EXPECT_TRUE(result.signaled) << flag;
    EXPECT_EQ(result.status, 128 + SIGABRT) << flag;
    expect_terse_report(result.err);
  }
}

TEST_F(FatalReport, WriteFailureKeepsEveryRecordWrittenBeforeIt) {
  // 100 records of 41 bytes against a file-size limit of one or two blocks.
  write_file(dir.file("in.bin"), field(10, 10, 100));
  const RunResult result = run({}, "ulimit -f 1");
  EXPECT_EQ(result.status, 38);
  const std::string line =
      "forrtl: severe (38): error during write, unit 1111, file " + dir.file("cxy.dat") + "\r\n";
  const std::size_t at = result.err.find(line);
  ASSERT_NE(at, std::string::npos) << result.err;
  ASSERT_EQ(result.err.substr(at + line.size(), kHeader.size()), kHeader);
  bool driver_seen = false;
  for (const Row& row : rows_of(result.err.substr(at + line.size() + kHeader.size()))) {
    driver_seen = driver_seen || row.routine == "MAIN__";
  }
  EXPECT_TRUE(driver_seen) << result.err;

  std::string expected;
  for (int i = 1; i <= 10; ++i) {
    for (int j = 1; j <= 10; ++j) {
      const std::string first = std::to_string(i), second = std::to_string(j);
      expected += std::string(12 - first.size(), ' ') + first +
                  std::string(12 - second.size(), ' ') + second + "  0.5000000    \r\n";
    }
  }
  const std::string table = read_file(dir.file("cxy.dat"));
  EXPECT_GE(table.size(), 12u * 41u);
  EXPECT_LT(table.size(), expected.size());
  EXPECT_EQ(table, expected.substr(0, table.size()));
}

}  // namespace
}  // namespace outfield::testing
