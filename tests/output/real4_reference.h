// A slow, exact reference for the text of a 4-byte real: the full decimal
// expansion by big-integer arithmetic, rounded and laid out as text.
#pragma once

#include <cstdint>
#include <cstring>

namespace outfield::reference {

// Rounding modes by their keyword codes.
enum Mode : int { kUp = 1, kDown = 2, kZero = 3, kNearest = 4, kCompatible = 5 };

enum Kind : int { kFinite, kZeroValue, kNaN, kInfinity };

// |x| = 0.digits x 10^exponent exactly; no trailing zero digits.
struct Expansion {
  char digits[128];
  int count = 0;
  int exponent = 0;
  Kind kind = kFinite;
};

namespace detail {

// A natural number in base 10^9, least significant limb first.
struct Big {
  std::uint32_t limb[16];
  int size = 1;

  Big() : Big(0u) {}
  explicit Big(std::uint32_t v) {
    limb[0] = v % 1000000000u;
    limb[1] = v / 1000000000u;
    size = limb[1] != 0 ? 2 : 1;
  }

  void multiply(std::uint32_t factor) {  // factor < 2^32
    std::uint64_t carry = 0;
    for (int i = 0; i < size; ++i) {
      const std::uint64_t t = static_cast<std::uint64_t>(limb[i]) * factor + carry;
      limb[i] = static_cast<std::uint32_t>(t % 1000000000u);
      carry = t / 1000000000u;
    }
    while (carry != 0) {
      limb[size++] = static_cast<std::uint32_t>(carry % 1000000000u);
      carry /= 1000000000u;
    }
  }

