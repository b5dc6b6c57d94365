// Foreign floating-point values into IEEE values of the same size.
//
// Each conversion is one loop over the whole array with no call per
// element; the byte reversal and the VAX conversions have no branch either,
// so that the compiler vectorises them: a large record converts at the speed
// memory delivers it. bench/ measures them against a plain copy.
#include "runtime/input/foreign_formats.h"

#include <bit>
#include <cstring>

#include "runtime/diagnostics/catalog.h"
#include "runtime/output/wide_integer.h"

namespace outfield {

// The stored words are read as little-endian integers and IEEE values are
// written as the machine's own.
static_assert(std::endian::native == std::endian::little);

// The array conversions are compiled three times, for the x86-64 baseline,
// for AVX2 and for AVX-512 (x86-64-v4), and the loader picks the form the
// processor runs (GCC's function clones, resolved once through an ifunc).
// In the baseline form a 64 MiB big-endian array converts somewhat slower
// than a plain copy of it and VAX F at a third of that speed; the wider
// forms keep pace with memory (bench/conversion_bench). All forms come from the same source (the
// loops are inlined into each); the tests check the form the machine takes, and the sanitizer
// build, which leaves the clones out, checks the baseline one. The ifunc
// is the ELF loader's: other image formats take the baseline form.
#if defined(__x86_64__) && defined(__GNUC__) && defined(__ELF__) && \
    !defined(OUTFIELD_BASELINE_LOOPS)
#define ARRAY_LOOP [[gnu::target_clones("arch=x86-64-v4", "avx2", "default")]]
#else
#define ARRAY_LOOP
#endif

namespace {

using u32 = std::uint32_t;
using u64 = std::uint64_t;
using u128 = Uint128;

u64 load64(const char* at) {
  u64 value;
  std::memcpy(&value, at, sizeof value);
  return value;
}
std::uint16_t byte_reversed(std::uint16_t v) { return __builtin_bswap16(v); }
u32 byte_reversed(u32 v) { return __builtin_bswap32(v); }
u64 byte_reversed(u64 v) { return __builtin_bswap64(v); }
u128 byte_reversed(u128 v) {
  return (u128{byte_reversed(static_cast<u64>(v))} << 64) |
         byte_reversed(static_cast<u64>(v >> 64));
}

void store64(char* at, u64 value) { std::memcpy(at, &value, sizeof value); }

// VAX values are 16-bit little-endian words, the word with the sign and
// exponent first: these put the words in order of significance.
u32 vax_words(u32 stored) { return (stored << 16) | (stored >> 16); }
u64 vax_words(u64 stored) {
  u64 reversed = __builtin_bswap64(stored);  // byte 0 on top
  return ((reversed >> 8) & 0x00FF00FF00FF00FFull) | ((reversed & 0x00FF00FF00FF00FFull) << 8);
}
u128 vax_words(u128 stored) {
  return (u128{vax_words(static_cast<u64>(stored))} << 64) |
         vax_words(static_cast<u64>(stored >> 64));
}

// value / 2^shift rounded to nearest, ties to even (shift at least 1).
template <class T>
T round_shift(T value, unsigned shift) {
  T half_less_one = (T{1} << (shift - 1)) - 1;
  return (value + half_less_one + ((value >> shift) & 1)) >> shift;
}

constexpr u64 kQuietNan64 = 0x7FF8000000000000ull;

// ---- VAX F, G and H -------------------------------------------------------------------
// Each has the layout of the IEEE value of its size (sign, exponent,
// hidden-bit fraction; H that of IEEE's quad, written low half first) with
// a value of 0.1f x 2^(e - bias): the same fraction bits stand for a value
// four times smaller than IEEE's with the same exponent field, so the field
// drops by 2.
// Fields 1 and 2 fall below IEEE's normal range and become subnormals; field
// 0 is zero (whatever the fraction) or, with the sign set, a reserved
// operand.

// Selections are masks (all ones or zero) rather than conditions, which
// keeps the loop free of branches for the vectoriser.
template <class T>
T mask_if(bool condition) {
  return T{0} - static_cast<T>(condition);
}

template <class T, int kFractionBits, bool kReversed>
[[gnu::always_inline]] inline bool vax_loop(char* data, std::size_t count) {
  constexpr int kBits = 8 * sizeof(T);
  constexpr T kSign = T{1} << (kBits - 1);
  constexpr T kHidden = T{1} << kFractionBits;
  constexpr T kExponentField = (kSign - 1) >> kFractionBits;
  constexpr T kQuietNan = (kExponentField << kFractionBits) | (kHidden >> 1);
  T reserved = 0;
  for (std::size_t i = 0; i < count; ++i) {
    T stored;
    std::memcpy(&stored, data + sizeof(T) * i, sizeof(T));
    if (kReversed) stored = byte_reversed(stored);
    T v = vax_words(stored);
    T sign = v & kSign;
    T exponent = (v >> kFractionBits) & kExponentField;
    T significand = (v & (kHidden - 1)) | kHidden;
    T normal = mask_if<T>(exponent > 2);
    T tiny = (round_shift(significand, 1) & mask_if<T>(exponent == 2)) |
             (round_shift(significand, 2) & mask_if<T>(exponent == 1));
    T bad = mask_if<T>(exponent == 0) & (T{0} - (sign >> (kBits - 1)));
    T ieee = ((v - (T{2} << kFractionBits)) & normal) | ((sign | tiny) & ~normal);
    T result = (ieee & ~bad) | (kQuietNan & bad);
    std::memcpy(data + sizeof(T) * i, &result, sizeof(T));
    reserved |= bad;
  }
  return reserved == 0;
}

template <bool kReversed>
[[gnu::always_inline]] inline bool vax_f_loop(char* data, std::size_t count) {
  return vax_loop<u32, 23, kReversed>(data, count);
}
template <bool kReversed>
[[gnu::always_inline]] inline bool vax_g_loop(char* data, std::size_t count) {
  return vax_loop<u64, 52, kReversed>(data, count);
}
template <bool kReversed>
[[gnu::always_inline]] inline bool vax_h_loop(char* data, std::size_t count) {
  return vax_loop<u128, 112, kReversed>(data, count);
}

// ---- VAX D ------------------------------------------------------------------------
// F's sign and 8-bit exponent with 55 fraction bits: always inside a double's
// normal range, the fraction rounded from 55 to 52 bits (a carry moves into
// the exponent, which is where it belongs).
template <bool kReversed>
[[gnu::always_inline]] inline bool vax_d_loop(char* data, std::size_t count) {
  u64 reserved = 0;
  for (std::size_t i = 0; i < count; ++i) {
    u64 stored = load64(data + 8 * i);
    if (kReversed) stored = byte_reversed(stored);
    u64 v = vax_words(stored);
    u64 sign = v & 0x8000000000000000ull;
    u64 exponent = (v >> 55) & 0xFF;
    u64 fraction = v & 0x007FFFFFFFFFFFFFull;
    u64 magnitude = ((exponent + 1023 - 129) << 52) | (fraction >> 3);
    u64 dropped = fraction & 7;
    magnitude += (dropped + (magnitude & 1)) > 4;
    u64 zero = mask_if<u64>(exponent == 0);
    u64 bad = zero & (0ull - (sign >> 63));
    u64 ieee = (sign | magnitude) & ~zero;
    store64(data + 8 * i, (ieee & ~bad) | (kQuietNan64 & bad));
    reserved |= bad;
  }
  return reserved == 0;
}

// ---- IBM hexadecimal and Cray ---------------------------------------------------------
// Both are a coefficient without hidden bit times a power: IBM's 0.F x
// 16^(c - 64) with a 24- or 56-bit fraction that need not be normalised,
// Cray's 0.C x 2^(e - 16384) with a 48-bit coefficient. Their ranges pass
// IEEE's (IBM short a single's, Cray a double's), so both ends occur.
// Integer arithmetic only: the result must not depend on the run's
// floating-point environment, whose traps the program may have unmasked.

// The IEEE bits, sign aside, of coefficient x 2^scale (a coefficient of at
// most 62 bits), rounded to nearest, ties to even: infinity above the
// format's range, subnormals or zero below it.
template <class T, int kFractionBits, int kExponentField>
T scaled_to_ieee(u64 coefficient, std::int64_t scale) {
  constexpr std::int64_t kBias = kExponentField / 2;
  constexpr T kInfinity = T{kExponentField} << kFractionBits;
  if (coefficient == 0) return 0;
  int top = 63 - __builtin_clzll(coefficient);  // the coefficient's leading one
  std::int64_t biased = top + scale + kBias;
  if (biased >= kExponentField) return kInfinity;
  // Bits to drop (or, negative, to add) so that the coefficient counts units
  // of the result's last place: the leading one lands on bit kFractionBits,
  // or a subnormal counts units of the smallest one.
  std::int64_t shift = biased >= 1 ? top - kFractionBits : 1 - kBias - kFractionBits - scale;
  u64 places = shift <= 0        ? coefficient << -shift
               : shift > top + 1 ? 0  // below half a unit
                                 : round_shift(coefficient, static_cast<unsigned>(shift));
  // A normal result's leading one (or a carry out of it) adds to the
  // exponent field; a subnormal rounded up to it becomes the smallest normal.
  T bits = biased >= 1 ? (static_cast<T>(biased - 1) << kFractionBits) + static_cast<T>(places)
                       : static_cast<T>(places);
  return bits >= kInfinity ? kInfinity : bits;
}

// A value of T: sign, the power's exponent, a coefficient of kCoefficientBits
// that stands for coefficient x 2^(kStep x exponent - kBias - kCoefficientBits);
// into the IEEE value of T's size.
template <class T, int kCoefficientBits, int kStep, int kBias, bool kReversed>
[[gnu::always_inline]] inline bool scaled_loop(char* data, std::size_t count) {
  constexpr int kBits = 8 * sizeof(T);
  constexpr T kSign = T{1} << (kBits - 1);
  constexpr T kCoefficient = (T{1} << kCoefficientBits) - 1;
  for (std::size_t i = 0; i < count; ++i) {
    T v;
    std::memcpy(&v, data + sizeof(T) * i, sizeof(T));
    if (kReversed) v = byte_reversed(v);
    auto exponent = static_cast<std::int64_t>((v & ~kSign) >> kCoefficientBits);
    std::int64_t scale = kStep * exponent - kBias - kCoefficientBits;
    T magnitude;
    if constexpr (kBits == 32) {
      magnitude = scaled_to_ieee<T, 23, 255>(v & kCoefficient, scale);
    } else {
      magnitude = scaled_to_ieee<T, 52, 2047>(v & kCoefficient, scale);
    }
    T result = (v & kSign) | magnitude;
    std::memcpy(data + sizeof(T) * i, &result, sizeof(T));
  }
  return true;
}

template <bool kReversed>
[[gnu::always_inline]] inline bool ibm_short_loop(char* data, std::size_t count) {
  return scaled_loop<u32, 24, 4, 4 * 64, kReversed>(data, count);
}
template <bool kReversed>
[[gnu::always_inline]] inline bool ibm_long_loop(char* data, std::size_t count) {
  return scaled_loop<u64, 56, 4, 4 * 64, kReversed>(data, count);
}
template <bool kReversed>
[[gnu::always_inline]] inline bool cray_loop(char* data, std::size_t count) {
  return scaled_loop<u64, 48, 1, 16384, kReversed>(data, count);
}

// ---- byte reversal -------------------------------------------------------------------

template <class T>
[[gnu::always_inline]] inline void reverse_loop(char* data, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    T value;
    std::memcpy(&value, data + sizeof(T) * i, sizeof(T));
    value = byte_reversed(value);
    std::memcpy(data + sizeof(T) * i, &value, sizeof(T));
  }
}

template <bool (*kLoop)(char*, std::size_t), bool (*kReversedLoop)(char*, std::size_t)>
[[gnu::always_inline]] inline bool pick(char* data, std::size_t count, bool reversed) {
  return reversed ? kReversedLoop(data, count) : kLoop(data, count);
}

}  // namespace

