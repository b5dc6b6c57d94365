// The fatal report of the built program under Windows: its message line
// names the input file by its Windows path, which Wine gives on drive Z:
// for a file of the build machine's tree.
#include <gtest/gtest.h>

#include <string>

#include "e2e/fatal_report.h"
#include "support/run_program.h"

namespace outfield::testing {
namespace {

TEST_F(FatalReport, TheMessageLineNamesTheFileByItsWindowsPath) {
  const RunResult result = run();
  EXPECT_EQ(result.status, 67);
  const std::string start =
      "forrtl: severe (67): input statement requires too much data, unit 18, file Z:\\";
  ASSERT_EQ(result.err.substr(0, start.size()), start) << result.err;
  const std::string line = result.err.substr(0, result.err.find("\r\n") + 2);
  EXPECT_EQ(line, line67());
  EXPECT_EQ(line.find('/'), std::string::npos) << "backslashes only: " << line;
  EXPECT_NE(line.find("\\in.bin\r\n"), std::string::npos) << line;
}

}  // namespace
}  // namespace outfield::testing
