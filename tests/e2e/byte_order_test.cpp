// The program on field files from other machines: big-endian files (made by
// hand and by gfortran, in several subrecords), VAX and IBM reals, a file
// read in the wrong byte order, record terminators, and the messages of bad
// settings. Each converted run must give the bytes of the native run.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "support/gfortran_fields.h"
#include "support/run_program.h"

namespace outfield::testing {
namespace {

const std::string kPrompt = "Fortran Pause - Enter command<CR> or <CR> to continue.\n";
const std::string kWarning96 =
    "forrtl: warning (96): F_UFMTENDIAN environment variable was ignored:erroneous syntax\r\n";

std::string word(std::uint32_t value, bool big_endian) {
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i) {
    int shift = big_endian ? 24 - 8 * i : 8 * i;
    bytes[i] = static_cast<char>((value >> shift) & 0xFF);
  }
  return bytes;
}

std::string record(const std::string& data, bool big_endian) {
  return word(static_cast<std::uint32_t>(data.size()), big_endian) + data +
         word(static_cast<std::uint32_t>(data.size()), big_endian);
}

// The stored form of a real in each data format.
enum class Format { Native, BigEndian, VaxF, IbmShort };

std::uint32_t ieee_bits(float value) {
  std::uint32_t bits;
  std::memcpy(&bits, &value, 4);
  return bits;
}

std::string stored_real(float value, Format format) {
  std::uint32_t ieee = ieee_bits(value);
  switch (format) {
    case Format::Native: return word(ieee, false);
    case Format::BigEndian: return word(ieee, true);
    case Format::VaxF: {
      // A normal IEEE value two binades from the top: the exponent field two
      // higher, stored as two little-endian words, the high one first.
      std::uint32_t vax = value == 0 ? 0 : ieee + (2u << 23);
      return word((vax << 16) | (vax >> 16), false);
    }
    case Format::IbmShort: {
      // Values with at most 21 significant bits: sign, power of 16, fraction.
      std::uint32_t sign = value < 0 ? 0x80000000u : 0;
      double magnitude = std::fabs(value);
      int characteristic = 64;
      for (; magnitude >= 1; ++characteristic) magnitude /= 16;
      for (; magnitude != 0 && magnitude < 1.0 / 16; --characteristic) magnitude *= 16;
      auto fraction = static_cast<std::uint32_t>(std::ldexp(magnitude, 24));
      return word(sign | static_cast<std::uint32_t>(characteristic) << 24 | fraction, true);
    }
  }
  return {};
}

// NX, NY and the field in a data format; integers and lengths are big-endian
// for the big-endian and IBM formats.
std::string field_file(std::int32_t nx, std::int32_t ny, const std::vector<float>& values,
                       Format format) {
  bool big = format == Format::BigEndian || format == Format::IbmShort;
  std::string cells;
  for (float v : values) cells += stored_real(v, format);
  return record(word(static_cast<std::uint32_t>(nx), big) +
                    word(static_cast<std::uint32_t>(ny), big),
                big) +
         record(cells, big);
}

// Values every format holds exactly, above and below the reporting
// threshold's neighbourhood, negatives and zero.
const std::vector<float> kValues{0.5f, 1.25f, -7.0f, 0.0f, 1024.0f, -118.625f};

class ByteOrder : public ::testing::Test {
 protected:
  RunResult run(const std::map<std::string, std::string>& env, const std::string& file = "in.bin") {
    RunOptions options;
    options.directory = dir.path();
    options.input_closed = true;
    options.env = env;
    options.unset = {"F_UFMTENDIAN",
                     "FORT_CONVERT18",
                     "FORT_CONVERT.bin",
                     "FORT_CONVERT_bin",
                     "FOR_FMT_TERMINATOR",
                     "FORT_BUFFERED",
                     "FORT_FMT_RECL",
                     "FORT_BUFFERCOUNT",
                     "FORT_BLOCKSIZE",
                     "FOR_DISABLE_STACK_TRACE",
                     "FORT0",
                     "FORT6",
                     "FOR_PRINT"};
    for (const auto& [name, value] : env) std::erase(options.unset, name);
    return run_program({OUTFIELD_BINARY, file}, options);
  }
  std::string table() const { return read_file(dir.file("cxy.dat")); }

