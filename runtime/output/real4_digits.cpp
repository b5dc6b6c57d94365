// Exact decimal digits of a 4-byte real. Up to nine significant digits come
// from leading_nine_digits (in the header, for the editing's hot path, as is
// the exponent form's one step, nearest_eight_digits);
// longer requests go through a digit loop over the exact binary fraction.
#include "runtime/output/real4_digits.h"

#include <bit>
#include <cstring>

namespace outfield {
namespace digits_detail {
namespace {

// The exact digits of |x| = m 2^e one by one: first those of the integer
// part, then those of the fraction, which is held over a 192-bit binary point
// (the finest fraction bit of a 4-byte real is 2^-149, so nothing is lost).
class DigitStream {
 public:
  DigitStream(std::uint32_t m, int e) {
    u128 whole = 0;
    if (e >= 0) {
      whole = static_cast<u128>(m) << e;
    } else {
      const int fraction_bits = -e;
      std::uint32_t fraction = m;
      if (fraction_bits < 32) {
        whole = m >> fraction_bits;
        fraction = m & ((std::uint32_t{1} << fraction_bits) - 1);
      }
      const int shift = 192 - fraction_bits;  // 43 or more
      const int limb = shift / 64;
      const u128 placed = static_cast<u128>(fraction) << (shift % 64);
      fraction_[limb] = static_cast<std::uint64_t>(placed);
      if (limb < 2) fraction_[limb + 1] = static_cast<std::uint64_t>(placed >> 64);
    }
    // Integer digits, most significant first.
    while (whole != 0) {
      const u128 next = whole / 10;
      whole_digits_[whole_count_++] =
          static_cast<char>(static_cast<std::uint64_t>(whole - next * 10));
      whole = next;
    }
    for (unsigned i = 0; i < whole_count_ / 2; ++i) {
      const char c = whole_digits_[i];
      whole_digits_[i] = whole_digits_[whole_count_ - 1 - i];
      whole_digits_[whole_count_ - 1 - i] = c;
    }
  }

  int whole_count() const { return static_cast<int>(whole_count_); }

  std::uint32_t next() {
    if (taken_ < whole_count_) return static_cast<std::uint32_t>(whole_digits_[taken_++]);
    std::uint64_t carry = 0;
    for (std::uint64_t& limb : fraction_) {
      const u128 t = static_cast<u128>(limb) * 10 + carry;
      limb = static_cast<std::uint64_t>(t);
      carry = static_cast<std::uint64_t>(t >> 64);
    }
    return static_cast<std::uint32_t>(carry);
  }

  bool exhausted() const {
    if (taken_ < whole_count_) {
      for (unsigned i = taken_; i < whole_count_; ++i) {
        if (whole_digits_[i] != 0) return false;
      }
    }
    return (fraction_[0] | fraction_[1] | fraction_[2]) == 0;
  }

 private:
  char whole_digits_[40] = {};
  unsigned whole_count_ = 0;
  unsigned taken_ = 0;
  std::uint64_t fraction_[3] = {0, 0, 0};
};

// The first `limit` significant digits of a finite nonzero |x|, truncated, as
// characters; fewer when the expansion ends first (the rest is then zero).
struct Truncated {
  int count;
  std::int32_t exponent;
  Rest rest;
};

Truncated exact_digits(std::uint32_t bits, int limit, char* out) {
  const Binary32 x = split_binary32(bits);
  DigitStream stream(x.significand, x.exponent);
  Truncated t{0, stream.whole_count(), Rest::Zero};
  std::uint32_t digit = stream.next();
  if (t.exponent == 0) {
    while (digit == 0) {
      --t.exponent;
      digit = stream.next();
    }
  }
  for (;;) {
    out[t.count++] = static_cast<char>('0' + digit);
    if (stream.exhausted()) return t;
    digit = stream.next();
    if (t.count == limit) break;
  }
  t.rest = fold_digit(digit, stream.exhausted() ? Rest::Zero : Rest::BelowHalf);
  return t;
}

void write_digits(std::uint32_t value, int n, char* out) {
  for (int i = n - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

}  // namespace
}  // namespace digits_detail

void real4_to_decimal(float value, std::int32_t digit_count, DigitMode mode, RoundingMode rounding,
                      DecimalDigits& out, std::int32_t max_total) {
  using namespace digits_detail;
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
  out.negative = (bits >> 31) != 0;
  out.count = 0;
  out.exponent = 0;
  const std::uint32_t magnitude = bits & 0x7FFFFFFF;
  if (magnitude >= 0x7F800000) {
    out.kind = magnitude == 0x7F800000 ? DecimalClass::Infinity : DecimalClass::NaN;
    return;
  }
  if (magnitude == 0) {
    out.kind = DecimalClass::Zero;
    return;
  }
  out.kind = DecimalClass::Finite;
  if (max_total > kMaxDecimalDigits) max_total = kMaxDecimalDigits;
  if (max_total < 1) max_total = 1;

  // Past 480 fraction digits every 4-byte real is exact; no sum can overflow.
  if (digit_count > 4 * kMaxDecimalDigits) digit_count = 4 * kMaxDecimalDigits;
  if (digit_count < 0) digit_count = 0;

  const Head9 head = leading_nine_digits(bits);
  int n;
  if (mode == DigitMode::Significant) {
    n = digit_count < 1 ? 1 : (digit_count > max_total ? max_total : digit_count);
  } else {
    n = head.exponent + digit_count;
    if (n > max_total) n = max_total;
  }

  if (n <= 0) {
    // Every kept digit lies left of the first significant one: the value
    // becomes zero or one unit of the last fraction digit.
    Rest rest = Rest::BelowHalf;
    if (n == 0) {
      rest = head.rest;
      for (std::uint32_t h = head.head; h != 0; h /= 10) rest = fold_digit(h % 10, rest);
    }
    out.exponent = -digit_count;
    if (rounds_up(rest, false, rounding, out.negative)) {
      out.digits[0] = '1';
      out.count = 1;
      out.exponent = 1 - digit_count;
    }
    return;
  }

  if (n <= 9) {
    std::int32_t exponent;
    const std::uint32_t kept = round_head(head, n, rounding, out.negative, exponent);
    write_digits(kept, n, out.digits);
    out.count = n;
    out.exponent = exponent;
    return;
  }

  const Truncated t = exact_digits(bits, n, out.digits);
  out.count = t.count;
  out.exponent = t.exponent;
  if (t.count < n) return;  // exact: nothing was cut
  const bool odd = ((out.digits[n - 1] - '0') & 1) != 0;
  if (!rounds_up(t.rest, odd, rounding, out.negative)) return;
  int i = n - 1;
  while (i >= 0 && out.digits[i] == '9') out.digits[i--] = '0';
  if (i >= 0) {
    ++out.digits[i];
  } else {
    out.digits[0] = '1';
    ++out.exponent;
  }
}

}  // namespace outfield
