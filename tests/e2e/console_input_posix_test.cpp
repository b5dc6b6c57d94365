// The input file given as the standard input under another name
// (/dev/stdin, /proc/self/fd/0): a second handle on the same file or pipe.
// The bytes of its records are never the operator's replies; what follows
// the field is.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "e2e/edges.h"
#include "support/field_file.h"
#include "support/read_file.h"
#include "support/run_program.h"

namespace outfield::testing {
namespace {

TEST_F(Edges, TheInputFileAsStandardInputUnderAnotherNameNeverRunsItsRecords) {
  // A large first value, then values whose bytes are command lines (each
  // large too, so every one of them pauses).
  const std::string commands = "\ntouch FROM_FIELD\n\n\n";
  std::vector<std::uint32_t> values = {bits_of(3.0e10f)};
  for (std::size_t at = 0; at < commands.size(); at += 4) {
    std::uint32_t word = 0;
    for (std::size_t k = 0; k < 4 && at + k < commands.size(); ++k) {
      word |= static_cast<std::uint32_t>(static_cast<unsigned char>(commands[at + k])) << (8 * k);
    }
    values.push_back(word);
  }
  const int ny = static_cast<int>(values.size());
  const std::string feed =
      field_file(1, ny, values) + "touch AFTER_FIELD\n" + std::string(ny + 1, '\n');
  for (const char* name : {"'/dev/stdin'", "'/proc/self/fd/0'"}) {
    for (const bool from_file : {true, false}) {
      SCOPED_TRACE(std::string(name) + (from_file ? " < file" : " < pipe"));
      const RunResult result = run_fed(name, feed, from_file);
      EXPECT_EQ(result.status, 0) << result.err;
      EXPECT_FALSE(file_exists(dir.file("FROM_FIELD"))) << "a record's bytes ran as a command";
      EXPECT_TRUE(file_exists(dir.file("AFTER_FIELD"))) << "what follows the field was lost";
      EXPECT_EQ(table().size(), kRecordBytes * ny);
      EXPECT_EQ(table().substr(0, kRecordBytes), cell(1, 1, "  3.0000001E+10"));
      std::remove(dir.file("FROM_FIELD").c_str());
      std::remove(dir.file("AFTER_FIELD").c_str());
    }
  }
}

}  // namespace
}  // namespace outfield::testing