  // The run on the native file: what every converted run must give.
  void run_native(std::int32_t nx, std::int32_t ny, const std::vector<float>& values) {
    write_file(dir.file("in.bin"), field_file(nx, ny, values, Format::Native));
    native = run({});
    ASSERT_EQ(native.status, 0) << native.err;
    native_table = table();
    ASSERT_FALSE(native_table.empty());
  }
  void expect_native_result(const RunResult& result, const std::string& why) {
    EXPECT_EQ(result.status, 0) << why << "\n" << result.err;
    EXPECT_EQ(result.err, "") << why;
    EXPECT_EQ(result.out, native.out) << why;
    EXPECT_EQ(table(), native_table) << why;
  }

  TempDir dir;
  RunResult native;
  std::string native_table;
};

TEST_F(ByteOrder, BigEndianFileUnderEitherVariableGivesTheNativeTable) {
  ASSERT_NO_FATAL_FAILURE(run_native(2, 3, kValues));
  write_file(dir.file("in.bin"), field_file(2, 3, kValues, Format::BigEndian));
  expect_native_result(run({{"F_UFMTENDIAN", "big"}}), "F_UFMTENDIAN=big");
  expect_native_result(run({{"FORT_CONVERT18", "BIG_ENDIAN"}}), "FORT_CONVERT18=BIG_ENDIAN");
  expect_native_result(run({{"F_UFMTENDIAN", "little;big:18"}}), "F_UFMTENDIAN=little;big:18");
  expect_native_result(run({{"F_UFMTENDIAN", "little"}, {"FORT_CONVERT18", "big_endian"}}),
                       "FORT_CONVERT18 over F_UFMTENDIAN");
}

TEST_F(ByteOrder, ForeignRealsGiveTheNativeTable) {
  ASSERT_NO_FATAL_FAILURE(run_native(3, 2, kValues));
  write_file(dir.file("in.bin"), field_file(3, 2, kValues, Format::VaxF));
  expect_native_result(run({{"FORT_CONVERT.bin", "VAXD"}}), "VAX F reals, FORT_CONVERT.bin=VAXD");
  expect_native_result(run({{"FORT_CONVERT_bin", "vaxg"}}), "VAX F reals, FORT_CONVERT_bin=vaxg");
  write_file(dir.file("in.bin"), field_file(3, 2, kValues, Format::IbmShort));
  expect_native_result(run({{"FORT_CONVERT18", "IBM"}}), "IBM reals, FORT_CONVERT18=IBM");
}

TEST_F(ByteOrder, GfortranBigEndianFileInSubrecordsGivesTheNativeTable) {
  // 60 x 50 reals: 12000 bytes, more than the unit's buffer, in subrecords
  // of 1000 bytes (tests/input/fortran/fields.txt).
  const std::string native_file = gfortran_field_path("native_60x50");
  if (native_file.empty()) GTEST_SKIP() << "gfortran is not installed";
  write_file(dir.file("in.bin"), read_file(native_file));
  native = run({});
  ASSERT_EQ(native.status, 0) << native.err;
  native_table = table();
  ASSERT_EQ(native_table.size(), 60u * 50u * 41u);

  write_file(dir.file("in.bin"),
             read_file(gfortran_field_path("big_endian_60x50_in_subrecords_of_1000")));
  expect_native_result(run({{"F_UFMTENDIAN", "big"}}), "gfortran big-endian, F_UFMTENDIAN=big");
  expect_native_result(run({{"FORT_CONVERT18", "BIG_ENDIAN"}}),
                       "gfortran big-endian, FORT_CONVERT18");
}

TEST_F(ByteOrder, LittleEndianFileReadBigEndianFailsAndWritesNoTable) {
  std::vector<float> values(4000, 1.5f);  // 16000 bytes: more than the unit's buffer
  write_file(dir.file("in.bin"), field_file(100, 40, values, Format::Native));
  RunResult result = run({{"F_UFMTENDIAN", "big"}});
  // The first length reads as 134217728: the file ends inside that record
  // (or the buffer cannot grow to it).
  const std::string file = dir.file("in.bin");
  if (result.status == 98) {
    EXPECT_EQ(result.err
                  .rfind("forrtl: severe (98): cannot allocate memory for the file buffer - out of "
                         "memory, unit 18, file " +
                             file + "\r\n",
                         0),
              0u)
        << result.err;
  } else {
    EXPECT_EQ(result.status, 39);
    EXPECT_EQ(result.err.rfind("forrtl: severe (39): error during read, unit 18, file " + file +
                                   "\r\n",
                               0),
              0u)
        << result.err;
  }
  EXPECT_EQ(result.out, "");
  EXPECT_FALSE(file_exists(dir.file("cxy.dat")));
}

TEST_F(ByteOrder, TerminatorLfForTheTableLeavesTheConsoleWithCrLf) {
  ASSERT_NO_FATAL_FAILURE(run_native(2, 3, kValues));
  RunResult result = run({{"FOR_FMT_TERMINATOR", "LF:1111"}});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, native.out);
  ASSERT_NE(result.out.find("\r\n"), std::string::npos);
  std::string expected;
  for (std::size_t at = 0; at < native_table.size(); at += 41)
    expected += native_table.substr(at, 39) + "\n";
  EXPECT_EQ(table(), expected);
  EXPECT_EQ(table().size(), 6u * 40u);
}

