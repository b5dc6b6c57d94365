// Exact decimal digits of a 4-byte real, rounded once under a rounding mode.
#pragma once

#include <bit>
#include <cstdint>

#include "runtime/output/wide_integer.h"

namespace outfield {

// The unit's ROUND= mode with the codes of its OPEN keyword table; 0 means
// not set. Not set and ProcessorDefined round like Nearest.
enum class RoundingMode : std::uint8_t {
  Unset = 0,
  Up = 1,          // towards plus infinity
  Down = 2,        // towards minus infinity
  Zero = 3,        // towards zero
  Nearest = 4,     // to nearest, an exact tie to the even digit
  Compatible = 5,  // to nearest, an exact tie away from zero
  ProcessorDefined = 6,
};

enum class DecimalClass : std::uint8_t { Finite, Zero, NaN, Infinity };

// Fixed: a number of digits after the decimal point (at most a total number
// of digits); Significant: a number of significant digits.
enum class DigitMode : std::uint8_t { Fixed, Significant };

// Room for every significant digit a 4-byte real can have (at most 112).
inline constexpr int kMaxDecimalDigits = 120;

// |value| = 0.d1 d2 d3 ... x 10^exponent. Digits past `count` are zeros. A
// finite value whose rounded digits are all zero has count 0.
struct DecimalDigits {
  char digits[kMaxDecimalDigits];  // '0' to '9'
  std::int32_t count = 0;
  std::int32_t exponent = 0;
  bool negative = false;
  DecimalClass kind = DecimalClass::Zero;
};

// Converts the 4-byte real `value`. In Significant mode
// `digit_count` significant digits are produced (at least 1). In Fixed mode
// `digit_count` (at least 0) digits after the decimal point, but never more than
// `max_total` digits in all (the value is then cut to max_total significant
// digits). A carry through all digits gives "1" and zeros with the exponent
// one higher. Zero, NaN and infinity are reported by class without digits.
void real4_to_decimal(float value, std::int32_t digit_count, DigitMode mode, RoundingMode rounding,
                      DecimalDigits& out, std::int32_t max_total = kMaxDecimalDigits);

namespace digits_detail {

// What lies beyond the last kept digit, in units of that digit. Bit 1 is the
// half bit, bit 0 says that something nonzero lies below it.
enum class Rest : std::uint8_t { Zero = 0, BelowHalf = 1, Half = 2, AboveHalf = 3 };

constexpr Rest make_rest(bool half_bit, bool below_nonzero) {
  return static_cast<Rest>((half_bit ? 2 : 0) | (below_nonzero ? 1 : 0));
}

// Folds one dropped digit into the description of what lies beyond.
constexpr Rest fold_digit(std::uint32_t dropped, Rest rest) {
  const bool half = dropped >= 5;
  return make_rest(half, (dropped != 5u * half) | (rest != Rest::Zero));
}

// True when the magnitude's kept digits must be raised by one unit.
constexpr bool rounds_up(Rest rest, bool last_digit_odd, RoundingMode mode, bool negative) {
  switch (mode) {
    case RoundingMode::Up: return !negative & (rest != Rest::Zero);
    case RoundingMode::Down: return negative & (rest != Rest::Zero);
    case RoundingMode::Zero: return false;
    case RoundingMode::Compatible: return rest >= Rest::Half;
    default:
      // AboveHalf, or Half with an odd last digit
      return (static_cast<unsigned>(rest) + last_digit_odd) >= 3;
  }
}

using u128 = Uint128;

// 5^q x 2^a(q) for q = 0..55, exact and with its top bit at bit 127
// (5^55 < 2^128); 10^j for j = 0..31, exact, with the nearest doubles of
// 10^-j. Built by the compiler from the definitions.
struct PowerTables {
  std::uint64_t five_hi[56];
  std::uint64_t five_lo[56];
  int five_shift[56];  // a(q)
  std::uint64_t ten_hi[32];
  std::uint64_t ten_lo[32];
  double ten_inverse[32];
};

constexpr PowerTables make_power_tables() {
  PowerTables t{};
  u128 p = 1;
  for (int q = 0; q < 56; ++q, p *= 5) {
    int a = 0;
    while (((p << a) >> 127) == 0) ++a;
    t.five_hi[q] = static_cast<std::uint64_t>((p << a) >> 64);
    t.five_lo[q] = static_cast<std::uint64_t>(p << a);
    t.five_shift[q] = a;
  }
  p = 1;
  double d = 1.0;
  for (int j = 0; j < 32; ++j, p *= 10, d *= 10.0) {
    t.ten_hi[j] = static_cast<std::uint64_t>(p >> 64);
    t.ten_lo[j] = static_cast<std::uint64_t>(p);
    t.ten_inverse[j] = 1.0 / d;  // inexact past 10^22; only used for an estimate
  }
  return t;
}

inline constexpr PowerTables kPowers = make_power_tables();

// ---- Eight digits in one step ----------------------------------------------
//
// The list field's exponent form under NEAREST takes the 8 digits of |x|
// rounded once. For a normal |x| = m 2^e (2^23 <= m < 2^24) one compare and
// one multiply give them:
// - the decade P, 10^(P-1) <= |x| < 10^P: the binade leaves P = p0 or p0 + 1,
//   and the bits of the first float at or above 10^p0 settle which (the bits
//   of non-negative floats order as their values);
// - v = |x| 10^(8-P), 10^7 <= v < 10^8, as (m << c) times the decade's
//   multiplier, 10^(8-P) 2^h cut to 63 bits, with the integer part of v in
//   the high 64 bits and its fraction in the low ones. The multiplier is
//   exact where 5^(8-P) fits (8-P from 0 to 26) and the product is never
//   above v 2^64, nor below it by m 2^c < 2^kScaleSlackBits or more.
// Rounding to nearest changes its result only at one half, so the rounded
// digits are those of the product unless its fraction lies within that slack
// below one half or on it (an exact tie among them): such a value, and a
// subnormal, is left to leading_nine_digits, which is exact. The tables are
// built below from exact integers and checked for every binade by
// decade_scales_hold().
struct DecadeScale {
  std::uint64_t multiplier;  // floor(10^(8-P) 2^h), 2^62 <= multiplier < 2^63
  std::uint32_t first_bits;  // of the first float at or above 10^P (+infinity past the largest)
  std::int32_t shift_base;   // h + 86: c is the biased exponent minus this
};

inline constexpr int kFirstDecade = -38;  // 10^-38: below the smallest normal value
inline constexpr int kLastDecade = 40;    // 10^40: above the largest float
inline constexpr int kScaleSlackBits = 29;

// One object of at most 2048 bytes aligned to its size: a record in the
// exponent form touches one page of it.
struct alignas(2048) DecadeScales {
  DecadeScale at[kLastDecade - kFirstDecade + 1];
  constexpr const DecadeScale& operator[](int p) const { return at[p - kFirstDecade]; }
};
static_assert(sizeof(DecadeScales) <= 2048);

namespace decade_build {

constexpr int bit_length(u128 v) {
  int n = 0;
  for (; v != 0; v = v >> 1) ++n;
  return n;
}

constexpr u128 power_of_five(int q) {
  u128 p = 1;
  for (int i = 0; i < q; ++i) p *= 5;
  return p;
}

// n / d bit by bit, and whether it leaves a remainder (d below 2^126).
struct Quotient {
  u128 value;
  bool inexact;
};
constexpr Quotient divide(u128 n, u128 d) {
  u128 q = 0;
  u128 r = 0;
  for (int i = 127; i >= 0; --i) {
    r = (r << 1) | ((n >> i) & 1);
    q = q << 1;
    if (r >= d) {
      r -= d;
      q |= 1;
    }
  }
  return {q, r != 0};
}

// ceil(a 2^k / b), with a 2^k and b 2^-k below 2^128.
constexpr u128 scaled_up(u128 a, u128 b, int k) {
  const Quotient q = k >= 0 ? divide(a << k, b) : divide(a, b << -k);
  return q.value + (q.inexact ? 1 : 0);
}

// The bits of the first float at or above 10^p = 2^p a / b.
constexpr std::uint32_t first_float_bits(int p) {
  const u128 a = p >= 0 ? power_of_five(p) : u128{1};
  const u128 b = p >= 0 ? u128{1} : power_of_five(-p);
  // 2^(La-Lb-1) < a / b < 2^(La-Lb+1): start just below and step up.
  int k = 22 - bit_length(a) + bit_length(b);
  while (scaled_up(a, b, k) < (u128{1} << 23)) ++k;
  const int biased = p - k + 150;  // the float is m 2^(p-k), 2^23 <= m < 2^24
  if (biased >= 255) return 0x7F800000;
  if (biased <= 0) {
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(scaled_up(a, b, p + 149)));
  }
  const auto m = static_cast<std::uint32_t>(static_cast<std::uint64_t>(scaled_up(a, b, k)));
  return static_cast<std::uint32_t>(biased) << 23 | (m & 0x7FFFFF);
}

// floor(2^s / d) for a quotient below 2^64, whatever s.
constexpr std::uint64_t power_of_two_over(int s, u128 d) {
  u128 r = 0;
  std::uint64_t q = 0;
  for (int i = s; i >= 0; --i) {
    r = r << 1;
    if (i == s) r |= 1;
    q <<= 1;
    if (r >= d) {
      r -= d;
      q |= 1;
    }
  }
  return q;
}

constexpr DecadeScale decade_scale(int p) {
  const int q = 8 - p;
  DecadeScale s{};
  int shift;  // the multiplier is 5^q 2^shift, cut, for either sign of q
  if (q >= 0) {
    const u128 five = power_of_five(q);
    shift = 63 - bit_length(five);
    s.multiplier = static_cast<std::uint64_t>(shift >= 0 ? five << shift : five >> -shift);
  } else {
    shift = 62 + bit_length(power_of_five(-q));
    s.multiplier = power_of_two_over(shift, power_of_five(-q));
  }
  s.first_bits = first_float_bits(p);
  s.shift_base = shift - q + 86;  // h = shift - q: 5^q 2^shift = 10^q 2^h
  return s;
}

constexpr DecadeScales make_decade_scales() {
  DecadeScales t{};
  for (int p = kFirstDecade; p <= kLastDecade; ++p) t.at[p - kFirstDecade] = decade_scale(p);
  return t;
}

}  // namespace decade_build

inline constexpr DecadeScales kDecadeScales = decade_build::make_decade_scales();

// p0 for the normal binade of biased exponent b: 10^(p0-1) <= 2^(b-127) < 10^p0.
// 78913 / 2^18 is log10(2), exact for the floor over this range.
constexpr int decade_estimate(std::uint32_t biased) {
  return ((static_cast<int>(biased) - 127) * 78913 >> 18) + 1;
}

// What nearest_eight_digits relies on, for every normal binade: its values
// lie in decade p0 or p0 + 1, and for each decade they reach, c is at least
// 1 (the pre-shift of m is a left shift) and m 2^c stays below the slack.
constexpr bool decade_scales_hold() {
  for (int p = kFirstDecade; p <= kLastDecade; ++p) {
    const std::uint64_t mul = kDecadeScales[p].multiplier;
    if (mul >> 62 != 1) return false;
  }
  for (std::uint32_t biased = 1; biased <= 254; ++biased) {
    const std::uint32_t lowest = biased << 23;
    const std::uint32_t highest = lowest | 0x7FFFFF;
    const int p0 = decade_estimate(biased);
    if (p0 - 1 < kFirstDecade || p0 + 1 > kLastDecade) return false;
    if (kDecadeScales[p0 - 1].first_bits > lowest) return false;
    if (kDecadeScales[p0 + 1].first_bits <= highest) return false;
    const std::uint32_t split = kDecadeScales[p0].first_bits;
    for (int p = p0; p <= p0 + 1; ++p) {
      const bool reached = p == p0 ? lowest < split : highest >= split;
      const int c = static_cast<int>(biased) - kDecadeScales[p].shift_base;
      if (reached && (c < 1 || 24 + c > kScaleSlackBits)) return false;
    }
  }
  return true;
}
static_assert(decade_scales_hold(), "a binade leaves its two decades or the slack");

// The 8 digits of |x| rounded to nearest and its decade, P, raised by one
// where they carry into a ninth: |x| = digits 10^(P-8) after rounding.
struct EightDigits {
  std::uint32_t digits;  // 10^7 to 10^8 - 1
  std::int32_t decade;
};

// The one step above. False, with `out` untouched, for zero, a subnormal,
// infinity, NaN and a value whose product lies within the slack of a tie.
[[gnu::always_inline]] inline bool nearest_eight_digits(std::uint32_t magnitude, EightDigits& out) {
  const std::uint32_t biased = magnitude >> 23;
  if (biased - 1 >= 254) return false;
  const int p0 = decade_estimate(biased);
  const int p = p0 + (magnitude >= kDecadeScales[p0].first_bits);
  const DecadeScale& scale = kDecadeScales[p];
  const std::uint64_t m = (magnitude & 0x7FFFFF) | 0x800000;
  const u128 product =
      static_cast<u128>(m << (static_cast<int>(biased) - scale.shift_base)) * scale.multiplier;
  const auto fraction = static_cast<std::uint64_t>(product);
  constexpr std::uint64_t kHalf = std::uint64_t{1} << 63;
  constexpr std::uint64_t kSlack = std::uint64_t{1} << kScaleSlackBits;
  if (fraction - (kHalf - kSlack) <= kSlack) [[unlikely]]
    return false;
  const auto high = static_cast<std::uint64_t>(product >> 64);  // below 10^8
  const std::uint32_t rounded = static_cast<std::uint32_t>(high) + (fraction >> 63 != 0);
  const bool carries = rounded == 100000000;
  out.digits = carries ? 10000000 : rounded;
  out.decade = p + carries;
  return true;
}

// The first nine significant digits of a finite nonzero |x|, truncated:
// |x| = (head + rest) x 10^(exponent - 9), 10^8 <= head < 10^9.
struct Head9 {
  std::uint32_t head;
  std::int32_t exponent;
  Rest rest;
};

// A finite binary32 magnitude as significand x 2^exponent (subnormals exact).
struct Binary32 {
  std::uint32_t significand;  // below 2^24
  int exponent;               // -149 to 104
};

constexpr Binary32 split_binary32(std::uint32_t bits) {
  const std::uint32_t biased = (bits >> 23) & 0xFF;
  if (biased == 0) return {bits & 0x7FFFFF, -149};
  return {(bits & 0x7FFFFF) | 0x800000, static_cast<int>(biased) - 150};
}

// |x| = m 2^e with m below 2^24. Nine digits need |x| 10^q for one q in
// -30..53: for q >= 0 that is m 5^q 2^(e+q), one multiply of m by a power of
// five held exactly in 128 bits and a shift; for q < 0 it is the integer
// m 2^e divided by 10^-q, estimated in floating point and settled by the
// exact remainder. What is cut off is classified exactly.
[[gnu::always_inline]] inline Head9 leading_nine_digits(std::uint32_t bits) {
  const Binary32 x = split_binary32(bits);
  std::uint32_t m = x.significand;
  int e = x.exponent;
  // Normalise so that 2^23 <= m < 2^24; subnormals keep their exact value.
  const int lift = std::countl_zero(m) - 8;
  m <<= lift;
  e -= lift;

  // 10^(p0-1) <= 2^(e+23) <= |x| < 10^(p0+1); 78913 / 2^18 is log10(2),
  // exact for the floor over this range.
  const int p0 = ((e + 23) * 78913 >> 18) + 1;
  const int q = 9 - p0;

  std::uint64_t t;  // floor(|x| 10^q): nine or ten digits
  Rest rest;
  if (q >= 0) {
    // |x| 10^q x 2 = m 5^q 2^a >> (a + r) with r = -(e+q) - 1: the product
    // lies in [2^150, 2^152) and the quotient with its half bit has 28 to 35
    // bits, so the shift is 117 to 124 and only the high part is needed.
    const u128 p_lo = static_cast<u128>(m) * kPowers.five_lo[q];
    const u128 p_hi = static_cast<u128>(m) * kPowers.five_hi[q] + (p_lo >> 64);
    const int r = -(e + q) - 1;
    const std::uint64_t with_half =
        static_cast<std::uint64_t>(p_hi >> (r + kPowers.five_shift[q] - 64));
    t = with_half >> 1;
    // 5^q is odd, so the bits below the half bit are all zero exactly when
    // m has at least r trailing zero bits (always when r < 0).
    rest = make_rest((with_half & 1) != 0, std::countr_zero(m) < r);
  } else {
    // |x| >= 10^9, so e >= 6 and |x| = m 2^e is an integer below 2^128.
    const int j = -q;
    const u128 n = static_cast<u128>(m) << e;
    const u128 d = (static_cast<u128>(kPowers.ten_hi[j]) << 64) | kPowers.ten_lo[j];
    const double xd =
        static_cast<double>(m) * std::bit_cast<double>(static_cast<std::uint64_t>(1023 + e) << 52);
    // Off by at most one; the exact remainder settles it.
    std::uint64_t est =
        static_cast<std::uint64_t>(static_cast<std::int64_t>(xd * kPowers.ten_inverse[j]));
    const u128 prod = static_cast<u128>(est) * d;
    u128 rem = n - prod;  // wraps when the estimate is one too high
    if (prod > n) {
      --est;
      rem += d;
    } else if (rem >= d) {
      ++est;
      rem -= d;
    }
    t = est;
    const u128 twice = rem << 1;
    const bool half_bit = twice >= d;
    rest = make_rest(half_bit, (half_bit ? twice - d : rem) != 0);
  }

  // Ten digits: P is p0 + 1 and the last digit joins what is cut off.
  const bool ten_digits = t >= 1000000000;
  const std::uint64_t tenth = t / 10;
  const Rest folded = fold_digit(static_cast<std::uint32_t>(t - tenth * 10), rest);
  Head9 h;
  h.exponent = p0 + ten_digits;
  h.head = static_cast<std::uint32_t>(ten_digits ? tenth : t);
  h.rest = ten_digits ? folded : rest;
  return h;
}

inline constexpr std::uint32_t kPow10u32[10] = {1,      10,      100,      1000,      10000,
                                                100000, 1000000, 10000000, 100000000, 1000000000};

// Rounds n truncated digits `kept` (10^(n-1) <= kept < 10^n) with what was
// cut off: returns the rounded digits and raises `exponent` when the carry
// runs through every digit.
[[gnu::always_inline]] inline std::uint32_t round_kept(std::uint32_t kept, Rest rest, int n,
                                                       RoundingMode mode, bool negative,
                                                       std::int32_t& exponent) {
  kept += rounds_up(rest, kept & 1, mode, negative);
  if (kept == kPow10u32[n]) {
    kept = kPow10u32[n - 1];
    ++exponent;
  }
  return kept;
}

// Rounds a Head9 to n significant digits (1 <= n <= 9): returns the digits as
// an integer below 10^n and sets `exponent`.
[[gnu::always_inline]] inline std::uint32_t round_head(const Head9& h, int n, RoundingMode mode,
                                                       bool negative, std::int32_t& exponent) {
  std::uint32_t kept = h.head;
  Rest rest = h.rest;
  for (int i = n; i < 9; ++i) {
    rest = fold_digit(kept % 10, rest);
    kept /= 10;
  }
  exponent = h.exponent;
  return round_kept(kept, rest, n, mode, negative, exponent);
}

}  // namespace digits_detail
}  // namespace outfield