ARRAY_LOOP void reverse_elements(char* data, std::size_t count, std::size_t size) {
  switch (size) {
    case 2: reverse_loop<std::uint16_t>(data, count); break;
    case 4: reverse_loop<u32>(data, count); break;
    case 8: reverse_loop<u64>(data, count); break;
    case 16: reverse_loop<u128>(data, count); break;
    default: break;
  }
}

ARRAY_LOOP bool vax_f_to_ieee_single(char* data, std::size_t count, bool reversed) {
  return pick<vax_f_loop<false>, vax_f_loop<true>>(data, count, reversed);
}
ARRAY_LOOP bool vax_d_to_ieee_double(char* data, std::size_t count, bool reversed) {
  return pick<vax_d_loop<false>, vax_d_loop<true>>(data, count, reversed);
}
ARRAY_LOOP bool vax_g_to_ieee_double(char* data, std::size_t count, bool reversed) {
  return pick<vax_g_loop<false>, vax_g_loop<true>>(data, count, reversed);
}
ARRAY_LOOP bool vax_h_to_ieee_quad(char* data, std::size_t count, bool reversed) {
  return pick<vax_h_loop<false>, vax_h_loop<true>>(data, count, reversed);
}
ARRAY_LOOP bool ibm_short_to_ieee_single(char* data, std::size_t count, bool reversed) {
  return pick<ibm_short_loop<false>, ibm_short_loop<true>>(data, count, reversed);
}
ARRAY_LOOP bool ibm_long_to_ieee_double(char* data, std::size_t count, bool reversed) {
  return pick<ibm_long_loop<false>, ibm_long_loop<true>>(data, count, reversed);
}
ARRAY_LOOP bool cray_to_ieee_double(char* data, std::size_t count, bool reversed) {
  return pick<cray_loop<false>, cray_loop<true>>(data, count, reversed);
}