TEST_F(ByteOrder, BadSettingsAreWarnedAboutOrFailTheOpen) {
  ASSERT_NO_FATAL_FAILURE(run_native(2, 3, kValues));

  // Bad syntax: warning 96, then the run as if the variable were unset.
  for (const char* value : {"10-5", "7,", "x", "big;"}) {
    RunResult result = run({{"F_UFMTENDIAN", value}});
    EXPECT_EQ(result.status, 0) << value;
    EXPECT_EQ(result.err, kWarning96) << value;
    EXPECT_EQ(result.out, native.out) << value;
    EXPECT_EQ(table(), native_table) << value;
  }
  RunResult terminator = run({{"FOR_FMT_TERMINATOR", "lf"}});
  EXPECT_EQ(terminator.err, kWarning96);
  EXPECT_EQ(table(), native_table);

  // An unknown format name fails the OPEN with 46, which the program meets
  // with its own message and a pause.
  write_file(dir.file("cxy.dat"), "kept\r\n");
  RunResult unknown = run({{"FORT_CONVERT18", "nonsense"}});
  EXPECT_EQ(unknown.status, 0);
  EXPECT_EQ(unknown.err, "");
  std::string name = "in.bin" + std::string(1024 - 6, ' ');
  std::string expected =
      " Error from Write_Read_Ens_Analys:\r\n  problem in  opening analysis file=\r\n";
  for (int k = 0; k < 12; ++k) expected.append(" ").append(name, 79 * k, 79).append("\r\n");
  expected.append(" ").append(name, 948).append("\r\n");
  EXPECT_EQ(unknown.out, expected + kPrompt);
  EXPECT_EQ(table(), "kept\r\n");
}

TEST_F(ByteOrder, AReservedVaxOperandIsReportedAndReadsAsNaN) {
  std::vector<float> values = kValues;
  values[3] = std::nanf("");
  ASSERT_NO_FATAL_FAILURE(run_native(3, 2, values));
  std::string file = field_file(3, 2, kValues, Format::VaxF);
  // Element 4 (the zero) becomes a reserved operand: sign set, exponent 0.
  const std::size_t fourth = 4 + 8 + 4 + 4 + 3 * 4;
  file[fourth + 1] = static_cast<char>(0x80);
  write_file(dir.file("in.bin"), file);
  RunResult result = run({{"FORT_CONVERT.bin", "VAXD"}});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "forrtl: info (95): floating point conversion failed\r\n");
  EXPECT_EQ(result.out, native.out);
  EXPECT_EQ(table(), native_table);
}

}  // namespace
}  // namespace outfield::testing
