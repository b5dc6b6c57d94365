// The built program end to end: a field file in a temporary directory, the
// program run there, and the bytes of standard output, standard error,
// "cxy.dat" and the exit status compared.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support/field_file.h"
#include "support/run_program.h"
#include "support/system.h"

namespace outfield::testing {
namespace {

// Each test writes an input field into its own temporary directory, runs the built program there
// through run() and compares the exit status, the output streams and the table read back from
// "cxy.dat". GoogleTest builds a new fixture for every test, so no table passes from one test to
// another, while successive runs within one test share the directory and see what the earlier run
// left.
class Driver : public ::testing::Test {
 protected:
  RunResult run(const std::vector<std::string>& arguments, const std::string& input = "",
                bool input_closed = false) {
    std::vector<std::string> argv{OUTFIELD_BINARY};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    RunOptions options;
    options.directory = dir.path();
    options.input = input;
    options.input_closed = input_closed;
    // Settings inherited from the caller's environment could change the output being compared, so
    // the child runs without them.
    options.unset = kOutputSettings;
    return run_program(argv, options);
  }
  std::string table() const { return read_file(dir.file("cxy.dat")); }

  TempDir dir;
};

// The field lists its values in column order, so the third one, 3.0E10, is element (1, 2) and
// becomes the second record. It is the only large value, hence one pause and one empty line as the
// reply.
TEST_F(Driver, WorkedExampleWithThePauseAnswered) {
  write_file(dir.file("in.bin"),
             field_file(2, 2, {bits_of(0.5f), bits_of(1.25f), bits_of(3.0e10f), bits_of(-7.0f)}));
  RunResult result = run({"in.bin"}, "\n");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, dimensions(2, 2) + console_cell(1, 2, "  3.0000001E+10") + kPrompt);
  EXPECT_EQ(table(), cell(1, 1, "  0.5000000    ") + cell(1, 2, "  3.0000001E+10") +
                         cell(2, 1, "   1.250000    ") + cell(2, 2, "  -7.000000    "));
  EXPECT_EQ(table().size(), 4u * 41u);
}

TEST_F(Driver, RecordsComeInLoopOrderWithTheSecondSubscriptFastest) {
  std::vector<std::uint32_t> values;
  for (int n = 1; n <= 6; ++n) values.push_back(bits_of(static_cast<float>(n)));
  write_file(dir.file("in.bin"), field_file(2, 3, values));
  RunResult result = run({"in.bin"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, dimensions(2, 3));
  // Storage order is column order: ARRAY(i, j) holds 1 + (i - 1) + 2 (j - 1).
  std::string expected;
  for (int i = 1; i <= 2; ++i) {
    for (int j = 1; j <= 3; ++j) {
      // With i = 1 and j = 3 this gives 1 + 2 * 2 = 5; the records therefore hold 1, 3, 5, 2, 4,
      // 6. One-digit values keep the 15-character width of the number.
      expected += cell(i, j, "   " + std::to_string(i + 2 * (j - 1)) + ".000000    ");
    }
  }
  EXPECT_EQ(table(), expected);
}

TEST_F(Driver, OnlyValuesAboveTheThresholdAreReported) {
  // 1.0E10 itself, the next real above it, +Infinity, NaN, -Infinity.
  const std::vector<std::uint32_t> values{0x501502F9, 0x501502FA, 0x7F800000, 0x7FC00000,
                                          0xFF800000};
  write_file(dir.file("in.bin"), field_file(5, 1, values));
  // Two empty lines answer two pauses: the comparison is strict, so 1.0E10 itself passes silently,
  // and NaN and -Infinity do not compare greater.
  RunResult result = run({"in.bin"}, "\n\n");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, dimensions(5, 1) + console_cell(2, 1, "  1.0000001E+10") + kPrompt +
                            console_cell(3, 1, " Infinity      ") + kPrompt);
  EXPECT_EQ(table(), cell(1, 1, "  1.0000000E+10") + cell(2, 1, "  1.0000001E+10") +
                         cell(3, 1, " Infinity      ") + cell(4, 1, " NaN           ") +
                         cell(5, 1, " -Infinity     "));
}

TEST_F(Driver, MissingInputFileReportsPausesAndEndsWithZero) {
  RunResult result = run({"missing.bin"}, "", true);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  // The name is reported at its full length of 1024 characters, blank-padded after the 11 of
  // "missing.bin".
  std::string name = "missing.bin" + std::string(1024 - 11, ' ');
  std::string expected = " Error from Write_Read_Ens_Analys:\r\n";
  expected += "  problem in  opening analysis file=\r\n";
  // Each output line takes a leading blank and 79 characters of the name. Twelve lines cover 12 *
  // 79 = 948 characters, and the last line carries the remaining 76.
  for (int k = 0; k < 12; ++k) {
    expected.append(" ").append(name, 79 * k, 79).append("\r\n");
  }
  expected.append(" ").append(name, 948).append("\r\n");
  expected += kPrompt;
  EXPECT_EQ(result.out, expected);
  EXPECT_FALSE(file_exists(dir.file("cxy.dat")));
}

TEST_F(Driver, NoArgumentEndsWithTheEndOfFileReportForTheInternalUnit) {
  RunResult result = run({});
  EXPECT_EQ(result.status, 24);
  EXPECT_EQ(result.out, "");
  // rfind from position 0 matches only at the start, so whatever follows the first line of the
  // report is left unchecked.
  EXPECT_EQ(result.err.rfind("forrtl: severe (24): end-of-file during read, unit -5, file "
                             "Internal List-Directed Read\r\n",
                             0),
            0u)
      << result.err;
  EXPECT_FALSE(file_exists(dir.file("cxy.dat")));
}

TEST_F(Driver, EmptyFieldCreatesAnEmptyTableOrLeavesAnOldOneUnchanged) {
  // A zero or negative extent gives loops that run no times, yet the dimensions are still printed
  // as read.
  write_file(dir.file("in.bin"), field_file(0, -5, {}));
  RunResult fresh = run({"in.bin"});
  EXPECT_EQ(fresh.status, 0);
  EXPECT_EQ(fresh.out, dimensions(0, -5));
  ASSERT_TRUE(file_exists(dir.file("cxy.dat")));
  EXPECT_EQ(table(), "");

  // The table is cut by writing a record; with none to write, the old bytes must survive.
  const std::string old = "old contents that stay\r\n";
  write_file(dir.file("cxy.dat"), old);
  RunResult again = run({"in.bin"});
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(table(), old);
}

TEST_F(Driver, LongerOldTableIsCutAfterTheFirstRecord) {
  // 5000 old bytes exceed the two new records of 41 bytes each, so any remainder would show in the
  // comparison.
  write_file(dir.file("cxy.dat"), std::string(5000, 'x'));
  write_file(dir.file("in.bin"), field_file(1, 2, {bits_of(0.5f), bits_of(-7.0f)}));
  RunResult result = run({"in.bin"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(table(), cell(1, 1, "  0.5000000    ") + cell(1, 2, "  -7.000000    "));
}

TEST_F(Driver, PauseRunsACommandThenContinuesOnAnEmptyLine) {
  write_file(dir.file("in.bin"), field_file(1, 1, {bits_of(3.0e10f)}));
  // The first line is run as a command and brings the prompt back; the empty second line ends the
  // pause.
  RunResult result = run({"in.bin"}, "echo answered-by-the-shell\n\n");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, dimensions(1, 1) + console_cell(1, 1, "  3.0000001E+10") + kPrompt +
                            echoed_line("answered-by-the-shell") + kPrompt);
  EXPECT_EQ(table(), cell(1, 1, "  3.0000001E+10"));
}

TEST_F(Driver, PauseAtTheEndOfInputContinuesTheRun) {
  write_file(dir.file("in.bin"), field_file(2, 1, {bits_of(3.0e10f), bits_of(4.0e10f)}));
  // With the input closed, both pauses meet the end of input, and each must let the loop go on to
  // the next record.
  RunResult result = run({"in.bin"}, "", true);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, dimensions(2, 1) + console_cell(1, 1, "  3.0000001E+10") + kPrompt +
                            console_cell(2, 1, "  4.0000000E+10") + kPrompt);
  EXPECT_EQ(table(), cell(1, 1, "  3.0000001E+10") + cell(2, 1, "  4.0000000E+10"));
}

TEST_F(Driver, QuotedArgumentKeepsBlanksAndSlashes) {
  write_file(dir.file("my field.bin"), field_file(1, 1, {bits_of(0.5f)}));
  // The apostrophes are part of the argument the program receives. Its list-directed read would
  // otherwise end the name at the blank, after "my".
  RunResult result = run({"'my field.bin'"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(table(), cell(1, 1, "  0.5000000    "));
}

}  // namespace
}  // namespace outfield::testing
