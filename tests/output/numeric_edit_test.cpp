// Fields of integers, logicals and 4-byte reals, byte for byte, from bit
// patterns; random patterns against the exact reference.
#include "runtime/output/numeric_edit.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "tests/output/real4_reference.h"

namespace outfield {
namespace {

// Checks how numbers become text at three levels: edit_list_field with a filled request,
// edit_integer and edit_real4 with free widths and flags, and real4_to_decimal, which yields
// digits and an exponent. Reals enter mostly as bit patterns, so that subnormals, signed zeros and
// NaN payloads are exact. The field helpers edit into a buffer one character longer than the field
// and check that the extra # survives. The earlier tests compare with fields written out by hand;
// the later ones take patterns from fixed seeds or around powers of ten and compare with the
// functions of the reference namespace.
float from_bits(std::uint32_t bits) { return std::bit_cast<float>(bits); }

// Builds the expected field from its text and the blanks on both sides. The three parts must add
// up to the field width: 1.000000 with 3 before and 4 after gives 3 + 8 + 4 = 15 columns.
std::string spaced(int before, const std::string& text, int after) {
  return std::string(static_cast<std::size_t>(before), ' ') + text +
         std::string(static_cast<std::size_t>(after), ' ');
}

// Sign and decimal symbol stay Unset unless given, so a rounding test changes nothing but the
// rounding.
EditModes modes_of(RoundingMode rounding, SignMode sign = SignMode::Unset,
                   DecimalSymbolMode decimal = DecimalSymbolMode::Unset) {
  EditModes m;
  m.rounding = rounding;
  m.sign = sign;
  m.decimal = decimal;
  return m;
}

// The Real4 field as the list writer requests it.
struct Edited {
  // The 15 or 12 columns of the field, without the guard character behind them.
  std::string text;
  StatusCode result;
};

// Edits one 4-byte real with the fixed shape w 15, d 7, e 2, k 1. The width just holds a blank, a
// sign, one digit, the point, seven digits and a four-character exponent: 1 + 1 + 1 + 1 + 7 + 4 =
// 15, as in " -1.0000000E+10".
Edited list_real(std::uint32_t bits, EditModes modes = {}) {
  const float value = from_bits(bits);
  FieldRequest request;
  request.value = &value;
  request.type_code = item_type::kReal4;
  request.editing = EditKind::General;
  request.w = 15;
  request.d = 7;
  request.e = 2;
  request.k = 1;
  request.modes = modes;
  char out[16];
  // Filling with # makes a column that the edit leaves alone visible in the comparison, and gives
  // the guard at index 15 a known value.
  std::memset(out, '#', sizeof out);
  const StatusCode r = edit_list_field(request, out);
  EXPECT_EQ(out[15], '#') << "wrote past the field";
  return {std::string(out, 15), r};
}

// The integer counterpart of list_real, with 12 columns and the guard at index 12. The most
// negative 4-byte value needs 11 characters, so even that one keeps a blank in front.
Edited list_integer(std::int32_t value, EditModes modes = {}) {
  FieldRequest request;
  request.value = &value;
  request.type_code = item_type::kInteger4;
  request.editing = EditKind::Integer;
  request.w = 12;
  // For an integer, d is the least number of digits; with 1 the value 0 is expected as a single 0
  // rather than as blanks.
  request.d = 1;
  request.modes = modes;
  char out[13];
  std::memset(out, '#', sizeof out);
  const StatusCode r = edit_list_field(request, out);
  EXPECT_EQ(out[12], '#') << "wrote past the field";
  return {std::string(out, 12), r};
}

// Calls edit_real4 directly, for shapes that list_real does not offer. w must not be negative
// here, because it sizes the string: the string holds w + 1 characters, and the last one is the
// guard, dropped before the field is returned. The status goes out through result.
std::string real_field(std::uint32_t bits, std::int32_t w, std::int32_t k, std::int32_t d,
                       std::int32_t e, std::uint32_t flags, EditModes modes, StatusCode* result) {
  std::string out(static_cast<std::size_t>(w) + 1, '#');
  *result = edit_real4(from_bits(bits), w, k, d, e, flags, out.data(), modes);
  EXPECT_EQ(out.back(), '#') << "wrote past the field";
  out.pop_back();
  return out;
}

// Builds the field that the reference expects. The sign bit is removed before the expansion and
// passed on separately, so the digits depend on the magnitude alone while the directed rounding
// modes still learn the sign.
std::string reference_field(std::uint32_t bits, int w, int d, int e, RoundingMode rounding,
                            bool plus, char point) {
  const reference::Expansion x = reference::expand(bits & 0x7FFFFFFF);
  // The rounding mode is carried over by its number, so the values 1 to 5 of RoundingMode and of
  // reference::Mode have to mean the same modes. A number outside that range is treated as
  // nearest.
  int mode = static_cast<int>(rounding);
  if (mode < 1 || mode > 5) mode = reference::kNearest;
  std::string out(static_cast<std::size_t>(w), '#');
  reference::general_field(x, (bits >> 31) != 0, w, d, e, static_cast<reference::Mode>(mode), plus,
                           point, out.data());
  return out;
}

// ---- worked examples ---------------------------------------------------------

struct RealCase {
  // The value as its IEEE single-precision pattern, which avoids relying on how the compiler
  // converts a decimal literal.
  std::uint32_t bits;
  // Blanks in front of the text; before, the length of text and after must total 15.
  int before;
  const char* text;
  int after;
};

// The default request covers both forms. The fixed form shows seven significant digits and leaves
// the four exponent columns blank, as in 12345.68; the exponent form shows eight, as in
// 1.0000000E+10. Zero takes the exponent form, and negative zero loses its sign. NaN and the
// infinities start at the left, after one blank.
TEST(RealListField, WorkedExamplesByteForByte) {
  const RealCase cases[] = {
      {0x00000000, 2, "0.0000000E+00", 0},
      {0x80000000, 2, "0.0000000E+00", 0},
      {0x3F800000, 3, "1.000000", 4},
      {0x3FC00000, 3, "1.500000", 4},
      {0xBFC00000, 2, "-1.500000", 4},
      {0x3DCCCCCD, 2, "0.1000000", 4},
      {0xBDCCCCCD, 1, "-0.1000000", 4},
      {0x3DCCCCCC, 2, "9.9999994E-02", 0},
      {0x3C23D70A, 2, "9.9999998E-03", 0},
      {0x3F000000, 2, "0.5000000", 4},
      {0x44800200, 3, "1024.062", 4},
      {0x4640E6B6, 3, "12345.68", 4},
      {0x4B18967F, 3, "9999999.", 4},
      {0x4B189680, 2, "1.0000000E+07", 0},
      {0x501502F9, 2, "1.0000000E+10", 0},
      {0x51BA43B7, 2, "9.9999998E+10", 0},
      {0x7F7FFFFF, 2, "3.4028235E+38", 0},
      {0x000116C2, 2, "9.9999461E-41", 0},
      {0x00000001, 2, "1.4012985E-45", 0},
      {0x7FC00000, 1, "NaN", 11},
      {0x7F800000, 1, "Infinity", 6},
      {0xFF800000, 1, "-Infinity", 5},
      // the records of the conversion run and of the console line
      {0x3FA00000, 3, "1.250000", 4},
      {0x50DF8476, 2, "3.0000001E+10", 0},
      {0xC0E00000, 2, "-7.000000", 4},
      {0x51000000, 2, "3.4359738E+10", 0},
  };
  // The pattern is printed in hexadecimal on a mismatch, which identifies the row even when two
  // values look alike in decimal.
  for (const RealCase& c : cases) {
    const Edited got = list_real(c.bits);
    EXPECT_EQ(got.text, spaced(c.before, c.text, c.after)) << std::hex << c.bits;
    EXPECT_EQ(got.result, field_result::kWritten) << std::hex << c.bits;
  }
}

TEST(RealListField, NaNNeverShowsASignAndKeepsAnyPayload) {
  // All five have the exponent bits set and a nonzero fraction. 0xFFC00000 and 0xFFFFFFFF also
  // carry the sign bit, and 0x7F800001 and 0x7FBFFFFF have the quiet bit clear; none of this may
  // show in the field.
  for (std::uint32_t bits : {0x7FC00000u, 0xFFC00000u, 0x7F800001u, 0xFFFFFFFFu, 0x7FBFFFFFu}) {
    EXPECT_EQ(list_real(bits).text, spaced(1, "NaN", 11)) << std::hex << bits;
  }
}

// Integers stand at the right end of 12 columns. The extremes matter most: -2147483648 has no
// positive counterpart in 32 bits, and its 11 characters leave one blank.
TEST(IntegerListField, WorkedExamplesByteForByte) {
  const struct {
    std::int32_t value;
    const char* text;
  } cases[] = {
      {1, "           1"},          {100, "         100"},
      {0, "           0"},          {std::numeric_limits<std::int32_t>::min(), " -2147483648"},
      {2147483647, "  2147483647"}, {50, "          50"},
      {2, "           2"},          {-1, "          -1"},
  };
  for (const auto& c : cases) {
    const Edited got = list_integer(c.value);
    EXPECT_EQ(got.text, c.text) << c.value;
    EXPECT_EQ(got.result, field_result::kWritten);
  }
}

// ---- rounding --------------------------------------------------------------

struct ModeCase {
  // Rows differ in pattern, mode or both, so that one value can be seen cut in several directions.
  std::uint32_t bits;
  RoundingMode mode;
  const char* text;  // the 15 columns
};

TEST(RealListField, EveryRoundingModeCutsOnce) {
  using R = RoundingMode;
  const ModeCase cases[] = {
      // 1024.0625: an exact tie at 7 digits
      {0x44800200, R::Nearest, "   1024.062    "},
      {0x44800200, R::Unset, "   1024.062    "},
      {0x44800200, R::ProcessorDefined, "   1024.062    "},
      {0x44800200, R::Compatible, "   1024.063    "},
      {0x44800200, R::Up, "   1024.063    "},
      {0x44800200, R::Down, "   1024.062    "},
      {0x44800200, R::Zero, "   1024.062    "},
      {0xC4800200, R::Nearest, "  -1024.062    "},
      {0xC4800200, R::Compatible, "  -1024.063    "},
      {0xC4800200, R::Up, "  -1024.062    "},
      {0xC4800200, R::Down, "  -1024.063    "},
      {0xC4800200, R::Zero, "  -1024.062    "},
      // 1234567.5 and 1234566.5: ties to an odd and to an even digit
      {0x4996B43C, R::Nearest, "   1234568.    "},
      {0x4996B43C, R::Compatible, "   1234568.    "},
      {0x4996B434, R::Nearest, "   1234566.    "},
      {0x4996B434, R::Compatible, "   1234567.    "},
      // 2^-12 = 0.000244140625 and 3 x 2^-12: ties at 8 digits
      {0x39800000, R::Nearest, "  2.4414062E-04"},
      {0x39800000, R::Compatible, "  2.4414063E-04"},
      {0x3A400000, R::Nearest, "  7.3242188E-04"},
      {0x3A400000, R::Zero, "  7.3242187E-04"},
      // 0.100000001490116...
      {0x3DCCCCCD, R::Up, "  0.1000001    "},
      {0x3DCCCCCD, R::Down, "  0.1000000    "},
      {0xBDCCCCCD, R::Up, " -0.1000000    "},
      {0xBDCCCCCD, R::Down, " -0.1000001    "},
      // 0.00999999977648...
      {0x3C23D70A, R::Zero, "  9.9999997E-03"},
      {0x3C23D70A, R::Up, "  9.9999998E-03"},
      {0xBC23D70A, R::Up, " -9.9999997E-03"},
      {0xBC23D70A, R::Down, " -9.9999998E-03"},
      {0xBC23D70A, R::Compatible, " -9.9999998E-03"},
      // 30000001024
      {0x50DF8476, R::Up, "  3.0000002E+10"},
      {0x50DF8476, R::Nearest, "  3.0000001E+10"},
      {0xD0DF8476, R::Down, " -3.0000002E+10"},
      // exact values do not move
      {0x3FC00000, R::Up, "   1.500000    "},
      {0xBFC00000, R::Down, "  -1.500000    "},
      {0x501502F9, R::Up, "  1.0000000E+10"},
      // the smallest subnormal, 1.40129846...E-45
      {0x00000001, R::Zero, "  1.4012984E-45"},
      {0x00000001, R::Up, "  1.4012985E-45"},
      {0x80000001, R::Up, " -1.4012984E-45"},
  };
  // The mode is part of the failure message because several rows share one pattern.
  for (const ModeCase& c : cases) {
    EXPECT_EQ(list_real(c.bits, modes_of(c.mode)).text, c.text)
        << std::hex << c.bits << " mode " << static_cast<int>(c.mode);
  }
}

// ---- the two forms -----------------------------------------------------------

TEST(RealListField, FormChangesAtOneTenthAndTenMillion) {
  // Neighbouring floats on both sides of the limits. At 0.1 and above, but below 1.0E7, seven
  // digits are shown in fixed form; outside that range the exponent form takes over with eight.
  // 9999999 uses all seven digits before the point, so its point ends the number, and the next
  // float, 10000000, needs the exponent.
  const struct {
    std::uint32_t bits;
    const char* text;
  } cases[] = {
      {0x3DCCCCCB, "  9.9999987E-02"},  // two below 0.1
      {0x3DCCCCCC, "  9.9999994E-02"},  // one below 0.1
      {0x3DCCCCCD, "  0.1000000    "},  // 0.1
      {0x3DCCCCCE, "  0.1000000    "},  // one above 0.1
      {0x3DCCCCCF, "  0.1000000    "}, {0x4B18967E, "   9999998.    "},
      {0x4B18967F, "   9999999.    "},  // the largest fixed value
      {0x4B189680, "  1.0000000E+07"},  // 1.0E7
      {0x4B189681, "  1.0000001E+07"}, {0xCB18967F, "  -9999999.    "},
      {0xCB189680, " -1.0000000E+07"},
  };
  for (const auto& c : cases) EXPECT_EQ(list_real(c.bits).text, c.text) << std::hex << c.bits;
}

TEST(RealListField, ValuesThatRoundUpToAPowerOfTen) {
  using R = RoundingMode;
  const ModeCase cases[] = {
      // 0.99999994 (written 0.99999997): below 1 at 7 digits unless rounded up
      {0x3F7FFFFF, R::Nearest, "  0.9999999    "},
      {0x3F7FFFFF, R::Compatible, "  0.9999999    "},
      {0x3F7FFFFF, R::Zero, "  0.9999999    "},
      {0x3F7FFFFF, R::Up, "   1.000000    "},
      {0xBF7FFFFF, R::Down, "  -1.000000    "},
      {0xBF7FFFFF, R::Up, " -0.9999999    "},
      // 9999999.0 rounded up leaves the fixed range
      {0x4B18967F, R::Up, "   9999999.    "},
      // 0.099999994 rounded up enters it
      {0x3DCCCCCC, R::Up, "  0.1000000    "},
      {0x3DCCCCCC, R::Nearest, "  9.9999994E-02"},
      // 99999.99 (99999.9921875) and 999999.94 (999999.9375)
      {0x47C34FFF, R::Nearest, "   99999.99    "},
      {0x47C34FFF, R::Up, "   100000.0    "},
      {0x497423FF, R::Nearest, "   999999.9    "},
      {0x497423FF, R::Up, "   1000000.    "},
      // the largest values below 10, 1000 and 10000, rounded away from zero
      {0x411FFFFF, R::Up, "   10.00000    "},
      {0xC479FFFF, R::Down, "  -1000.000    "},
      {0x461C3FFF, R::Up, "   10000.00    "},
      {0x461C3FFF, R::Nearest, "   9999.999    "},
      // the 4-byte values of 1.0E-6, 1.0E12 and 1.0E19 carry at 8 digits
      {0x358637BD, R::Nearest, "  1.0000000E-06"},  // 9.99999997475E-7
      {0x358637BD, R::Zero, "  9.9999999E-07"},
      {0x5368D4A5, R::Nearest, "  1.0000000E+12"},  // 999999995904
      {0x5368D4A5, R::Down, "  9.9999999E+11"},
      {0xDF0AC723, R::Compatible, " -1.0000000E+19"},  // -9999999980506447872
      {0xDF0AC723, R::Up, " -9.9999999E+18"},
      {0x19416D9A, R::Nearest, "  1.0000000E-23"},
  };
  for (const ModeCase& c : cases) {
    EXPECT_EQ(list_real(c.bits, modes_of(c.mode)).text, c.text)
        << std::hex << c.bits << " mode " << static_cast<int>(c.mode);
  }
}

// A subnormal has no implied leading one: its value is the fraction bits times 2^-149, so pattern
// 1 is 1.4012985E-45 and pattern 2 is twice that. Treating these values as zero would fail here.
// The patterns 0x007FFFFF and 0x00800000 are neighbours across the boundary and must still differ
// in the last digit.
TEST(RealListField, SubnormalsKeepTheirExactValue) {
  const struct {
    std::uint32_t bits;
    const char* text;
  } cases[] = {
      {0x00000001, "  1.4012985E-45"}, {0x80000001, " -1.4012985E-45"},
      {0x00000002, "  2.8025969E-45"}, {0x000116C2, "  9.9999461E-41"},
      {0x007FFFFF, "  1.1754942E-38"},  // the largest subnormal
      {0x00800000, "  1.1754944E-38"},  // the smallest normal value
      {0x00400000, "  5.8774718E-39"},
  };
  for (const auto& c : cases) EXPECT_EQ(list_real(c.bits).text, c.text) << std::hex << c.bits;
}

// ---- sign and decimal modes ----------------------------------------------------

TEST(RealListField, PlusSignAndDecimalComma) {
  // The plus takes the blank column directly before the number, so neither the width nor the
  // position of the digits changes. It also appears before zero, negative zero and Infinity, but
  // not before NaN. The comma replaces the point in both forms, even where the point ends the
  // number, as in 9999999 followed by a comma.
  const struct {
    std::uint32_t bits;
    SignMode sign;
    DecimalSymbolMode decimal;
    const char* text;
  } cases[] = {
      {0x3FC00000, SignMode::Plus, DecimalSymbolMode::Unset, "  +1.500000    "},
      {0xBFC00000, SignMode::Plus, DecimalSymbolMode::Unset, "  -1.500000    "},
      {0x3FC00000, SignMode::Suppress, DecimalSymbolMode::Point, "   1.500000    "},
      {0x3FC00000, SignMode::ProcessorDefined, DecimalSymbolMode::Unset, "   1.500000    "},
      {0x00000000, SignMode::Plus, DecimalSymbolMode::Unset, " +0.0000000E+00"},
      {0x80000000, SignMode::Plus, DecimalSymbolMode::Unset, " +0.0000000E+00"},
      {0x3DCCCCCD, SignMode::Plus, DecimalSymbolMode::Unset, " +0.1000000    "},
      {0x501502F9, SignMode::Plus, DecimalSymbolMode::Unset, " +1.0000000E+10"},
      {0x7F800000, SignMode::Plus, DecimalSymbolMode::Unset, " +Infinity     "},
      {0x7FC00000, SignMode::Plus, DecimalSymbolMode::Unset, " NaN           "},
      {0x3FC00000, SignMode::Unset, DecimalSymbolMode::Comma, "   1,500000    "},
      {0x4B18967F, SignMode::Unset, DecimalSymbolMode::Comma, "   9999999,    "},
      {0xD01502F9, SignMode::Plus, DecimalSymbolMode::Comma, " -1,0000000E+10"},
      {0x00000000, SignMode::Unset, DecimalSymbolMode::Comma, "  0,0000000E+00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(list_real(c.bits, modes_of(RoundingMode::Unset, c.sign, c.decimal)).text, c.text)
        << std::hex << c.bits;
  }
  // The same sign mode applies to integers, including 0. The largest value with its plus takes 11
  // of the 12 columns.
  EXPECT_EQ(list_integer(5, modes_of(RoundingMode::Unset, SignMode::Plus)).text, "          +5");
  EXPECT_EQ(list_integer(0, modes_of(RoundingMode::Unset, SignMode::Plus)).text, "          +0");
  EXPECT_EQ(list_integer(2147483647, modes_of(RoundingMode::Unset, SignMode::Plus)).text,
            " +2147483647");
}

// ---- the lower routines ----------------------------------------------------------

TEST(EditInteger, WidthsDigitsSignsAndFailures) {
  // Here m is the least number of digits, filled up with zeros: 5 with m 3 gives 005. With m 0 the
  // value 0 shows no digit at all, though a requested plus remains. In these rows a text that does
  // not fit gives 2, refused flag bits give 4 and a negative m gives 6, each with the whole field
  // filled with asterisks. The smallest 64-bit value is included because negating it as a signed
  // number would overflow.
  constexpr std::int64_t kMin32 = std::numeric_limits<std::int32_t>::min();
  constexpr std::int64_t kMin64 = std::numeric_limits<std::int64_t>::min();
  const struct {
    std::int64_t value;
    // The width counts the sign: -2147483648 fits 11 columns and fails in 10, and -5 with m 3
    // needs 4.
    std::int32_t w, m;
    std::uint32_t flags;
    const char* text;
    StatusCode result;
  } cases[] = {
      {kMin32, 11, 1, 0, "-2147483648", 0},
      {kMin32, 10, 1, 0, "**********", 2},
      {2147483647, 10, 1, edit_flag::kPlusSign, "**********", 2},
      {2147483647, 11, 1, edit_flag::kPlusSign, "+2147483647", 0},
      {kMin64, 21, 1, 0, " -9223372036854775808", 0},
      {std::numeric_limits<std::int64_t>::max(), 19, 1, 0, "9223372036854775807", 0},
      {4294967296, 12, 1, 0, "  4294967296", 0},
      {5, 5, 3, 0, "  005", 0},
      {-5, 5, 3, 0, " -005", 0},
      {-5, 3, 3, 0, "***", 2},
      {0, 3, 1, 0, "  0", 0},
      {0, 3, 0, 0, "   ", 0},
      {0, 3, 0, edit_flag::kPlusSign, "  +", 0},
      {7, 1, 1, 0, "7", 0},
      {10, 1, 1, 0, "*", 2},
      {7, 3, -1, 0, "***", 6},
      {7, 3, 1, 0x10, "***", 4},
      {7, 3, std::numeric_limits<std::int32_t>::max(), 0, "***", 2},
      {7, 3, 1, edit_flag::kGeneral | 0x100, "***", 4},
  };
  for (const auto& c : cases) {
    // One character more than w, so that the comparison with the text plus # also catches a write
    // past the field.
    std::string out(static_cast<std::size_t>(c.w) + 1, '#');
    EXPECT_EQ(edit_integer(c.value, c.w, c.m, c.flags, out.data()), c.result) << c.value;
    EXPECT_EQ(out, std::string(c.text) + "#") << c.value;
  }
  // Widths without columns stand outside the table, whose loop sizes its string from w. A width of
  // 0 succeeds and a width of -1 gives 6, and in neither case is a character written.
  char untouched[4] = {'#', '#', '#', '#'};
  EXPECT_EQ(edit_integer(12, 0, 1, 0, untouched), 0);
  EXPECT_EQ(edit_integer(12, -1, 1, 0, untouched), 6);
  EXPECT_EQ(std::string(untouched, 4), "####");
}

// Results are 0 for a number, 10 for NaN, 12 for minus infinity and 2 for a request that cannot be
// met. The blank exponent columns of the fixed form count toward the width: 1.500000 has 8
// characters but needs 8 + 4 = 12, so w 8 fails. When one column is missing, the zero before the
// point goes first: -0.1000000 needs 14 columns and becomes -.1000000 in 13.
TEST(EditReal4, ResultsAndOtherFieldShapes) {
  const std::uint32_t g = edit_flag::kGeneral;
  const struct {
    std::uint32_t bits;
    // k moves the point in the exponent form, and the exponent makes up for it. For 1.0E10 with d
    // 7, k 0 gives 0.1000000E+11, k 2 gives 10.000000E+09 and k -1 gives 0.0100000E+12. A k of 9
    // or -7 is refused for this d.
    std::int32_t w, k, d, e;
    std::uint32_t flags;
    const char* text;
    StatusCode result;
  } cases[] = {
      {0x7FC00000, 15, 1, 7, 2, g, " NaN           ", 10},
      {0xFF800000, 15, 1, 7, 2, g, " -Infinity     ", 12},
      {0x3FC00000, 15, 1, 7, 2, g, "   1.500000    ", 0},
      // the exponent needs more digits than e
      {0x501502F9, 15, 1, 7, 1, g, "***************", 2},
      {0x3727C5AC, 15, 1, 7, 1, g, "   9.9999997E-6", 0},  // 1.0E-5
      // too narrow for the text
      {0x3FC00000, 8, 1, 7, 2, g, "********", 2},
      {0x501502F9, 12, 1, 7, 2, g, "************", 2},
      {0x501502F9, 13, 1, 7, 2, g, "1.0000000E+10", 0},
      {0xBDCCCCCD, 14, 1, 7, 2, g, "-0.1000000    ", 0},
      {0xBDCCCCCD, 13, 1, 7, 2, g, "-.1000000    ", 0},  // the optional zero is dropped
      {0x00000000, 12, 1, 7, 2, g, ".0000000E+00", 0},
      // other scale factors in the exponent form
      {0x501502F9, 15, 0, 7, 2, g, "  0.1000000E+11", 0},
      {0x501502F9, 15, 2, 7, 2, g, "  10.000000E+09", 0},
      {0x501502F9, 15, -1, 7, 2, g, "  0.0100000E+12", 0},
      {0x501502F9, 15, 9, 7, 2, g, "***************", 2},
      {0x501502F9, 15, -7, 7, 2, g, "***************", 2},
      // the field of the alternate table: 16 columns, 6 digits
      {0x3FC00000, 16, 1, 6, 2, g, "     1.50000    ", 0},
      {0x4B18967F, 16, 1, 6, 2, g, "    9.999999E+06", 0},  // 10^6 at 6 digits
      // invalid requests
      {0x3FC00000, 15, 1, 7, 2, 0, "***************", 2},
      {0x3FC00000, 15, 1, 7, 2, g | 0x40, "***************", 2},
      {0x3FC00000, 15, 1, 0, 2, g, "***************", 2},
      {0x3FC00000, 15, 1, 7, 0, g, "***************", 2},
      {0x7FC00000, 3, 1, 7, 2, g, "***", 2},
      {0x7F800000, 8, 1, 7, 2, g, "********", 2},
      {0x3FC00000, 15, 1, std::numeric_limits<std::int32_t>::max(), 2, g, "***************", 2},
      {0x3FC00000, 15, std::numeric_limits<std::int32_t>::max(), 7, 2, g, "***************", 2},
      {0x00000000, 15, 1, 7, 15, g, "***************", 2},
      {0x7FC00000, 15, 1, 99, 2, g, " NaN           ", 10},
  };
  // A default EditModes is passed, so the table depends on widths, digit counts, scale and flags
  // but not on modes.
  for (const auto& c : cases) {
    StatusCode r;
    EXPECT_EQ(real_field(c.bits, c.w, c.k, c.d, c.e, c.flags, {}, &r), c.text)
        << std::hex << c.bits;
    EXPECT_EQ(r, c.result) << std::hex << c.bits;
  }
  // A negative width gives 2 here, where edit_integer gives 6. Both calls bypass real_field, which
  // could not size its string for -3.
  char untouched[2] = {'#', '#'};
  EXPECT_EQ(edit_real4(1.5f, 0, 1, 7, 2, g, untouched, {}), 0);
  EXPECT_EQ(edit_real4(1.5f, -3, 1, 7, 2, g, untouched, {}), 2);
  EXPECT_EQ(std::string(untouched, 2), "##");
}

// ---- the list field request ----------------------------------------------------------

TEST(EditListField, KindsEditingsAndResults) {
  // One value for each storage size, chosen to show that the type code decides how many bytes are
  // read: the 8-byte value does not fit 32 bits, and the smaller ones are the minimum of their
  // type.
  const std::int8_t i1 = -128;
  const std::int16_t i2 = -32768;
  const std::int32_t i4 = 123456;
  const std::int64_t i8 = -9000000000;
  const float r4 = 2.5f;
  // The lowest bit decides a logical: 1 and 0xFF print T, while 2, although nonzero, prints F.
  const std::uint32_t logical_true = 1, logical_two = 2;
  const std::uint8_t logical_byte = 0xFF;
  const struct {
    // Points to an object of the size that type stands for; the field code reads through it.
    const void* value;
    std::uint8_t type;
    EditKind editing;
    std::int32_t w;
    const char* text;  // nullptr: nothing written
    // A field too narrow comes back as 63, with asterisks in it. 61 answers a type that the chosen
    // editing does not take, and 48 an editing outside the enumeration; both leave the buffer as
    // it was.
    StatusCode result;
  } cases[] = {
      {&i1, item_type::kInteger1, EditKind::Integer, 5, " -128", 0},
      {&i2, item_type::kInteger2, EditKind::Integer, 7, " -32768", 0},
      {&i4, item_type::kInteger4, EditKind::Integer, 12, "      123456", 0},
      {&i8, item_type::kInteger8, EditKind::Integer, 22, "           -9000000000", 0},
      {&i4, item_type::kInteger4, EditKind::Integer, 4, "****", 63},
      {&logical_true, 15, EditKind::Logical, 2, " T", 0},
      {&logical_two, 15, EditKind::Logical, 2, " F", 0},
      {&logical_byte, 13, EditKind::Logical, 2, " T", 0},
      {&r4, item_type::kReal4, EditKind::General, 15, "   2.500000    ", 0},
      {&r4, item_type::kReal4, EditKind::General, 8, "********", 63},
      {&i4, item_type::kInteger4, EditKind::General, 15, nullptr, 61},
      {&r4, item_type::kReal4, EditKind::Integer, 12, nullptr, 61},
      {&r4, item_type::kReal4, EditKind::Logical, 2, nullptr, 61},
      {&i4, 56, EditKind::Integer, 12, nullptr, 61},
      {&i4, item_type::kInteger4, static_cast<EditKind>(9), 12, nullptr, 48},
  };
  for (const auto& c : cases) {
    FieldRequest request;
    request.value = c.value;
    request.type_code = c.type;
    request.editing = c.editing;
    request.w = c.w;
    // d means significant digits for a real but the least number of digits for an integer, so it
    // follows the editing.
    request.d = c.editing == EditKind::General ? 7 : 1;
    request.e = 2;
    request.k = 1;
    std::string out(static_cast<std::size_t>(c.w) + 1, '#');
    EXPECT_EQ(edit_list_field(request, out.data()), c.result) << c.w;
    // Without an expected text the whole buffer must still be #, which proves that nothing was
    // written before the request was refused.
    const std::string expected = c.text ? std::string(c.text) + "#" : std::string(out.size(), '#');
    EXPECT_EQ(out, expected) << c.w;
  }
}

// ---- the decimal conversion ------------------------------------------------------------

std::string digits_of(const DecimalDigits& d) {
  // The length comes from count, so a result without digits gives an empty string.
  return std::string(d.digits, static_cast<std::size_t>(d.count));
}

// The conversion reports digits and an exponent P with the value 0.digits times 10^P, so 1.0 is
// the digit 1 with P 1. Unlike the printed field, it keeps the sign of negative zero.
TEST(Real4ToDecimal, ClassesFixedAndSignificantModes) {
  DecimalDigits d;
  real4_to_decimal(from_bits(0x80000000), 7, DigitMode::Significant, RoundingMode::Nearest, d);
  EXPECT_EQ(d.kind, DecimalClass::Zero);
  EXPECT_TRUE(d.negative);
  real4_to_decimal(from_bits(0xFFC00001), 7, DigitMode::Significant, RoundingMode::Nearest, d);
  EXPECT_EQ(d.kind, DecimalClass::NaN);
  real4_to_decimal(from_bits(0xFF800000), 7, DigitMode::Significant, RoundingMode::Nearest, d);
  EXPECT_EQ(d.kind, DecimalClass::Infinity);
  EXPECT_TRUE(d.negative);

  // Fixed counts digits after the point, Significant counts them from the first nonzero one.
  // 0.0004 with 2 fixed digits rounds to nothing, with P -2, but Up lifts it to 0.01, the digit 1
  // with P -1. Digits may stop early when the value is exact: the largest float has 39 digits
  // before the point, yet 38 come back because the last is a zero.
  const struct {
    std::uint32_t bits;
    std::int32_t count;
    DigitMode mode;
    RoundingMode rounding;
    // The upper limit on digits returned. The largest float with 9 fixed digits would have 39 + 9
    // = 48, and a limit of 15 cuts it, rounded, to 340282346638529.
    std::int32_t max_total;
    const char* digits;
    std::int32_t exponent;
  } cases[] = {
      // the form choice's conversion of 0.1: nine digits after the point
      {0x3DCCCCCD, 9, DigitMode::Fixed, RoundingMode::Nearest, 15, "100000001", 0},
      {0x3F800000, 9, DigitMode::Fixed, RoundingMode::Nearest, 15, "1",
       1},  // exact: no more digits
      {0x7F7FFFFF, 9, DigitMode::Fixed, RoundingMode::Nearest, 15, "340282346638529", 39},
      {0x3C23D70A, 2, DigitMode::Fixed, RoundingMode::Nearest, 15, "1", -1},
      {0x3F000000, 0, DigitMode::Fixed, RoundingMode::Nearest, 15, "", 0},  // tie to even 0
      {0x3F000000, 0, DigitMode::Fixed, RoundingMode::Compatible, 15, "1", 1},
      {0x3FC00000, 0, DigitMode::Fixed, RoundingMode::Nearest, 15, "2", 1},
      {0x39D1B717, 2, DigitMode::Fixed, RoundingMode::Nearest, 15, "", -2},  // 0.0004
      {0x39D1B717, 2, DigitMode::Fixed, RoundingMode::Up, 15, "1", -1},
      {0xB9D1B717, 2, DigitMode::Fixed, RoundingMode::Down, 15, "1", -1},
      // a carry through every digit
      {0x3F7FFFFF, 7, DigitMode::Significant, RoundingMode::Up, 120, "1000000", 1},
      {0x3F7FFFFF, 9, DigitMode::Significant, RoundingMode::Nearest, 120, "999999940", 0},
      {0x3F7FFFFF, 8, DigitMode::Significant, RoundingMode::Nearest, 120, "99999994", 0},
      // wide requests: the exact expansion
      {0x00000001, 120, DigitMode::Significant, RoundingMode::Nearest, 120,
       "1401298464324817070923729583289916131280261941876515771757068283889791082685860601486638"
       "18836212158203125",
       -44},
      {0x3DCCCCCD, 30, DigitMode::Significant, RoundingMode::Nearest, 120,
       "100000001490116119384765625", 0},
      {0x3DCCCCCD, 12, DigitMode::Significant, RoundingMode::Up, 120, "100000001491", 0},
      {0x3DCCCCCD, std::numeric_limits<std::int32_t>::max(), DigitMode::Fixed, RoundingMode::Up,
       120, "100000001490116119384765625", 0},
      {0x3DCCCCCD, -5, DigitMode::Fixed, RoundingMode::Up, 120, "1", 1},
      {0x7F7FFFFF, 45, DigitMode::Significant, RoundingMode::Nearest, 120,
       "34028234663852885981170418348451692544", 39},
  };
  for (const auto& c : cases) {
    // The same d is reused for each row, so a conversion must set every part it reports and not
    // lean on what the previous one left.
    real4_to_decimal(from_bits(c.bits), c.count, c.mode, c.rounding, d, c.max_total);
    EXPECT_EQ(d.kind, DecimalClass::Finite) << std::hex << c.bits;
    EXPECT_EQ(digits_of(d), c.digits) << std::hex << c.bits << " " << std::dec << c.count;
    EXPECT_EQ(d.exponent, c.exponent) << std::hex << c.bits << " " << std::dec << c.count;
  }
}

// ---- against the exact reference -------------------------------------------------------

TEST(RealListFieldAgainstReference, OneMillionRandomPatterns) {
  // The seed is fixed and the output of std::mt19937 is set by the standard, so a failing pattern
  // comes back in every run. Raw 32-bit draws reach NaNs, infinities and subnormals as well as
  // normal values.
  std::mt19937 random(20240601);
  int mismatches = 0;
  for (int i = 0; i < 1000000; ++i) {
    const std::uint32_t bits = static_cast<std::uint32_t>(random());
    const std::string expected = reference_field(bits, 15, 7, 2, RoundingMode::Nearest, false, '.');
    // list_real runs with its modes Unset, so this also holds the default rounding to nearest.
    const std::string got = list_real(bits).text;
    // The counter grows on a difference only, because && stops before it otherwise. All
    // differences are counted, but just the first ten are printed.
    if (got != expected && ++mismatches <= 10) {
      ADD_FAILURE() << std::hex << bits << " got [" << got << "] expected [" << expected << "]";
    }
  }
  EXPECT_EQ(mismatches, 0);
}

// Repeats the comparison with a random rounding mode, sign mode and decimal symbol for each
// pattern. Each choice takes its own draw, so adding or reordering draws changes all the patterns
// that follow.
TEST(RealListFieldAgainstReference, RandomModesSignsAndSymbols) {
  std::mt19937 random(7);
  int mismatches = 0;
  for (int i = 0; i < 200000; ++i) {
    const std::uint32_t bits = static_cast<std::uint32_t>(random());
    // Yields 1 to 5, the range that reference_field passes through unchanged.
    const auto rounding = static_cast<RoundingMode>(1 + random() % 5);
    const bool plus = (random() & 1) != 0;
    const bool comma = (random() & 1) != 0;
    const std::string expected = reference_field(bits, 15, 7, 2, rounding, plus, comma ? ',' : '.');
    const std::string got =
        list_real(bits, modes_of(rounding, plus ? SignMode::Plus : SignMode::Unset,
                                 comma ? DecimalSymbolMode::Comma : DecimalSymbolMode::Unset))
            .text;
    if (got != expected && ++mismatches <= 10) {
      ADD_FAILURE() << std::hex << bits << " mode " << static_cast<int>(rounding) << " got [" << got
                    << "] expected [" << expected << "]";
    }
  }
  EXPECT_EQ(mismatches, 0);
}

// Around every power of ten a float can reach the decade changes, and the
// exponent form's digits come from another multiplier; exact ties at 8 digits
// are settled by the exact digits.
TEST(RealListFieldAgainstReference, EveryPowerOfTenAndTiesAtEightDigits) {
  std::vector<std::uint32_t> patterns;
  // The range spans the positive floats: the smallest is about 1.4E-45 and the largest about
  // 3.4E+38. std::pow and the cast may land a step off, so the loops below settle the exact
  // pattern by its expansion, where 10^p has exponent p + 1.
  for (int p = -45; p <= 38; ++p) {
    // The first float at or above 10^p: |x| = 0.d1 d2 ... x 10^exponent.
    std::uint32_t first = std::bit_cast<std::uint32_t>(static_cast<float>(std::pow(10.0L, p)));
    while (first > 1 && reference::expand(first - 1).exponent > p) --first;
    while (reference::expand(first).exponent <= p) ++first;
    // The neighbours on both sides are taken too, so each decade change is crossed. For p = -45
    // the first float is the smallest subnormal, and the pattern before it is zero.
    patterns.insert(patterns.end(), {first - 1, first, first + 1});
  }
  // 2^-12, 3 x 2^-12, 0.0634765625 and 0.0986328125 end in a 5 at the ninth digit.
  patterns.insert(patterns.end(), {0x39800000, 0x3A400000, 0x3D820000, 0x3DCA0000});
  int mismatches = 0;
  for (const std::uint32_t magnitude : patterns) {
    // Setting the top bit gives the negative value of the same magnitude.
    for (const std::uint32_t bits : {magnitude, magnitude | 0x80000000}) {
      const std::string expected =
          reference_field(bits, 15, 7, 2, RoundingMode::Nearest, false, '.');
      const std::string got = list_real(bits).text;
      if (got != expected && ++mismatches <= 10) {
        ADD_FAILURE() << std::hex << bits << " got [" << got << "] expected [" << expected << "]";
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

// Varies the digit count on both sides of the usual 7, up to 120, where the exact expansion of
// many floats ends before the field does and zeros have to follow.
TEST(RealListFieldAgainstReference, WideAndNarrowDigitCounts) {
  std::mt19937 random(99);
  int mismatches = 0;
  const struct {
    // Each width has room for the longest number of its shape. With d 12 and e 3 that is a sign, a
    // digit, the point, 12 digits and 5 exponent characters: 1 + 1 + 1 + 12 + 5 = 20, the whole
    // width.
    int w, d, e;
  } shapes[] = {{16, 6, 2}, {12, 3, 2}, {17, 9, 2}, {20, 12, 3}, {40, 30, 2}, {140, 120, 2}};
  for (const auto& s : shapes) {
    for (int i = 0; i < 20000; ++i) {
      const std::uint32_t bits = static_cast<std::uint32_t>(random());
      const auto rounding = static_cast<RoundingMode>(1 + random() % 5);
      const std::string expected = reference_field(bits, s.w, s.d, s.e, rounding, false, '.');
      StatusCode r;
      const std::string got =
          real_field(bits, s.w, 1, s.d, s.e, edit_flag::kGeneral, modes_of(rounding), &r);
      // Failures name d and the mode, since the pattern alone does not tell which shape was
      // running.
      if (got != expected && ++mismatches <= 10) {
        ADD_FAILURE() << std::hex << bits << std::dec << " d " << s.d << " mode "
                      << static_cast<int>(rounding) << " got [" << got << "] expected [" << expected
                      << "]";
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

// Compares digits and exponent directly, without the layout of a field, so a difference here
// points at the conversion itself.
TEST(Real4ToDecimalAgainstReference, RandomSignificantAndFixedRequests) {
  std::mt19937 random(4242);
  int mismatches = 0;
  for (int i = 0; i < 100000; ++i) {
    std::uint32_t bits = static_cast<std::uint32_t>(random());
    // Infinities, NaNs and zeros have no digits to compare, so they are replaced by the float just
    // above 1.
    if ((bits & 0x7F800000) == 0x7F800000 || (bits & 0x7FFFFFFF) == 0) bits = 0x3F800001;
    const auto rounding = static_cast<RoundingMode>(1 + random() % 5);
    const bool fixed = (random() & 1) != 0;
    // Fixed requests ask for 0 to 59 digits after the point, significant ones for 1 to 119 digits.
    const int count = static_cast<int>(fixed ? random() % 60 : 1 + random() % 119);
    const reference::Expansion x = reference::expand(bits & 0x7FFFFFFF);
    const bool negative = (bits >> 31) != 0;
    const auto mode = static_cast<reference::Mode>(static_cast<int>(rounding));

    DecimalDigits got;
    real4_to_decimal(from_bits(bits), count, fixed ? DigitMode::Fixed : DigitMode::Significant,
                     rounding, got);
    // The reference digits, with trailing zeros cut as the conversion may.
    std::string want;
    int exponent;
    // n is how many digits of the expansion survive. For 0.0004 the exponent is -3, so 2 fixed
    // digits give n = -1: the value lies wholly below the last digit kept.
    const int n = fixed ? x.exponent + count : count;
    if (n <= 0) {
      // At n = 0 the value is between a tenth and a whole unit of the last place, so its first
      // digit decides. Below that it is less than a tenth of a unit, and only Up for a positive or
      // Down for a negative value still gives one unit.
      const bool up = n == 0 ? [&] {
        // the whole value against half a unit of the last fraction digit
        const bool above = x.digits[0] > '5' || (x.digits[0] == '5' && x.count > 1);
        // A lone 5 is the exact tie. Compatible rounds it up; the nearest mode drops it, because
        // the other neighbour is 0, which is even.
        const bool half = x.digits[0] == '5' && x.count == 1;
        switch (mode) {
          case reference::kUp: return !negative;
          case reference::kDown: return negative;
          case reference::kZero: return false;
          case reference::kCompatible: return above || half;
          default: return above;
        }
      }()
                             : ((mode == reference::kUp && !negative) ||
                                (mode == reference::kDown && negative));
      // One unit of the last place is 10^-count, which reads 0.1 times 10^(1 - count). With count
      // 2 that is the digit 1 and exponent -1, and with nothing left the exponent is -2.
      want = up ? "1" : "";
      exponent = up ? 1 - count : -count;
    } else {
      // Large enough for every request: at most 119 significant digits, or 39 + 59 = 98 for a
      // fixed one.
      char r[130];
      // The exponent is taken from round_to rather than from the expansion, because a carry raises
      // it: 0.99999994 rounded up to seven digits is 1000000 with exponent 1 instead of 0.
      exponent = reference::round_to(x, n, mode, negative, r);
      want.assign(r, static_cast<std::size_t>(n));
    }
    // Both sides lose their trailing zeros before the comparison. This does not change the value,
    // since the digits stand after the point and the exponent is compared separately.
    std::string have = digits_of(got);
    while (!want.empty() && want.back() == '0') want.pop_back();
    while (!have.empty() && have.back() == '0') have.pop_back();
    if ((have != want || got.exponent != exponent) && ++mismatches <= 10) {
      ADD_FAILURE() << std::hex << bits << std::dec << (fixed ? " fixed " : " significant ")
                    << count << " mode " << static_cast<int>(rounding) << " got " << have << " P "
                    << got.exponent << " expected " << want << " P " << exponent;
    }
  }
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
}  // namespace outfield