  // Decimal text without leading zeros; returns its length.
  int to_text(char* out) const {
    int n = 0;
    std::uint32_t top = limb[size - 1];
    char tmp[10];
    int t = 0;
    do {
      tmp[t++] = static_cast<char>('0' + top % 10);
      top /= 10;
    } while (top != 0);
    while (t > 0) out[n++] = tmp[--t];
    for (int i = size - 2; i >= 0; --i) {
      std::uint32_t v = limb[i];
      for (int j = 8; j >= 0; --j) {
        out[n + j] = static_cast<char>('0' + v % 10);
        v /= 10;
      }
      n += 9;
    }
    return n;
  }
};

// 5^k for k = 0..149 and 2^k for k = 0..104 in base 10^9, by repeated
// multiplication.
struct PowerTable {
  Big five[150];
  Big two[105];
  PowerTable() {
    five[0] = Big(1);
    two[0] = Big(1);
    for (int k = 1; k < 150; ++k) {
      five[k] = five[k - 1];
      five[k].multiply(5);
    }
    for (int k = 1; k < 105; ++k) {
      two[k] = two[k - 1];
      two[k].multiply(2);
    }
  }
};

inline const PowerTable& powers() {
  static const PowerTable table;
  return table;
}

}  // namespace detail

// The exact decimal value of the bit pattern's magnitude: m x 2^e is written
// as the integer m x 2^e, or as m x 5^-e with the decimal point -e places
// from its right end.
inline Expansion expand(std::uint32_t bits) {
  Expansion x;
  const std::uint32_t biased = (bits >> 23) & 0xFF;
  const std::uint32_t fraction = bits & 0x7FFFFF;
  if (biased == 0xFF) {
    x.kind = fraction != 0 ? kNaN : kInfinity;
    return x;
  }
  if (biased == 0 && fraction == 0) {
    x.kind = kZeroValue;
    return x;
  }
  const std::uint32_t m = biased == 0 ? fraction : (fraction | 0x800000);
  const int e = biased == 0 ? -149 : static_cast<int>(biased) - 150;
  detail::Big n = e >= 0 ? detail::powers().two[e] : detail::powers().five[-e];
  n.multiply(m);
  const int point_shift = e >= 0 ? 0 : -e;
  char text[200];
  const int length = n.to_text(text);
  x.exponent = length - point_shift;
  int count = length;
  while (count > 0 && text[count - 1] == '0') --count;
  std::memcpy(x.digits, text, static_cast<std::size_t>(count));
  x.count = count;
  return x;
}

// Rounds to n significant digits (n >= 1): writes exactly n digits to out
// and returns the position exponent of the rounded value.
inline int round_to(const Expansion& x, int n, Mode mode, bool negative, char* out) {
  for (int i = 0; i < n; ++i) out[i] = i < x.count ? x.digits[i] : '0';
  if (x.count <= n) return x.exponent;  // nothing is cut
  // What is cut is nonzero (no trailing zeros): compare it with half a unit.
  int versus_half;  // -1 below, 0 exactly half, +1 above
  if (x.digits[n] > '5') {
    versus_half = 1;
  } else if (x.digits[n] < '5') {
    versus_half = -1;
  } else {
    versus_half = x.count > n + 1 ? 1 : 0;
  }
  bool away;
  switch (mode) {
    case kUp: away = !negative; break;
    case kDown: away = negative; break;
    case kZero: away = false; break;
    case kCompatible: away = versus_half >= 0; break;
    default: away = versus_half > 0 || (versus_half == 0 && ((out[n - 1] - '0') % 2 == 1)); break;
  }
  if (!away) return x.exponent;
  for (int i = n - 1; i >= 0; --i) {
    if (out[i] != '9') {
      ++out[i];
      return x.exponent;
    }
    out[i] = '0';
  }
  out[0] = '1';
  return x.exponent + 1;
}

// The form choice exactly as first written down: 9 digits after the point (at
// most 15 in all), then the tests on P and on d1..d8. Used to count where it
// parts from the choice made on the value rounded to d digits.
inline bool literal_choice_is_fixed(const Expansion& x, Mode mode, bool negative) {
  int n = x.exponent + 9;
  if (n > 15) n = 15;
  char r[16] = {};
  int p;
  bool all_zero;
  if (n <= 0) {
    const bool up = (mode == kUp && !negative) || (mode == kDown && negative);
    all_zero = !up;
    p = up ? -8 : 0;
    r[0] = '1';
  } else {
    p = round_to(x, n, mode, negative, r);
    all_zero = false;
  }
  for (int i = n < 0 ? 0 : n; i < 15; ++i) r[i] = '0';
  if (p < -1 || p >= 8 || all_zero) return false;
  bool nines = true;
  for (int i = 0; i < 7; ++i) nines = nines && r[i] == '9';
  if (nines && r[7] >= '5') return p < 7;
  return p != -1;
}

// Appends the decimal digits of v, zero-padded to at least `width`.
inline int put_number(unsigned v, int width, char* out) {
  char tmp[12];
  int t = 0;
  do {
    tmp[t++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  int n = 0;
  for (int i = t; i < width; ++i) out[n++] = '0';
  while (t > 0) out[n++] = tmp[--t];
  return n;
}

// The w-character field of general editing with scale factor 1, d digits in
// the fixed form and e exponent digits.
inline void general_field(const Expansion& x, bool negative, int w, int d, int e, Mode mode,
                          bool plus, char point, char* out) {
  char text[160];
  int n = 0;
  for (int i = 0; i < w; ++i) out[i] = ' ';
  auto stars = [&] {
    for (int i = 0; i < w; ++i) out[i] = '*';
  };
  if (x.kind == kNaN) {
    std::memcpy(out + 1, "NaN", 3);
    return;
  }
  if (x.kind == kInfinity) {
    int at = 1;
    if (negative)
      out[at++] = '-';
    else if (plus)
      out[at++] = '+';
    std::memcpy(out + at, "Infinity", 8);
    return;
  }
  const char sign = (negative && x.kind != kZeroValue) ? '-' : (plus ? '+' : 0);
  if (sign != 0) text[n++] = sign;
  if (x.kind == kZeroValue) {
    text[n++] = '0';
    text[n++] = point;
    for (int i = 0; i < d; ++i) text[n++] = '0';
    text[n++] = 'E';
    text[n++] = '+';
    n += put_number(0, e, text + n);
    if (n > w) return stars();
    std::memcpy(out + (w - n), text, static_cast<std::size_t>(n));
    return;
  }
  char r[130];
  const int p = round_to(x, d, mode, negative, r);
  if (p >= 0 && p <= d) {
    const int columns = w - (e + 2);
    if (p == 0) {
      // a "0" before the point only when there is room for it
      const int without = n + 1 + d;
      if (without < columns) text[n++] = '0';
    }
    for (int i = 0; i < p; ++i) text[n++] = r[i];
    text[n++] = point;
    for (int i = p; i < d; ++i) text[n++] = r[i];
    if (n > columns) return stars();
    std::memcpy(out + (columns - n), text, static_cast<std::size_t>(n));
    return;
  }
  const int q = round_to(x, d + 1, mode, negative, r);
  text[n++] = r[0];
  text[n++] = point;
  for (int i = 1; i <= d; ++i) text[n++] = r[i];
  text[n++] = 'E';
  const int shown = q - 1;
  text[n++] = shown < 0 ? '-' : '+';
  const unsigned magnitude = static_cast<unsigned>(shown < 0 ? -shown : shown);
  const int digits = put_number(magnitude, 1, text + n);
  if (digits > e) return stars();
  n += put_number(magnitude, e, text + n);
  if (n > w) return stars();
  std::memcpy(out + (w - n), text, static_cast<std::size_t>(n));
}

}  // namespace outfield::reference
