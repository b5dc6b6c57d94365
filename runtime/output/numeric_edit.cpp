// Layout of integer, logical and real fields. The digits of a real come from
// real4_digits; this file only places them, the sign, the decimal symbol and
// the exponent. Nothing here allocates: every field is written in place.
#include "runtime/output/numeric_edit.h"

#include <bit>
#include <cstring>

namespace outfield {
namespace {

using digits_detail::Head9;
using digits_detail::Rest;

// Under NEAREST the form follows from the magnitude's bits alone: the
// largest values below 0.1 (0.099999994) and below 10^7 (9999999) keep their
// first 7 digits, so no value crosses a bound by rounding, and the fixed form
// is taken exactly for 0.1 <= |x| < 10^7.
constexpr std::uint32_t kFixedLowest = 0x3DCCCCCD;  // 0.1 rounded up, the first float >= 0.1
constexpr std::uint32_t kFixedEnd = 0x4B189680;     // 10^7
// The decades of the exponent form's one step end where the fixed form begins and ends.
static_assert(digits_detail::kDecadeScales[-1].first_bits == kFixedLowest &&
              digits_detail::kDecadeScales[7].first_bits == kFixedEnd);

// The binades of 2^-4 (which holds 0.1) to 2^23 hold at most one power of
// ten each, so P is that of the binade's first value below that power and one
// more from it on; 10^0 to 10^7 are exact floats, so the comparison is exact.
// Each binade has one line per P (its lower and upper part) with all that
// the fixed form of the list field needs, so that a value reads one line.
constexpr std::uint32_t kFirstFixedBinade = kFixedLowest >> 23;  // 123
constexpr std::uint32_t kFixedBinadeCount = ((kFixedEnd - 1) >> 23) - kFirstFixedBinade + 1;

// Columns 4-11 hold the P integer digits, the decimal symbol and the
// fraction; they are made from the 8 digits of the 7 kept ones (a leading
// zero first) as (digits >> 8 & integer_mask) | (digits & fraction_mask) |
// frame.
struct alignas(64) FixedPart {
  // 10^(7-P) 2^(56-s) for |x| = m 2^-s: (m << 8) times it holds the scaled
  // value with its integer in the high 64 bits.
  std::uint64_t multiplier;
  std::uint64_t integer_mask;   // the P integer digits' bytes
  std::uint64_t fraction_mask;  // the fraction digits' bytes, one place up
  std::uint64_t frame;          // '0' over every digit, '.' at the point
  std::uint32_t head[2];        // columns 1-3 for a positive value, then with a minus
  std::uint32_t power_before;   // lower part only: the power of ten's bits minus 1
};
static_assert(sizeof(FixedPart) == 64);

struct FixedParts {
  FixedPart at[2 * kFixedBinadeCount];
};

constexpr FixedParts make_fixed_parts() {
  FixedParts t{};
  for (std::uint32_t i = 0; i < kFixedBinadeCount; ++i) {
    const std::uint32_t biased = kFirstFixedBinade + i;
    const std::uint32_t first = biased << 23;
    const std::uint32_t end = first + (std::uint32_t{1} << 23);
    std::uint32_t power_before = 0xFFFFFFFF;
    std::int32_t p = 0;
    float power = 1.0f;
    for (int k = 0; k <= 7; ++k, power *= 10.0f) {
      const std::uint32_t power_bits = std::bit_cast<std::uint32_t>(power);
      if (power_bits <= first) {
        p = k + 1;
      } else if (power_bits < end) {
        power_before = power_bits - 1;
      }
    }
    t.at[2 * i].power_before = power_before;
    const int shift = 150 - static_cast<int>(biased);  // 0 to 27
    for (std::uint32_t part = 0; part < 2; ++part, ++p) {
      FixedPart& f = t.at[2 * i + part];
      if (p < 0 || p > 7 || (part == 1 && power_before == 0xFFFFFFFF)) continue;
      // The part's values have |x| 10^(7-P) < 10^7 < 2^24 and m >= 2^23, so
      // 10^(7-P) 2^-s < 2 and the multiplier stays below 2^57.
      f.multiplier = static_cast<std::uint64_t>(digits_detail::kPow10u32[7 - p]) << (56 - shift);
      f.integer_mask = (std::uint64_t{1} << (8 * p)) - 1;
      f.fraction_mask = ~((f.integer_mask << 8) | 0xFF);
      f.frame = 0x3030303030303030 ^ (std::uint64_t{'0' ^ '.'} << (8 * p));
      // P = 0 puts a 0 in column 3 and the sign in column 2, else the sign
      // is in column 3; column 4 is the first of the body.
      f.head[0] = p == 0 ? 0x20302020 : 0x20202020;
      f.head[1] = f.head[0] + (p == 0 ? 0x100u : 0x10000u) * ('-' - ' ');
    }
  }
  return t;
}

struct DigitPairs {
  char text[200];
};

constexpr DigitPairs make_pairs() {
  DigitPairs p{};
  for (int i = 0; i < 100; ++i) {
    p.text[2 * i] = static_cast<char>('0' + i / 10);
    p.text[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return p;
}

// The editing tables in one object that never straddles a page: an
// unbuffered record comes right after a system call, when every page it
// touches must be mapped again. The hot paths read one line of the parts
// per real and nothing for an integer.
struct alignas(4096) EditTables {
  FixedParts parts;
  DigitPairs pairs;
};
static_assert(sizeof(EditTables) <= 4096);

constexpr EditTables kTables{make_fixed_parts(), make_pairs()};
constexpr const DigitPairs& kPairs = kTables.pairs;

void fill(char* out, std::int32_t w, char c) { std::memset(out, c, static_cast<std::size_t>(w)); }

// Writes the digits of v so that they end just before `end`; returns the
// position of the first digit.
template <typename U>
char* put_digits_before(U v, char* end) {
  while (v >= 100) {
    const U q = v / 100;
    end -= 2;
    std::memcpy(end, kPairs.text + 2 * (v - q * 100), 2);
    v = q;
  }
  if (v >= 10) {
    end -= 2;
    std::memcpy(end, kPairs.text + 2 * v, 2);
  } else {
    *--end = static_cast<char>('0' + v);
  }
  return end;
}

// Exactly n digits of v (leading zeros kept), n <= 9.
void put_n_digits(std::uint32_t v, int n, char* out) {
  char* p = out + n;
  while (p - out >= 2) {
    const std::uint32_t q = v / 100;
    p -= 2;
    std::memcpy(p, kPairs.text + 2 * (v - q * 100), 2);
    v = q;
  }
  if (p != out) *--p = static_cast<char>('0' + v);
}

// The list field's texts are built in 64-bit words whose bytes, lowest
// first, are the characters in field order.
static_assert(std::endian::native == std::endian::little);

// The 8 digits of v < 10^8 as byte values 0 to 9, the first digit lowest.
// The number is split into lanes that are divided in parallel: two 32-bit
// lanes of 4 digits, then four 16-bit lanes of 2 digits, then eight bytes of
// 1 digit; x * 10486 >> 20 is x / 100 for x < 10^4 and x * 103 >> 10 is
// x / 10 for x < 100, and no lane's product reaches the next lane. A lane x
// with quotient q by b becomes q, and x - b q one lane width up, which is
// (x << width) + q (1 - b 2^width): one multiply.
[[gnu::always_inline]] inline std::uint64_t eight_digit_values(std::uint32_t v) {
  const std::uint64_t high = (std::uint64_t{v} * 109951163) >> 40;  // v / 10^4, exact below 10^8
  std::uint64_t lanes = (std::uint64_t{v} << 32) + high * (1 - (std::uint64_t{10000} << 32));
  std::uint64_t q = ((lanes * 10486) >> 20) & 0x0000007F0000007F;
  lanes = (lanes << 16) + q * (1 - (std::uint64_t{100} << 16));
  q = ((lanes * 103) >> 10) & 0x000F000F000F000F;
  return (lanes << 8) + q * (1 - (std::uint64_t{10} << 8));
}

// The 8 digit characters of v < 10^8, leading zeros kept.
std::uint64_t eight_digits(std::uint32_t v) { return eight_digit_values(v) | 0x3030303030303030; }

// The 4 digits of v < 10^4 the same way, in 32 bits.
[[gnu::always_inline]] inline std::uint32_t four_digit_values(std::uint32_t v) {
  const std::uint32_t high = (v * 5243) >> 19;  // v / 100, exact below 10^4
  const std::uint32_t lanes = (v << 16) + high * (1 - (std::uint32_t{100} << 16));
  const std::uint32_t q = ((lanes * 103) >> 10) & 0x000F000F;
  return (lanes << 8) + q * (1 - (std::uint32_t{10} << 8));
}

// Digits of a value, those past `count` being zeros.
struct DigitView {
  const char* digits;
  int count;
  char at(int i) const { return i < count ? digits[i] : '0'; }
};

// The fixed form right-aligned in the first `columns` characters of out:
// sign, p integer digits (or "0" when p is 0 and room is left), decimal
// symbol, d - p fraction digits. False when it does not fit.
bool lay_out_fixed(char* out, std::int32_t columns, char sign, const DigitView& digits, int p,
                   int d, char point) {
  std::int64_t length = (sign != 0) + std::int64_t{d} + 1;
  const bool lead_zero = p == 0 && length < columns;
  length += lead_zero;
  if (length > columns) return false;
  char* o = out + (columns - length);
  if (sign != 0) *o++ = sign;
  if (lead_zero) *o++ = '0';
  for (int i = 0; i < p; ++i) *o++ = digits.at(i);
  *o++ = point;
  for (int i = p; i < d; ++i) *o++ = digits.at(i);
  return true;
}

// The exponent form with scale factor k right-aligned in the w characters of
// out. False when the text or its exponent does not fit.
bool lay_out_exponent(char* out, std::int32_t w, char sign, const DigitView& digits, int p, int k,
                      int d, int e, char point) {
  const int exponent = p - k;
  std::uint32_t magnitude =
      exponent < 0 ? -static_cast<std::uint32_t>(exponent) : static_cast<std::uint32_t>(exponent);
  int exponent_digits = 1;
  for (std::uint32_t v = magnitude; v >= 10; v /= 10) ++exponent_digits;
  if (exponent_digits > e) return false;

  const int n = k > 0 ? d + 1 : d + k;
  const std::int64_t mantissa = k > 0 ? std::int64_t{n} + 1 : 1 - std::int64_t{k} + n;
  std::int64_t length = (sign != 0) + mantissa + 2 + e;
  const bool lead_zero = k <= 0 && length < w;
  length += lead_zero;
  if (length > w) return false;

  char* o = out + (w - length);
  if (sign != 0) *o++ = sign;
  if (k > 0) {
    for (int i = 0; i < k; ++i) *o++ = digits.at(i);
    *o++ = point;
    for (int i = k; i < n; ++i) *o++ = digits.at(i);
  } else {
    if (lead_zero) *o++ = '0';
    *o++ = point;
    for (int i = 0; i < -k; ++i) *o++ = '0';
    for (int i = 0; i < n; ++i) *o++ = digits.at(i);
  }
  *o++ = 'E';
  *o++ = exponent < 0 ? '-' : '+';
  char* end = o + e;
  char* first = put_digits_before(magnitude, end);
  while (first > o) *--first = '0';
  return true;
}

StatusCode no_fit(char* out, std::int32_t w) {
  fill(out, w, '*');
  return edit_result::kNoFit;
}

// The two texts of the list field (w 15, d 7, e 2, k 1), each written as
// two overlapping 8-byte moves (columns 1-8 and 8-15).
static_assert(list_fields::kRealWidth == 15 && list_fields::kRealDigits == 7 &&
                  list_fields::kRealExponent == 2 && list_fields::kRealScale == 1,
              "the real fast path writes columns 1-15 with 7 digits");
static_assert(list_fields::kIntegerWidth == 12 && list_fields::kIntegerDigits == 1,
              "the integer fast paths write 8 + 4 columns");

// The fixed form of 7 digits `kept` (10^6 <= kept < 10^7) with p integer
// digits (0 to 7): the integer digits always start in column 4 and the
// fraction ends in column 11, the last four columns stay blank; P = 0 puts a
// 0 in column 3 and the sign in column 2, else the sign is in column 3.
[[gnu::always_inline]] inline void put_list_fixed(std::uint32_t kept, std::int32_t p, char sign,
                                                  char point, char* out) {
  const std::uint64_t shown = static_cast<unsigned char>(sign != 0 ? sign : ' ');
  const std::uint64_t digits = eight_digits(kept) >> 8;  // the 7 digits, then a zero byte
  // Columns 4-11: the integer digits, the decimal symbol, the fraction.
  const std::uint64_t integer_part = (std::uint64_t{1} << (8 * p)) - 1;
  const std::uint64_t body = (digits & integer_part) |
                             (std::uint64_t{static_cast<unsigned char>(point)} << (8 * p)) |
                             ((digits & ~integer_part) << 8);
  const std::uint64_t head = p != 0 ? 0x2020 | shown << 16 : 0x300020 | shown << 8;
  const std::uint64_t first = head | body << 24;
  const std::uint64_t last = body >> 32 | 0x2020202000000000;
  std::memcpy(out, &first, 8);
  std::memcpy(out + 7, &last, 8);
}

// The exponent form of 8 digits `kept` (10^7 <= kept < 10^8): a blank, the
// sign or a blank, one digit, the decimal symbol, seven digits, E and the
// exponent P - 1, which lies within -45..38 and so always has two digits.
[[gnu::always_inline]] inline void put_list_exponent(std::uint32_t kept, std::int32_t p, char sign,
                                                     char point, char* out) {
  const std::uint64_t shown = static_cast<unsigned char>(sign != 0 ? sign : ' ');
  const std::uint64_t digits = eight_digits(kept);
  const int exponent = p - 1;
  const std::uint64_t exponent_sign = exponent < 0 ? '-' : '+';
  std::uint16_t exponent_digits;
  std::memcpy(&exponent_digits, kPairs.text + 2 * (exponent < 0 ? -exponent : exponent), 2);
  const std::uint64_t first = 0x20 | shown << 8 | (digits & 0xFF) << 16 |
                              std::uint64_t{static_cast<unsigned char>(point)} << 24 |
                              (digits >> 8) << 32;
  const std::uint64_t last = digits >> 32 | std::uint64_t{'E'} << 32 | exponent_sign << 40 |
                             std::uint64_t{exponent_digits} << 48;
  std::memcpy(out, &first, 8);
  std::memcpy(out + 7, &last, 8);
}

// The exponent form under NEAREST from the digits of one step
// (nearest_eight_digits, real4_digits.h). False, with nothing written, for
// zero, infinity, NaN, a subnormal and a value near a tie: those are left to
// the exact nine digits.
[[gnu::always_inline]] inline bool put_list_exponent_nearest(std::uint32_t bits, char sign,
                                                             char point, char* out) {
  digits_detail::EightDigits eight;
  if (!digits_detail::nearest_eight_digits(bits & 0x7FFFFFFF, eight)) [[unlikely]]
    return false;
  put_list_exponent(eight.digits, eight.decade, sign, point, out);
  return true;
}

constexpr bool rounds_to_nearest_even(RoundingMode mode) {
  return mode == RoundingMode::Unset || mode == RoundingMode::Nearest ||
         mode == RoundingMode::ProcessorDefined;
}

// The fixed form of 0.1 <= |x| < 10^7 under NEAREST. |x| = m 2^-s with
// 2^23 <= m < 2^24 and s <= 27, so (m << 8) times the part's multiplier is
// |x| 10^(7-P) 2^64: the 7 digits in the high half and the exact remainder
// in the low half, whose lowest 37 bits are zero; the tie goes to the even
// digit. False, with only the first columns written, when the rounding
// carries into an eighth digit and so moves the point: no float just below
// a power of ten comes near enough, but the check is cheap. A plus sign goes
// in when `plus` is set and the value is not negative.
[[gnu::always_inline]] inline bool put_list_fixed_nearest(std::uint32_t bits, bool plus, char point,
                                                          char* out) {
  const std::uint32_t magnitude = bits & 0x7FFFFFFF;
  // The lower part's line of the binade, then the upper part's from the power on.
  const char* const parts = reinterpret_cast<const char*>(kTables.parts.at);
  std::uint64_t offset = ((magnitude >> 16) & ~std::uint64_t{127}) - kFirstFixedBinade * 128;
  const FixedPart& lower = *reinterpret_cast<const FixedPart*>(parts + offset);
  offset += std::uint64_t{magnitude > lower.power_before} << 6;
  const FixedPart& part = *reinterpret_cast<const FixedPart*>(parts + offset);

  // Columns 1-3 at once: the sign is then no longer needed.
  std::uint32_t head = part.head[bits >> 31];
  if (plus && (bits >> 31) == 0) {
    head += (part.head[1] - part.head[0]) / ('-' - ' ') * ('+' - ' ');
  }
  std::memcpy(out, &head, 4);

  const std::uint64_t m = ((std::uint64_t{magnitude} & 0x7FFFFF) | 0x800000) << 8;
  const digits_detail::u128 product = static_cast<digits_detail::u128>(part.multiplier) * m;
  std::uint64_t kept = static_cast<std::uint64_t>(product >> 64);
  const std::uint64_t rest = static_cast<std::uint64_t>(product);
  // Above half a unit, or exactly half with an odd last digit; with the
  // low bit of rest clear, rest | 1 is rest + 1.
  kept += (rest | (kept & 1)) > (std::uint64_t{1} << 63);
  if (kept == 10000000) [[unlikely]]
    return false;

  const std::uint64_t digits = eight_digit_values(static_cast<std::uint32_t>(kept));
  std::uint64_t frame = part.frame;
  if (point != '.') frame ^= (part.integer_mask + 1) * static_cast<unsigned char>('.' ^ point);
  const std::uint64_t body =
      ((digits >> 8) & part.integer_mask) | (digits & part.fraction_mask) | frame;
  std::memcpy(out + 3, &body, 8);
  std::memcpy(out + 11, "    ", 4);
  return true;
}

// The list field of a nonzero finite value: the fixed form when the value
// rounded to 7 digits lies in [0.1, 10^7), else the exponent form with 8
// digits. Under NEAREST only the exponent form is taken at once: in one step
// where that decides, else from the exact nine digits.
void edit_list_real(std::uint32_t bits, char sign, char point, RoundingMode rounding, char* out) {
  const bool negative = (bits >> 31) != 0;
  const std::uint32_t magnitude = bits & 0x7FFFFFFF;
  if (rounds_to_nearest_even(rounding) && magnitude - kFixedLowest >= kFixedEnd - kFixedLowest) {
    if (put_list_exponent_nearest(bits, sign, point, out)) return;
    const Head9 head = digits_detail::leading_nine_digits(bits);
    const std::uint32_t cut8 = head.head / 10;
    const Rest rest8 = digits_detail::fold_digit(head.head - cut8 * 10, head.rest);
    std::int32_t p = head.exponent;
    const std::uint32_t kept8 = digits_detail::round_kept(cut8, rest8, 8, rounding, negative, p);
    put_list_exponent(kept8, p, sign, point, out);
    return;
  }

  // The directed and COMPATIBLE modes can carry a value across a bound, so
  // the form is chosen on the value rounded to 7 digits (and so is that of
  // a NEAREST value whose digits carry).
  const Head9 head = digits_detail::leading_nine_digits(bits);
  // Eight and seven truncated digits, with what each cuts off.
  const std::uint32_t cut8 = head.head / 10;
  const Rest rest8 = digits_detail::fold_digit(head.head - cut8 * 10, head.rest);
  const std::uint32_t cut7 = cut8 / 10;
  const Rest rest7 = digits_detail::fold_digit(cut8 - cut7 * 10, rest8);
  std::int32_t p = head.exponent;
  const std::uint32_t kept7 = digits_detail::round_kept(cut7, rest7, 7, rounding, negative, p);
  if (static_cast<std::uint32_t>(p) <= 7) {
    put_list_fixed(kept7, p, sign, point, out);
    return;
  }
  p = head.exponent;
  const std::uint32_t kept8 = digits_detail::round_kept(cut8, rest8, 8, rounding, negative, p);
  put_list_exponent(kept8, p, sign, point, out);
}

// A nonzero finite value by general editing: the fixed form when the value
// rounded to d significant digits lies in [0.1, 10^d), else the exponent form.
StatusCode edit_general(float value, std::uint32_t bits, std::int32_t w, std::int32_t k,
                        std::int32_t d, std::int32_t e, char sign, char point,
                        RoundingMode rounding, char* out) {
  const bool negative = (bits >> 31) != 0;
  const int n = k > 0 ? d + 1 : d + k;  // significant digits of the exponent form
  if (d <= 9 && n <= 9) {
    const Head9 head = digits_detail::leading_nine_digits(bits);
    char text[9];
    std::int32_t p;
    std::uint32_t kept = digits_detail::round_head(head, d, rounding, negative, p);
    if (p >= 0 && p <= d) {
      put_n_digits(kept, d, text);
      if (!lay_out_fixed(out, w - (e + 2), sign, DigitView{text, d}, p, d, point)) {
        return no_fit(out, w);
      }
      return edit_result::kWritten;
    }
    kept = digits_detail::round_head(head, n, rounding, negative, p);
    put_n_digits(kept, n, text);
    if (!lay_out_exponent(out, w, sign, DigitView{text, n}, p, k, d, e, point)) {
      return no_fit(out, w);
    }
    return edit_result::kWritten;
  }

  // Wide requests, never made by list output.
  DecimalDigits digits;
  real4_to_decimal(value, d, DigitMode::Significant, rounding, digits);
  if (digits.exponent >= 0 && digits.exponent <= d) {
    if (!lay_out_fixed(out, w - (e + 2), sign, DigitView{digits.digits, digits.count},
                       digits.exponent, d, point)) {
      return no_fit(out, w);
    }
    return edit_result::kWritten;
  }
  real4_to_decimal(value, n, DigitMode::Significant, rounding, digits);
  if (!lay_out_exponent(out, w, sign, DigitView{digits.digits, digits.count}, digits.exponent, k, d,
                        e, point)) {
    return no_fit(out, w);
  }
  return edit_result::kWritten;
}

// Every integer request but a 4-byte value in the list field.
[[gnu::noinline]] StatusCode edit_integer_other(std::int64_t value, std::int32_t w, std::int32_t m,
                                                std::uint32_t flags, char* out) {
  if (w < 0) return edit_result::kBadWidth;
  if (m < 0) {
    fill(out, w, '*');
    return edit_result::kBadWidth;
  }
  if ((flags & ~edit_flag::kKnown) != 0) {
    fill(out, w, '*');
    return edit_result::kBadFlags;
  }
  if (w == 0) return edit_result::kWritten;

  // The magnitude as unsigned, so that the most negative value has one.
  const bool negative = value < 0;
  const std::uint64_t magnitude = negative ? std::uint64_t{0} - static_cast<std::uint64_t>(value)
                                           : static_cast<std::uint64_t>(value);
  char digits[20];
  char* const end = digits + sizeof digits;
  char* first = end;
  if (magnitude != 0) {
    first = magnitude <= 0xFFFFFFFFu ? put_digits_before(static_cast<std::uint32_t>(magnitude), end)
                                     : put_digits_before(magnitude, end);
  }
  const std::int32_t digit_count = static_cast<std::int32_t>(end - first);
  const std::int32_t shown = digit_count > m ? digit_count : m;
  const char sign = negative ? '-' : ((flags & edit_flag::kPlusSign) ? '+' : 0);
  if (std::int64_t{shown} + (sign != 0) > w) return no_fit(out, w);

  char* o = out + w - digit_count;
  std::memcpy(o, first, static_cast<std::size_t>(digit_count));
  for (std::int32_t i = digit_count; i < shown; ++i) *--o = '0';
  if (sign != 0) *--o = sign;
  fill(out, static_cast<std::int32_t>(o - out), ' ');
  return edit_result::kWritten;
}

// A 4-byte value in the list field but the common ones: a negative one,
// 10^4 or more, or with a plus sign. Its field of 12 columns holds any
// 4-byte value (at most ten digits and a sign), so it needs no overflow test.
[[gnu::noinline]] StatusCode edit_integer_list(std::int64_t value, std::int32_t w, std::int32_t m,
                                               std::uint32_t flags, char* out) {
  if (w == list_fields::kIntegerWidth && m == list_fields::kIntegerDigits &&
      (flags & ~edit_flag::kKnown) == 0 &&
      static_cast<std::uint64_t>(value) + 0x80000000u <= 0xFFFFFFFFu) {
    const bool negative = value < 0;
    // Unsigned, so that the most negative value has its magnitude.
    const std::uint32_t magnitude =
        negative ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
    std::memcpy(out, "        ", 8);
    std::memcpy(out + 8, "    ", 4);
    char* const first = put_digits_before(magnitude, out + 12);
    // first is at least two columns in, on a blank.
    first[-1] = negative ? '-' : ((flags & edit_flag::kPlusSign) ? '+' : ' ');
    return edit_result::kWritten;
  }
  return edit_integer_other(value, w, m, flags, out);
}

// The request is the list field: w 15, k 1, d 7, e 2 and general editing.
bool is_list_real_field(std::int32_t w, std::int32_t k, std::int32_t d, std::int32_t e,
                        std::uint32_t flags) {
  return w == list_fields::kRealWidth && k == list_fields::kRealScale &&
         d == list_fields::kRealDigits && e == list_fields::kRealExponent &&
         (flags & ~edit_flag::kPlusSign) == edit_flag::kGeneral;
}

// Every request but the list field under NEAREST with a decimal point and no
// plus sign.
[[gnu::noinline]] StatusCode edit_real4_other(float value, std::int32_t w, std::int32_t k,
                                              std::int32_t d, std::int32_t e, std::uint32_t flags,
                                              char* out, const EditModes& modes) {
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
  const std::uint32_t magnitude = bits & 0x7FFFFFFF;
  const bool negative = (bits >> 31) != 0;
  const bool plus = (flags & edit_flag::kPlusSign) != 0;
  const char point = modes.decimal == DecimalSymbolMode::Comma ? ',' : '.';
  const char sign = negative ? '-' : (plus ? '+' : 0);
  if (is_list_real_field(w, k, d, e, flags) && magnitude - 1 < 0x7F7FFFFF) {  // finite, nonzero
    // A plus sign or a decimal comma in the fixed form under NEAREST.
    if (rounds_to_nearest_even(modes.rounding) &&
        magnitude - kFixedLowest < kFixedEnd - kFixedLowest &&
        put_list_fixed_nearest(bits, plus, point, out)) {
      return edit_result::kWritten;
    }
    edit_list_real(bits, sign, point, modes.rounding, out);
    return edit_result::kWritten;
  }
  if (w <= 0) return w == 0 ? edit_result::kWritten : edit_result::kNoFit;
  if ((flags & ~edit_flag::kKnown) != 0 || (flags & edit_flag::kGeneral) == 0 || d < 1 || e < 1 ||
      k <= -d || std::int64_t{k} >= std::int64_t{d} + 2) {
    return no_fit(out, w);
  }
  fill(out, w, ' ');

  if (magnitude >= 0x7F800000) {
    // NaN shows no sign; both texts start in the second column.
    if (magnitude != 0x7F800000) {
      if (w < 4) return no_fit(out, w);
      std::memcpy(out + 1, "NaN", 3);
      return edit_result::kNaNWritten;
    }
    if (w < 9 + (sign != 0)) return no_fit(out, w);
    char* o = out + 1;
    if (sign != 0) *o++ = sign;
    std::memcpy(o, "Infinity", 8);
    return edit_result::kInfinityWritten;
  }
  // Every finite text holds at least d digits and a decimal symbol, or the
  // exponent's e digits and two more characters.
  if (d >= w || e >= w) return no_fit(out, w);
  if (magnitude == 0) {
    // The exponent form with scale factor 0; a negative zero shows no minus.
    if (!lay_out_exponent(out, w, plus ? '+' : 0, DigitView{nullptr, 0}, 0, 0, d, e, point)) {
      return no_fit(out, w);
    }
    return edit_result::kWritten;
  }
  return edit_general(value, bits, w, k, d, e, sign, point, modes.rounding, out);
}

// The list field under NEAREST with a decimal point and no plus sign where
// neither form's one step decides: 7 digits that carry, a value near a tie
// at 8 digits, a subnormal, zero, infinity and NaN.
[[gnu::noinline, gnu::cold]] StatusCode edit_list_nearest_rest(float value, char* out) {
  constexpr EditModes kNearest{RoundingMode::Nearest, DecimalSymbolMode::Point, SignMode::Unset};
  return edit_real4_other(value, list_fields::kRealWidth, list_fields::kRealScale,
                          list_fields::kRealDigits, list_fields::kRealExponent, edit_flag::kGeneral,
                          out, kNearest);
}

// The list field under NEAREST with a decimal point and no plus sign: each
// form in one step, the fixed one for 0.1 <= |value| < 10^7, what neither
// step takes the general way. Apart from the checks of the request, so that
// they need not keep their registers through it.
[[gnu::noinline, gnu::hot]] StatusCode edit_list_nearest(float value, char* out) {
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
  const bool written = (bits & 0x7FFFFFFF) - kFixedLowest < kFixedEnd - kFixedLowest
                           ? put_list_fixed_nearest(bits, false, '.', out)
                           : put_list_exponent_nearest(bits, (bits >> 31) != 0 ? '-' : 0, '.', out);
  if (written) [[likely]]
    return edit_result::kWritten;
  return edit_list_nearest_rest(value, out);
}

}  // namespace

// Every table record edits two integers here, nearly always grid numbers
// from 0 to 9999: their 4 digits, leading zeros included, go in as one move,
// and the blanks in front as two that also cover those zeros (the last digit
// is always shown).
[[gnu::hot]] void edit_list_integer(std::int32_t value, char* out) {
  if (static_cast<std::uint32_t>(value) < 10000) [[likely]] {
    const std::uint32_t digits = four_digit_values(static_cast<std::uint32_t>(value));
    const std::uint32_t leading_zeros =
        static_cast<std::uint32_t>(std::countr_zero(digits | 0x01000000)) >> 3;
    const std::uint32_t text = digits + 0x30303030;
    std::memcpy(out, "        ", 8);
    std::memcpy(out + 8, &text, 4);
    std::memcpy(out + 4 + leading_zeros, "    ", 4);
    return;
  }
  edit_integer_list(value, list_fields::kIntegerWidth, list_fields::kIntegerDigits, 0, out);
}

StatusCode edit_integer(std::int64_t value, std::int32_t w, std::int32_t m, std::uint32_t flags,
                        char* out) {
  if (w == list_fields::kIntegerWidth && m == list_fields::kIntegerDigits && flags == 0 &&
      static_cast<std::uint64_t>(value) < 10000) {
    edit_list_integer(static_cast<std::int32_t>(value), out);
    return edit_result::kWritten;
  }
  return edit_integer_list(value, w, m, flags, out);
}

// Every table record edits one real here, under the default modes nearly
// always: the fixed form or, outside [0.1, 10^7), the exponent form, each in
// one step. Codes other than those of UP, DOWN, ZERO and COMPATIBLE round as
// NEAREST.
namespace {
constexpr std::uint32_t kOtherRoundings =
    1u << static_cast<int>(RoundingMode::Up) | 1u << static_cast<int>(RoundingMode::Down) |
    1u << static_cast<int>(RoundingMode::Zero) | 1u << static_cast<int>(RoundingMode::Compatible);

}  // namespace

bool list_nearest_modes(const EditModes& modes) {
  return (kOtherRoundings & (1u << (static_cast<std::uint32_t>(modes.rounding) & 31))) == 0 &&
         modes.decimal != DecimalSymbolMode::Comma;
}

[[gnu::hot]] void edit_list_real4(float value, char* out, const EditModes& modes) {
  if (list_nearest_modes(modes)) [[likely]] {
    edit_list_nearest(value, out);
    return;
  }
  edit_real4_other(value, list_fields::kRealWidth, list_fields::kRealScale,
                   list_fields::kRealDigits, list_fields::kRealExponent, edit_flag::kGeneral, out,
                   modes);
}

[[gnu::hot]] void edit_list_real4_nearest(float value, char* out) { edit_list_nearest(value, out); }

StatusCode edit_real4(float value, std::int32_t w, std::int32_t k, std::int32_t d, std::int32_t e,
                      std::uint32_t flags, char* out, const EditModes& modes) {
  if (w == list_fields::kRealWidth && k == list_fields::kRealScale &&
      d == list_fields::kRealDigits && flags == edit_flag::kGeneral &&
      e == list_fields::kRealExponent && list_nearest_modes(modes)) {
    return edit_list_nearest(value, out);
  }
  return edit_real4_other(value, w, k, d, e, flags, out, modes);
}

StatusCode edit_list_field(const FieldRequest& request, char* out) {
  const std::uint8_t type = request.type_code;
  const bool plus = request.modes.sign == SignMode::Plus;
  switch (request.editing) {
    case EditKind::Integer: {
      std::int64_t value;
      if (type == item_type::kInteger1) {
        std::int8_t v;
        std::memcpy(&v, request.value, sizeof v);
        value = v;
      } else if (type == item_type::kInteger2) {
        std::int16_t v;
        std::memcpy(&v, request.value, sizeof v);
        value = v;
      } else if (type == item_type::kInteger4) {
        std::int32_t v;
        std::memcpy(&v, request.value, sizeof v);
        value = v;
      } else if (type == item_type::kInteger8) {
        std::memcpy(&value, request.value, sizeof value);
      } else {
        return field_result::kKindMismatch;
      }
      const StatusCode r =
          edit_integer(value, request.w, request.d, plus ? edit_flag::kPlusSign : 0, out);
      return r == edit_result::kWritten ? field_result::kWritten : field_result::kConversionError;
    }
    case EditKind::Logical: {
      if (type < item_type::kLogicalFirst || type > item_type::kLogicalLast) {
        return field_result::kKindMismatch;
      }
      if (request.w < 0) return field_result::kConversionError;
      if (request.w == 0) return field_result::kWritten;
      // The lowest bit decides, whatever the logical's size.
      std::uint8_t low;
      std::memcpy(&low, request.value, 1);
      fill(out, request.w - 1, ' ');
      out[request.w - 1] = (low & 1) ? 'T' : 'F';
      return field_result::kWritten;
    }
    case EditKind::General: {
      if (type != item_type::kReal4) return field_result::kKindMismatch;
      float value;
      std::memcpy(&value, request.value, sizeof value);
      const std::uint32_t flags = edit_flag::kGeneral | (plus ? edit_flag::kPlusSign : 0);
      const StatusCode r =
          edit_real4(value, request.w, request.k, request.d, request.e, flags, out, request.modes);
      return r == edit_result::kNoFit ? field_result::kConversionError : field_result::kWritten;
    }
  }
  return field_result::kUnknownEditing;
}

}  // namespace outfield