RealConversion real_conversion(std::size_t size, std::uint8_t kind) {
  // Rows: 4-, 8- and 16-byte reals; columns: the foreign kinds 1 to 6
  // (VAXG, VAXD, IBM, CRAY, FDX, FGX).
  static constexpr RealConversion kTable[3][foreign_kind::kLast] = {
      {vax_f_to_ieee_single, vax_f_to_ieee_single, ibm_short_to_ieee_single, nullptr,
       vax_f_to_ieee_single, vax_f_to_ieee_single},
      {vax_g_to_ieee_double, vax_d_to_ieee_double, ibm_long_to_ieee_double, cray_to_ieee_double,
       vax_d_to_ieee_double, vax_g_to_ieee_double},
      {vax_h_to_ieee_quad, vax_h_to_ieee_quad, nullptr, nullptr, nullptr, nullptr},
  };
  if (kind == foreign_kind::kNone || kind > foreign_kind::kLast) return nullptr;
  int row = size == 4 ? 0 : size == 8 ? 1 : size == 16 ? 2 : -1;
  return row < 0 ? nullptr : kTable[row][kind - 1];
}

StatusCode convert_item_in(const InputItem& item, const LogicalUnitBlock* unit) {
  if (!unit->big_endian && unit->foreign_kind == foreign_kind::kNone) return kSuccess;
  std::size_t part = item.complex ? item.element / 2u : item.element;
  if (part != 2 && part != 4 && part != 8 && part != 16) return kSuccess;  // character, one byte
  std::size_t count = static_cast<std::size_t>(item.bytes / part);
  RealConversion conversion = item.real ? real_conversion(part, unit->foreign_kind) : nullptr;
  if (conversion != nullptr) {
    return conversion(item.address, count, unit->big_endian) ? kSuccess : msg::kConversionFailed;
  }
  if (unit->big_endian) reverse_elements(item.address, count, part);
  return kSuccess;
}

}  // namespace outfield
