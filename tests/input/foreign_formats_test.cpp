// Foreign floating-point values into IEEE ones: the published test vectors,
// then every exponent of each format against an exact reference (the value
// built with ldexp in a wider type and rounded once), the edges (largest,
// smallest, subnormal results, overflow, ties, reserved operands, dirty
// zeros), and what an item of a converting unit becomes.
#include "runtime/input/foreign_formats.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/diagnostics/catalog.h"
#include "runtime/io_items.h"
#include "runtime/output/wide_integer.h"

namespace outfield {
namespace {

using Bytes = std::vector<std::uint8_t>;
// The built-in on a 64-bit target, two halves on a 32-bit one.
using u128 = Uint128;

char* as_chars(Bytes& bytes) { return reinterpret_cast<char*>(bytes.data()); }

template <class T>
T value_at(const Bytes& bytes, std::size_t index = 0) {
  T value;
  std::memcpy(&value, bytes.data() + index * sizeof(T), sizeof(T));
  return value;
}

// The stored bytes of a VAX value given as its bits in order of
// significance: 16-bit words, most significant first, each little-endian.
template <class T>
Bytes vax_bytes(T value) {
  Bytes out;
  for (int shift = 8 * sizeof(T) - 16; shift >= 0; shift -= 16) {
    auto word = static_cast<std::uint16_t>(static_cast<std::uint64_t>(value >> shift));
    out.push_back(static_cast<std::uint8_t>(word & 0xFF));
    out.push_back(static_cast<std::uint8_t>(word >> 8));
  }
  return out;
}

template <class T>
Bytes big_endian_bytes(T value) {
  Bytes out;
  for (int shift = 8 * sizeof(T) - 8; shift >= 0; shift -= 8) {
    out.push_back(static_cast<std::uint8_t>(value >> shift));
  }
  return out;
}

// ---- the published vectors ----------------------------------------------------------------

struct Vector {
  const char* name;
  RealConversion conversion;
  Bytes stored;
  double expected;  // exact in the target
  bool reversed = false;
};

TEST(ForeignFormats, PublishedVectorsConvertExactly) {
  const double pi = std::bit_cast<double>(0x400921FB54442D18ull);
  const Vector vectors[] = {
      {"F +1", vax_f_to_ieee_single, {0x80, 0x40, 0, 0}, 1.0},
      {"F -1", vax_f_to_ieee_single, {0x80, 0xC0, 0, 0}, -1.0},
      {"F 0.5", vax_f_to_ieee_single, {0x00, 0x40, 0, 0}, 0.5},
      {"F 3.5", vax_f_to_ieee_single, {0x60, 0x41, 0, 0}, 3.5},
      {"F 0.1", vax_f_to_ieee_single, {0xCC, 0x3E, 0xCD, 0xCC}, 0.1f},
      {"F max",
       vax_f_to_ieee_single,
       {0xFF, 0x7F, 0xFF, 0xFF},
       std::ldexp(1.0 - std::ldexp(1.0, -24), 127)},
      {"F min", vax_f_to_ieee_single, {0x80, 0x00, 0, 0}, std::ldexp(1.0, -128)},
      {"D +1", vax_d_to_ieee_double, {0x80, 0x40, 0, 0, 0, 0, 0, 0}, 1.0},
      {"D -1", vax_d_to_ieee_double, {0x80, 0xC0, 0, 0, 0, 0, 0, 0}, -1.0},
      {"D 0.5", vax_d_to_ieee_double, {0x00, 0x40, 0, 0, 0, 0, 0, 0}, 0.5},
      {"D pi", vax_d_to_ieee_double, {0x49, 0x41, 0xDA, 0x0F, 0x21, 0xA2, 0xC0, 0x68}, pi},
      {"G +1", vax_g_to_ieee_double, {0x10, 0x40, 0, 0, 0, 0, 0, 0}, 1.0},
      {"G -1", vax_g_to_ieee_double, {0x10, 0xC0, 0, 0, 0, 0, 0, 0}, -1.0},
      {"G 0.5", vax_g_to_ieee_double, {0x00, 0x40, 0, 0, 0, 0, 0, 0}, 0.5},
      {"G pi", vax_g_to_ieee_double, {0x29, 0x40, 0xFB, 0x21, 0x44, 0x54, 0x18, 0x2D}, pi},
      {"G min", vax_g_to_ieee_double, {0x10, 0, 0, 0, 0, 0, 0, 0}, 5.5626846462680035e-309},
      {"IBM short +1", ibm_short_to_ieee_single, {0x41, 0x10, 0, 0}, 1.0, true},
      {"IBM short -1", ibm_short_to_ieee_single, {0xC1, 0x10, 0, 0}, -1.0, true},
      {"IBM short 0.5", ibm_short_to_ieee_single, {0x40, 0x80, 0, 0}, 0.5, true},
      {"IBM short 0.1",
       ibm_short_to_ieee_single,
       {0x40, 0x19, 0x99, 0x9A},
       0x19999A / 16777216.0,
       true},
      {"IBM short -118.625", ibm_short_to_ieee_single, {0xC2, 0x76, 0xA0, 0x00}, -118.625, true},
      {"IBM short max", ibm_short_to_ieee_single, {0x7F, 0xFF, 0xFF, 0xFF}, HUGE_VAL, true},
      {"IBM short min", ibm_short_to_ieee_single, {0x00, 0x10, 0, 0}, 0.0, true},
      {"IBM long +1", ibm_long_to_ieee_double, {0x41, 0x10, 0, 0, 0, 0, 0, 0}, 1.0, true},
      {"IBM long 0.1",
       ibm_long_to_ieee_double,
       {0x40, 0x19, 0x99, 0x99, 0x99, 0x99, 0x99, 0x9A},
       0.1,
       true},
      {"Cray +1", cray_to_ieee_double, {0x40, 0x01, 0x80, 0, 0, 0, 0, 0}, 1.0, true},
      {"Cray -1", cray_to_ieee_double, {0xC0, 0x01, 0x80, 0, 0, 0, 0, 0}, -1.0, true},
      {"Cray 0.5", cray_to_ieee_double, {0x40, 0x00, 0x80, 0, 0, 0, 0, 0}, 0.5, true},
      {"Cray 0.1",
       cray_to_ieee_double,
       {0x3F, 0xFD, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCD},
       std::ldexp(static_cast<double>(0xCCCCCCCCCCCDull), 16381 - 16432),
       true},
  };
  for (const Vector& v : vectors) {
    Bytes data = v.stored;
    ASSERT_TRUE(v.conversion(as_chars(data), 1, v.reversed)) << v.name;
    if (data.size() == 4) {
      EXPECT_EQ(value_at<float>(data), static_cast<float>(v.expected)) << v.name;
    } else {
      EXPECT_EQ(value_at<double>(data), v.expected) << v.name;
    }
  }
}

TEST(ForeignFormats, VaxHVectorsAndLimits) {
  Bytes one{0x01, 0x40}, half{0x00, 0x40};
  one.resize(16);
  half.resize(16);
  ASSERT_TRUE(vax_h_to_ieee_quad(as_chars(one), 1, false));
  ASSERT_TRUE(vax_h_to_ieee_quad(as_chars(half), 1, false));
  EXPECT_EQ(static_cast<long double>(value_at<__float128>(one)), 1.0L);
  EXPECT_EQ(static_cast<long double>(value_at<__float128>(half)), 0.5L);

  // The largest H value, every fraction bit set and exponent 32767, is
  // IEEE's with exponent 32765 and the same fraction.
  Bytes max(16, 0xFF);
  max[1] = 0x7F;
  ASSERT_TRUE(vax_h_to_ieee_quad(as_chars(max), 1, false));
  u128 bits = value_at<u128>(max);
  EXPECT_EQ(static_cast<std::uint64_t>(bits >> 64), 0x7FFDFFFFFFFFFFFFull);
  EXPECT_EQ(static_cast<std::uint64_t>(bits), 0xFFFFFFFFFFFFFFFFull);
}

// ---- every exponent against an exact reference ------------------------------------------------

// Fraction patterns that reach the rounding cases of subnormal results (one
// or two bits dropped) and of VAX D (three dropped): exact, below, at and
// above half of the last kept bit, ties with odd and with even kept part,
// all ones (rounds up into the next binade).
template <class T>
std::vector<T> fractions(int bits) {
  const T all = (T{1} << bits) - 1;
  return {0, 1, 2, 3, 4, 5, 6, 7, 12, T{1} << (bits - 1), all, all - 1, all ^ 5, T{0x5555} & all};
}

// Every exponent of a VAX format, each sign and the fraction patterns,
// against (-1)^s x 1.f x 2^(e - bias) built exactly in a long double and
// rounded once into Ieee.
template <class Bits, class Ieee>
void check_every_vax_exponent(RealConversion conversion, int fraction_bits, int exponent_bits,
                              int bias) {
  for (Bits sign : {Bits{0}, Bits{1}}) {
    for (Bits exponent = 1; exponent < Bits{1} << exponent_bits; ++exponent) {
      for (Bits fraction : fractions<Bits>(fraction_bits)) {
        Bits v = sign << (8 * sizeof(Bits) - 1) | exponent << fraction_bits | fraction;
        Bytes data = vax_bytes(v);
        ASSERT_TRUE(conversion(as_chars(data), 1, false));
        long double exact =
            std::ldexp(static_cast<long double>(fraction | Bits{1} << fraction_bits),
                       static_cast<int>(exponent) - bias - fraction_bits);
        auto expected = static_cast<Ieee>(sign ? -exact : exact);
        ASSERT_EQ(std::bit_cast<Bits>(value_at<Ieee>(data)), std::bit_cast<Bits>(expected))
            << std::hex << v;
      }
    }
  }
}

TEST(ForeignFormats, VaxEveryExponentMatchesTheExactValueRoundedOnce) {
  check_every_vax_exponent<std::uint32_t, float>(vax_f_to_ieee_single, 23, 8, 129);
  check_every_vax_exponent<std::uint64_t, double>(vax_g_to_ieee_double, 52, 11, 1025);
  // D rounds its 55 fraction bits to a double's 52.
  check_every_vax_exponent<std::uint64_t, double>(vax_d_to_ieee_double, 55, 8, 129);
}

TEST(ForeignFormats, VaxDRoundsTiesToEven) {
  // Ties by hand: 1 + 2^-53 (a tie, kept part even) stays 1; 1 + 3 x 2^-53
  // (a tie, kept part odd) goes up to 1 + 2^-51.
  Bytes tie_even = vax_bytes<std::uint64_t>(0x4080000000000004ull);
  Bytes tie_odd = vax_bytes<std::uint64_t>(0x408000000000000Cull);
  vax_d_to_ieee_double(as_chars(tie_even), 1, false);
  vax_d_to_ieee_double(as_chars(tie_odd), 1, false);
  EXPECT_EQ(value_at<double>(tie_even), 1.0);
  EXPECT_EQ(value_at<double>(tie_odd), 1.0 + std::ldexp(1.0, -51));
}

TEST(ForeignFormats, VaxHSubnormalsAndExponentsMatchTheExactValue) {
  // Fractions within a long double's 64 bits, so that it is an exact
  // reference; the subnormal ties are checked by their bits.
  for (std::uint32_t exponent : {3u, 4u, 100u, 16383u, 16384u, 16385u, 20000u, 32767u}) {
    for (std::uint64_t top : {0ull, 1ull, 0x123456789ABull, 0xFFFFFFFFFFFFull}) {
      u128 v = u128{exponent} << 112 | u128{top} << 64;
      Bytes data = vax_bytes(v);
      ASSERT_TRUE(vax_h_to_ieee_quad(as_chars(data), 1, false));
      long double exact = std::ldexp(static_cast<long double>(top | 1ull << 48),
                                     static_cast<int>(exponent) - 16385 - 48);
      EXPECT_EQ(static_cast<long double>(value_at<__float128>(data)), exact)
          << exponent << " " << top;
    }
  }
  struct Subnormal {
    std::uint32_t exponent;
    std::uint64_t low;       // the fraction's lowest 64 bits
    std::uint64_t expected;  // the quad's lowest 64 bits (its upper half: the leading bits)
    std::uint64_t expected_high;
  };
  const Subnormal cases[] = {
      {2, 0, 0, 0x0000800000000000ull},  // 2^-16383 -> significand / 2
      {1, 0, 0, 0x0000400000000000ull},  // 2^-16384 -> significand / 4
      {2, 1, 0, 0x0000800000000000ull},  // tie, kept part even: down
      {2, 3, 2, 0x0000800000000000ull},  // tie, kept part odd: up
      {1, 2, 0, 0x0000400000000000ull},  // tie at two bits, even: down
      {1, 6, 2, 0x0000400000000000ull},  // tie at two bits, odd: up
      {1, 7, 2, 0x0000400000000000ull},  // above the tie: up
  };
  for (const Subnormal& c : cases) {
    u128 v = u128{c.exponent} << 112 | c.low;
    Bytes data = vax_bytes(v);
    ASSERT_TRUE(vax_h_to_ieee_quad(as_chars(data), 1, false));
    u128 bits = value_at<u128>(data);
    EXPECT_EQ(static_cast<std::uint64_t>(bits), c.expected) << c.exponent << " " << c.low;
    EXPECT_EQ(static_cast<std::uint64_t>(bits >> 64), c.expected_high)
        << c.exponent << " " << c.low;
  }
}

TEST(ForeignFormats, IbmShortEveryCharacteristicMatchesTheExactValueRoundedOnce) {
  // Normalised and unnormalised fractions; the results span infinity,
  // normals, subnormals (with ties) and zero.
  const std::uint32_t fractions[] = {0x100000, 0x800000, 0xFFFFFF, 0x123456, 0x000001,
                                     0x0000FF, 0x00FFFF, 0x800001, 0x180000, 0x000003};
  for (std::uint32_t sign : {0u, 1u}) {
    for (std::uint32_t characteristic = 0; characteristic < 128; ++characteristic) {
      for (std::uint32_t fraction : fractions) {
        std::uint32_t v = sign << 31 | characteristic << 24 | fraction;
        Bytes data = big_endian_bytes(v);
        ASSERT_TRUE(ibm_short_to_ieee_single(as_chars(data), 1, true));
        double exact = std::ldexp(static_cast<double>(fraction),
                                  4 * static_cast<int>(characteristic) - 256 - 24);
        float expected = static_cast<float>(sign ? -exact : exact);
        ASSERT_EQ(std::bit_cast<std::uint32_t>(value_at<float>(data)),
                  std::bit_cast<std::uint32_t>(expected))
            << std::hex << v;
      }
    }
  }
}

TEST(ForeignFormats, IbmLongRoundsItsFiftySixBitsToNearestEven) {
  const std::uint64_t fractions[] = {0x10000000000000ull, 0x80000000000004ull, 0x8000000000000Cull,
                                     0x80000000000005ull, 0xFFFFFFFFFFFFFFull, 0x00000000000001ull,
                                     0x0123456789ABCDull};
  for (std::uint64_t characteristic : {0ull, 1ull, 32ull, 64ull, 65ull, 100ull, 127ull}) {
    for (std::uint64_t fraction : fractions) {
      std::uint64_t v = characteristic << 56 | fraction;
      Bytes data = big_endian_bytes(v);
      ASSERT_TRUE(ibm_long_to_ieee_double(as_chars(data), 1, true));
      long double exact = std::ldexp(static_cast<long double>(fraction),
                                     4 * static_cast<int>(characteristic) - 256 - 56);
      ASSERT_EQ(value_at<double>(data), static_cast<double>(exact)) << std::hex << v;
    }
  }
  // 0.5 + 2^-54 is half a unit above 0.5, a tie whose kept part is even:
  // 0.5. 0.5 + 3 x 2^-54 is a tie with an odd kept part: up, to 0.5 + 2^-52.
  Bytes even = big_endian_bytes<std::uint64_t>(0x4080000000000004ull);
  Bytes odd = big_endian_bytes<std::uint64_t>(0x408000000000000Cull);
  ibm_long_to_ieee_double(as_chars(even), 1, true);
  ibm_long_to_ieee_double(as_chars(odd), 1, true);
  EXPECT_EQ(value_at<double>(even), 0.5);
  EXPECT_EQ(value_at<double>(odd), 0.5 + std::ldexp(1.0, -52));
}

TEST(ForeignFormats, CrayEveryExponentRangeMatchesTheExactValue) {
  const std::uint64_t coefficients[] = {0x800000000000ull, 0xFFFFFFFFFFFFull, 0xCCCCCCCCCCCDull,
                                        0x000000000001ull, 0x000000000003ull, 0x400000000003ull,
                                        0x800000000001ull, 0x800000000002ull, 0x800000000006ull};
  // Cray's exponents run far past a double's range both ways; the reference
  // holds all of them exactly. Every exponent near the subnormal range, to
  // reach its ties.
  std::vector<std::uint64_t> exponents;
  for (std::uint64_t e = 0; e < 0x8000; e += 7) exponents.push_back(e);
  for (std::uint64_t e = 15300; e < 15420; ++e) exponents.push_back(e);
  for (std::uint64_t sign : {0ull, 1ull}) {
    for (std::uint64_t exponent : exponents) {
      for (std::uint64_t coefficient : coefficients) {
        std::uint64_t v = sign << 63 | exponent << 48 | coefficient;
        Bytes data = big_endian_bytes(v);
        ASSERT_TRUE(cray_to_ieee_double(as_chars(data), 1, true));
        long double exact =
            std::ldexp(static_cast<long double>(coefficient), static_cast<int>(exponent) - 16432);
        double expected = static_cast<double>(sign ? -exact : exact);
        ASSERT_EQ(std::bit_cast<std::uint64_t>(value_at<double>(data)),
                  std::bit_cast<std::uint64_t>(expected))
            << std::hex << v;
      }
    }
  }
}

// ---- reserved operands and dirty zeros ----------------------------------------------------------

TEST(ForeignFormats, VaxReservedOperandsFailAndDirtyZerosReadAsZero) {
  struct Case {
    const char* name;
    RealConversion conversion;
    std::size_t size;
    std::uint8_t first_byte_fraction;  // the fraction bits in the first stored byte
  };
  const Case cases[] = {{"F", vax_f_to_ieee_single, 4, 0x7F},
                        {"D", vax_d_to_ieee_double, 8, 0x7F},
                        {"G", vax_g_to_ieee_double, 8, 0x0F},
                        {"H", vax_h_to_ieee_quad, 16, 0x00}};
  for (const Case& c : cases) {
    // A dirty zero: sign and exponent 0, every fraction bit set.
    Bytes data(c.size, 0xFF);
    data[0] = c.first_byte_fraction;
    data[1] = 0x00;
    EXPECT_TRUE(c.conversion(as_chars(data), 1, false)) << c.name;
    EXPECT_EQ(data, Bytes(c.size, 0)) << c.name;

    // A reserved operand (sign set, exponent 0) between two zeros: the call
    // fails, the others still convert, and the reserved one reads as a NaN.
    Bytes three(3 * c.size, 0);
    three[c.size + 1] = 0x80;
    EXPECT_FALSE(c.conversion(as_chars(three), 3, false)) << c.name;
    EXPECT_TRUE(
        std::all_of(three.begin(), three.begin() + c.size, [](std::uint8_t b) { return b == 0; }));
    EXPECT_TRUE(
        std::all_of(three.end() - c.size, three.end(), [](std::uint8_t b) { return b == 0; }));
    if (c.size == 4) {
      EXPECT_TRUE(std::isnan(value_at<float>(three, 1)));
    } else if (c.size == 8) {
      EXPECT_TRUE(std::isnan(value_at<double>(three, 1)));
    } else {
      EXPECT_EQ(static_cast<std::uint64_t>(value_at<u128>(three, 1) >> 64), 0x7FFF800000000000ull);
    }
  }
}

// ---- arrays ------------------------------------------------------------------------------------

TEST(ForeignFormats, ArraysConvertEveryElementWhateverTheirLengthAndAlignment) {
  // Lengths around a vector's width, at an odd address.
  for (std::size_t count : {0u, 1u, 3u, 4u, 5u, 15u, 16u, 17u, 63u}) {
    Bytes buffer(1 + 4 * count);
    char* data = as_chars(buffer) + 1;
    for (std::size_t i = 0; i < count; ++i) {
      float value = static_cast<float>(i) * 0.75f - 3.0f;  // 0, negatives, positives
      std::uint32_t ieee = std::bit_cast<std::uint32_t>(value);
      // VAX F of the same value: exponent field two higher, words swapped.
      std::uint32_t vax = value == 0 ? 0 : ieee + (2u << 23);
      Bytes stored = vax_bytes(vax);
      std::memcpy(data + 4 * i, stored.data(), 4);
    }
    Bytes big = buffer;
    ASSERT_TRUE(vax_f_to_ieee_single(data, count, false));
    for (std::size_t i = 0; i < count; ++i) {
      float got;
      std::memcpy(&got, data + 4 * i, 4);
      ASSERT_EQ(got, static_cast<float>(i) * 0.75f - 3.0f) << count << " " << i;
    }
    // The same values reversed, then reversed back.
    char* reversed = as_chars(big) + 1;
    reverse_elements(reversed, count, 4);
    ASSERT_TRUE(vax_f_to_ieee_single(reversed, count, true));
    EXPECT_EQ(big, buffer) << count;
  }
}

TEST(ForeignFormats, ReverseElementsOfEverySize) {
  for (std::size_t size : {2u, 4u, 8u, 16u}) {
    Bytes data(3 * size);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i);
    reverse_elements(as_chars(data), 3, size);
    for (std::size_t e = 0; e < 3; ++e) {
      for (std::size_t b = 0; b < size; ++b) {
        ASSERT_EQ(data[e * size + b], e * size + size - 1 - b) << size;
      }
    }
  }
}

TEST(ForeignFormats, TheTableNamesTheFormatOfEachSizeAndKind) {
  using namespace foreign_kind;
  struct Case {
    std::size_t size;
    std::uint8_t kind;
    RealConversion expected;
  };
  const Case cases[] = {
      {4, kVaxD, vax_f_to_ieee_single},
      {8, kVaxD, vax_d_to_ieee_double},
      {16, kVaxD, vax_h_to_ieee_quad},
      {4, kVaxG, vax_f_to_ieee_single},
      {8, kVaxG, vax_g_to_ieee_double},
      {16, kVaxG, vax_h_to_ieee_quad},
      {4, kFdx, vax_f_to_ieee_single},
      {8, kFdx, vax_d_to_ieee_double},
      {16, kFdx, nullptr},
      {4, kFgx, vax_f_to_ieee_single},
      {8, kFgx, vax_g_to_ieee_double},
      {16, kFgx, nullptr},
      {4, kIbm, ibm_short_to_ieee_single},
      {8, kIbm, ibm_long_to_ieee_double},
      {16, kIbm, nullptr},
      {4, kCray, nullptr},
      {8, kCray, cray_to_ieee_double},
      {16, kCray, nullptr},
      {4, kNone, nullptr},
      {2, kVaxD, nullptr},
      {8, 7, nullptr},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(real_conversion(c.size, c.kind), c.expected) << c.size << " " << int{c.kind};
  }
}

// ---- items -------------------------------------------------------------------------------------

struct ItemCase {
  const char* name;
  bool big_endian;
  std::uint8_t kind;
  std::uint8_t type;  // integer, real or character item
  Bytes stored;
  Bytes expected;
  StatusCode status = kSuccess;
};

TEST(ForeignFormats, ItemsFollowTheUnitsByteOrderAndFormat) {
  auto f32 = [](float v) {
    Bytes out(4);
    std::memcpy(out.data(), &v, 4);
    return out;
  };
  const Bytes int_le{0x64, 0, 0, 0}, int_be{0, 0, 0, 0x64};
  const ItemCase cases[] = {
      {"native integer", false, 0, item_type::kInteger4, int_le, int_le},
      {"big-endian integer", true, 0, item_type::kInteger4, int_be, int_le},
      {"big-endian real", true, 0, item_type::kReal4, {0x3F, 0x80, 0, 0}, f32(1.0f)},
      {"IBM integer reversed", true, foreign_kind::kIbm, item_type::kInteger4, int_be, int_le},
      {"IBM real",
       true,
       foreign_kind::kIbm,
       item_type::kReal4,
       {0xC2, 0x76, 0xA0, 0x00},
       f32(-118.625f)},
      {"VAXD integer as stored", false, foreign_kind::kVaxD, item_type::kInteger4, int_le, int_le},
      {"VAXD real", false, foreign_kind::kVaxD, item_type::kReal4, {0x60, 0x41, 0, 0}, f32(3.5f)},
      {"VAXD reserved operand",
       false,
       foreign_kind::kVaxD,
       item_type::kReal4,
       {0x00, 0x80, 0, 0},
       {0, 0, 0xC0, 0x7F},
       msg::kConversionFailed},
      {"Cray 4-byte real only reversed",
       true,
       foreign_kind::kCray,
       item_type::kReal4,
       {0x3F, 0x80, 0, 0},
       f32(1.0f)},
      {"character never changed",
       true,
       foreign_kind::kIbm,
       item_type::kCharacter,
       {'a', 'b', 'c', 'd'},
       {'a', 'b', 'c', 'd'}},
  };
  for (const ItemCase& c : cases) {
    LogicalUnitBlock unit;
    unit.big_endian = c.big_endian;
    unit.foreign_kind = c.kind;
    unit.conversion_active = c.big_endian || c.kind != 0;
    Bytes data = c.stored;
    InputItem item;
    item.present = true;
    item.type = c.type;
    item.address = as_chars(data);
    item.bytes = data.size();
    item.element = c.type == item_type::kCharacter ? 0 : 4;
    item.real = c.type == item_type::kReal4;
    EXPECT_EQ(convert_item_in(item, &unit), c.status) << c.name;
    EXPECT_EQ(data, c.expected) << c.name;
  }
}

TEST(ForeignFormats, ComplexItemsConvertHalfByHalf) {
  LogicalUnitBlock unit;
  unit.conversion_active = true;
  unit.foreign_kind = foreign_kind::kVaxG;
  // Two complex elements of two VAX F reals each: 1, -1, 0.5, 3.5.
  Bytes data{0x80, 0x40, 0, 0, 0x80, 0xC0, 0, 0, 0x00, 0x40, 0, 0, 0x60, 0x41, 0, 0};
  InputItem item;
  item.present = true;
  item.address = as_chars(data);
  item.bytes = data.size();
  item.element = 8;
  item.real = true;
  item.complex = true;
  ASSERT_EQ(convert_item_in(item, &unit), kSuccess);
  EXPECT_EQ(value_at<float>(data, 0), 1.0f);
  EXPECT_EQ(value_at<float>(data, 1), -1.0f);
  EXPECT_EQ(value_at<float>(data, 2), 0.5f);
  EXPECT_EQ(value_at<float>(data, 3), 3.5f);

  // Big-endian complex: each half reversed on its own.
  unit.foreign_kind = 0;
  unit.big_endian = true;
  Bytes big{0x3F, 0x80, 0, 0, 0xBF, 0x80, 0, 0};
  item.address = as_chars(big);
  item.bytes = big.size();
  ASSERT_EQ(convert_item_in(item, &unit), kSuccess);
  EXPECT_EQ(value_at<float>(big, 0), 1.0f);
  EXPECT_EQ(value_at<float>(big, 1), -1.0f);
}

}  // namespace
}  // namespace outfield
