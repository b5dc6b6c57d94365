// The list-directed WRITE statement (begin_list_write, list_write_item in
// runtime/io_api.h): items placed one after another in text records that
// wrap at the unit's line width. This header holds what the writer's users
// and tests share: the list fields and the flag-word bits it reads.
#pragma once

#include <cstdint>

#include "runtime/output/numeric_edit.h"
#include "runtime/units/open_options.h"

namespace outfield {

// Bits of a list-directed WRITE's flag word. The unit options are kept by the
// unit from the statement that connected it.
namespace list_option {
inline constexpr std::uint32_t kFirstColumnOnTerminal = 1u << 7;  // at an implicit connection
inline constexpr std::uint32_t kSeparatorBlank = 1u << 18;
inline constexpr std::uint32_t kIgnoreConversionErrors = 1u << 25;
inline constexpr std::uint32_t kNoSeparator = 1u << 26;
inline constexpr std::uint32_t kCompatibility = open_option::kCompatibility;
inline constexpr std::uint32_t kAlternateFields = 1u << 29;
inline constexpr std::uint32_t kExtensionWord = 1u << 31;
inline constexpr std::uint32_t kUnitOptions =
    kFirstColumnOnTerminal | kSeparatorBlank | kNoSeparator | kCompatibility | kAlternateFields;
// Extension word: statement specifiers follow it.
inline constexpr std::uint32_t kSpecifierList = 1u << 4;
}  // namespace list_option

// The field in which list output places a numeric item kind. A width of 0:
// list output has no field for the kind.
struct ListField {
  std::uint8_t width = 0;
  std::uint8_t digits = 1;
  std::uint8_t exponent = 0;
  std::uint8_t scale = 0;
  EditKind editing = EditKind::Integer;
};

ListField list_field(std::uint8_t type_code, bool alternate_fields);

}  // namespace outfield
