// Editing of one numeric value into the exact characters of its field.
#pragma once

#include <cstdint>

#include "runtime/diagnostics/catalog.h"
#include "runtime/io_items.h"
#include "runtime/output/real4_digits.h"
#include "runtime/status.h"

namespace outfield {

// The unit's DECIMAL= and SIGN= modes with the codes of their OPEN keyword
// tables; 0 means not set (a point, no plus sign).
enum class DecimalSymbolMode : std::uint8_t { Unset = 0, Point = 1, Comma = 2 };
enum class SignMode : std::uint8_t { Unset = 0, ProcessorDefined = 1, Plus = 2, Suppress = 3 };

// The modes a statement leaves on its unit, as the unit block stores them.
struct EditModes {
  RoundingMode rounding = RoundingMode::Unset;
  DecimalSymbolMode decimal = DecimalSymbolMode::Unset;
  SignMode sign = SignMode::Unset;
};

// How a field is edited; any other value is an unknown editing kind.
enum class EditKind : std::uint8_t { Integer = 1, Logical = 2, General = 3 };

// The list fields of a 4-byte integer (I12) and a 4-byte real (G15.7E2, scale
// factor 1) under the default modes: the writer's field table takes them
// from here, and the editing's fast paths are built for exactly these (their
// byte moves assume these widths).
namespace list_fields {
inline constexpr std::int32_t kIntegerWidth = 12;
inline constexpr std::int32_t kIntegerDigits = 1;
inline constexpr std::int32_t kRealWidth = 15;
inline constexpr std::int32_t kRealDigits = 7;
inline constexpr std::int32_t kRealExponent = 2;
inline constexpr std::int32_t kRealScale = 1;
}  // namespace list_fields

// One numeric item and the field it goes into. For integers d is the least
// number of digits; for reals the significant digits of the fixed form, e the
// exponent digits and k the scale factor.
struct FieldRequest {
  const void* value = nullptr;  // the item's bytes
  std::uint8_t type_code = 0;
  EditKind editing = EditKind::Integer;
  std::int32_t w = 0;
  std::int32_t d = 1;
  std::int32_t e = 0;
  std::int32_t k = 0;
  EditModes modes;
};

// Flags of the lower editing routines.
namespace edit_flag {
inline constexpr std::uint32_t kGeneral = 0x1;   // general (fixed or exponent) editing
inline constexpr std::uint32_t kPlusSign = 0x2;  // a plus sign before positive values
inline constexpr std::uint32_t kKnown = kGeneral | kPlusSign;
}  // namespace edit_flag

// Results of the lower editing routines.
namespace edit_result {
inline constexpr StatusCode kWritten = 0;
inline constexpr StatusCode kNoFit = 2;  // the field holds w asterisks
inline constexpr StatusCode kBadFlags = 4;
inline constexpr StatusCode kBadWidth = 6;  // negative w or m
inline constexpr StatusCode kNaNWritten = 10;
inline constexpr StatusCode kInfinityWritten = 12;
}  // namespace edit_result

// Results of edit_list_field, as the list writer sees them.
namespace field_result {
inline constexpr StatusCode kWritten = 0;
inline constexpr StatusCode kConversionError =
    msg::kOutputConversion;  // the field holds w asterisks
inline constexpr StatusCode kKindMismatch = msg::kFormatTypeMismatch;  // nothing written
inline constexpr StatusCode kUnknownEditing = msg::kInvalidArgument;   // nothing written
}  // namespace field_result

// Fills the request.w characters at `out` with the item's field. NaN and
// infinity texts count as written.
StatusCode edit_list_field(const FieldRequest& request, char* out);

// Writes `value` right-aligned in the w characters at `out` with at least m
// digits; kPlusSign is the only flag taken. A w of 0 writes nothing.
StatusCode edit_integer(std::int64_t value, std::int32_t w, std::int32_t m, std::uint32_t flags,
                        char* out);

// Writes the 4-byte real in the w characters at `out` by general editing
// (flags must hold kGeneral) with scale factor k, d significant digits in the
// fixed form and e exponent digits; the rounding mode and decimal symbol come
// from `modes`, the plus sign from the flags. A w of 0 writes nothing.
StatusCode edit_real4(float value, std::int32_t w, std::int32_t k, std::int32_t d, std::int32_t e,
                      std::uint32_t flags, char* out, const EditModes& modes);

// The two list fields of a plain list-directed statement, without a plus
// sign: the text of edit_integer(value, kIntegerWidth, kIntegerDigits, 0,
// out) and of edit_real4(value, kRealWidth, kRealScale, kRealDigits,
// kRealExponent, kGeneral, out, modes), with nothing to check of a request.
// The fields hold every value of their kinds (a 4-byte integer takes at
// most 11 columns of 12, a 4-byte real's exponent two digits), so these
// always write and have no result: a caller need keep nothing for a failure.
void edit_list_integer(std::int32_t value, char* out);
void edit_list_real4(float value, char* out, const EditModes& modes);
// The same where list_nearest_modes(modes), the modes' defaults.
void edit_list_real4_nearest(float value, char* out);
// The modes round as NEAREST (every code but those of UP, DOWN, ZERO and
// COMPATIBLE) with a decimal point.
bool list_nearest_modes(const EditModes& modes);

}  // namespace outfield
