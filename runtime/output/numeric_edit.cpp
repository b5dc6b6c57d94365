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

constexpr DigitPairs kPairs = make_pairs();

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

// Exactly 8 digits of v < 10^8.
void put_8_digits(std::uint32_t v, char* out) {
  const std::uint32_t high = v / 10000;
  const std::uint32_t low = v - high * 10000;
  const std::uint32_t h1 = high / 100;
  const std::uint32_t l1 = low / 100;
  std::memcpy(out, kPairs.text + 2 * h1, 2);
  std::memcpy(out + 2, kPairs.text + 2 * (high - h1 * 100), 2);
  std::memcpy(out + 4, kPairs.text + 2 * l1, 2);
  std::memcpy(out + 6, kPairs.text + 2 * (low - l1 * 100), 2);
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
  std::uint32_t magnitude = exponent < 0 ? -static_cast<std::uint32_t>(exponent)
                                         : static_cast<std::uint32_t>(exponent);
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

// The list field (w 15, d 7, e 2, k 1) of a nonzero finite value, written
// with fixed-size moves only: the fixed form when the value rounded to 7
// digits lies in [0.1, 10^7), else the exponent form with 8 digits.
void edit_list_real(std::uint32_t bits, char sign, char point, RoundingMode rounding, char* out) {
  const bool negative = (bits >> 31) != 0;
  const Head9 head = digits_detail::leading_nine_digits(bits);
  // Eight and seven truncated digits, with what each cuts off.
  const std::uint32_t cut8 = head.head / 10;
  const Rest rest8 = digits_detail::fold_digit(head.head - cut8 * 10, head.rest);
  const std::uint32_t cut7 = cut8 / 10;
  const Rest rest7 = digits_detail::fold_digit(cut8 - cut7 * 10, rest8);

  char text[32];
  std::memcpy(text, "                ", 16);
  std::int32_t p = head.exponent;
  const std::uint32_t kept7 = digits_detail::round_kept(cut7, rest7, 7, rounding, negative, p);
  if (static_cast<std::uint32_t>(p) <= 7) {
    // The integer digits always start in column 4 and the fraction ends in
    // column 11; P = 0 puts a 0 in column 3.
    char digits[16];
    put_8_digits(kept7, digits);  // a leading 0, then the 7 digits
    std::memcpy(text + 3, digits + 1, 8);
    std::memcpy(text + 4 + p, digits + 1 + p, 8);
    text[3 + p] = point;
    std::memcpy(text + 11, "    ", 4);
    const int sign_at = p == 0 ? 1 : 2;
    if (p == 0) text[2] = '0';
    if (sign != 0) text[sign_at] = sign;
    std::memcpy(out, text, 15);
    return;
  }
  p = head.exponent;
  const std::uint32_t kept8 = digits_detail::round_kept(cut8, rest8, 8, rounding, negative, p);
  char digits[8];
  put_8_digits(kept8, digits);
  text[1] = sign != 0 ? sign : ' ';
  text[2] = digits[0];
  text[3] = point;
  std::memcpy(text + 4, digits + 1, 7);
  text[11] = 'E';
  const int shown = p - 1;  // within -45..38
  text[12] = shown < 0 ? '-' : '+';
  const int magnitude = shown < 0 ? -shown : shown;
  std::memcpy(text + 13, kPairs.text + 2 * magnitude, 2);
  std::memcpy(out, text, 15);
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
  if (!lay_out_exponent(out, w, sign, DigitView{digits.digits, digits.count}, digits.exponent, k,
                        d, e, point)) {
    return no_fit(out, w);
  }
  return edit_result::kWritten;
}

}  // namespace

StatusCode edit_integer(std::int64_t value, std::int32_t w, std::int32_t m, std::uint32_t flags,
                        char* out) {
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
  const std::uint64_t magnitude =
      negative ? std::uint64_t{0} - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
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

namespace {

// Every request but a finite nonzero value in the list field.
[[gnu::noinline]] StatusCode edit_real4_other(float value, std::int32_t w, std::int32_t k,
                                              std::int32_t d, std::int32_t e, std::uint32_t flags,
                                              char* out, const EditModes& modes) {
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
  const std::uint32_t magnitude = bits & 0x7FFFFFFF;
  const bool negative = (bits >> 31) != 0;
  const bool plus = (flags & edit_flag::kPlusSign) != 0;
  const char point = modes.decimal == DecimalSymbolMode::Comma ? ',' : '.';
  const char sign = negative ? '-' : (plus ? '+' : 0);
  if (w <= 0) return w == 0 ? edit_result::kWritten : edit_result::kNoFit;
  if ((flags & ~edit_flag::kKnown) != 0 || (flags & edit_flag::kGeneral) == 0 || d < 1 ||
      e < 1 || k <= -d || std::int64_t{k} >= std::int64_t{d} + 2) {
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

}  // namespace

StatusCode edit_real4(float value, std::int32_t w, std::int32_t k, std::int32_t d, std::int32_t e,
                      std::uint32_t flags, char* out, const EditModes& modes) {
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
  if (w == 15 && k == 1 && d == 7 && e == 2 &&
      (flags & ~edit_flag::kPlusSign) == edit_flag::kGeneral &&
      (bits & 0x7FFFFFFF) - 1 < 0x7F7FFFFF) {  // finite and nonzero
    const char sign = (bits >> 31) != 0 ? '-' : ((flags & edit_flag::kPlusSign) ? '+' : 0);
    const char point = modes.decimal == DecimalSymbolMode::Comma ? ',' : '.';
    edit_list_real(bits, sign, point, modes.rounding, out);
    return edit_result::kWritten;
  }
  return edit_real4_other(value, w, k, d, e, flags, out, modes);
}

StatusCode edit_list_field(const FieldRequest& request, char* out) {
  const std::uint8_t type = request.type_code;
  const bool plus = request.modes.sign == SignMode::Plus;
  switch (request.editing) {
    case EditKind::Integer: {
      std::int64_t value;
      if (type == edit_item::kInteger1) {
        std::int8_t v;
        std::memcpy(&v, request.value, sizeof v);
        value = v;
      } else if (type == edit_item::kInteger2) {
        std::int16_t v;
        std::memcpy(&v, request.value, sizeof v);
        value = v;
      } else if (type == edit_item::kInteger4) {
        std::int32_t v;
        std::memcpy(&v, request.value, sizeof v);
        value = v;
      } else if (type == edit_item::kInteger8) {
        std::memcpy(&value, request.value, sizeof value);
      } else {
        return field_result::kKindMismatch;
      }
      const StatusCode r =
          edit_integer(value, request.w, request.d, plus ? edit_flag::kPlusSign : 0, out);
      return r == edit_result::kWritten ? field_result::kWritten : field_result::kConversionError;
    }
    case EditKind::Logical: {
      if (type < edit_item::kLogicalFirst || type > edit_item::kLogicalLast) {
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
      if (type != edit_item::kReal4) return field_result::kKindMismatch;
      float value;
      std::memcpy(&value, request.value, sizeof value);
      const std::uint32_t flags = edit_flag::kGeneral | (plus ? edit_flag::kPlusSign : 0);
      const StatusCode r = edit_real4(value, request.w, request.k, request.d, request.e, flags,
                                      out, request.modes);
      return r == edit_result::kNoFit ? field_result::kConversionError : field_result::kWritten;
    }
  }
  return field_result::kUnknownEditing;
}

}  // namespace outfield
