// The program at the operating system's edges: fields, a scratch directory
// for the runs, and what a cut-short table may hold.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/field_file.h"
#include "support/run_program.h"

namespace outfield::testing {

inline constexpr std::size_t kRecordBytes = 41;

// An nx by ny field of small reals below the threshold: no pause.
inline std::string plain_field(int nx, int ny) {
  std::vector<std::uint32_t> values;
  for (int k = 0; k < nx * ny; ++k) values.push_back(bits_of(static_cast<float>(k) * 0.25f));
  return field_file(nx, ny, values);
}

class Edges : public ::testing::Test {
 protected:
  RunOptions options() const {
    RunOptions options;
    options.directory = dir.path();
    options.unset = kOutputSettings;
    options.input_closed = true;
    return options;
  }
  RunResult run(const std::string& argument, const RunOptions& with) const {
    return run_program({OUTFIELD_BINARY, argument}, with);
  }
  RunResult run(const std::string& argument) const { return run(argument, options()); }
  // A run whose standard input holds input, in a regular file or a pipe.
  RunResult run_fed(const std::string& argument, const std::string& input,
                    bool from_file = false) const {
    RunOptions fed = options();
    fed.input_closed = false;
    fed.input_from_file = from_file;
    fed.input = input;
    return run(argument, fed);
  }

  // The table of a plain run on the field, from a scratch directory.
  static std::string full_table(const std::string& field) {
    TempDir scratch;
    write_file(scratch.file("in.bin"), field);
    RunOptions plain;
    plain.directory = scratch.path();
    plain.unset = {"FORT_BUFFERED"};
    plain.input_closed = true;
    RunResult result = run_program({OUTFIELD_BINARY, "in.bin"}, plain);
    EXPECT_EQ(result.status, 0) << result.err;
    return read_file(scratch.file("cxy.dat"));
  }

  std::string table() const { return read_file(dir.file("cxy.dat")); }

  TempDir dir;
};

// Whole records of the full table, and nothing else.
inline ::testing::AssertionResult whole_record_prefix(const std::string& got,
                                                      const std::string& full) {
  if (got.size() % kRecordBytes != 0) {
    return ::testing::AssertionFailure() << got.size() << " bytes are no whole number of records";
  }
  if (full.compare(0, got.size(), got) != 0) {
    return ::testing::AssertionFailure()
           << "the " << got.size() << " bytes are not the table's first";
  }
  return ::testing::AssertionSuccess();
}

}  // namespace outfield::testing
