// The item descriptors of transfer statements: type codes, passing forms,
// terminators, and the argument records of character and block items.
#pragma once

#include <cstdint>

namespace outfield {

// Each transfer call names its item by four bytes in constant data: type code,
// passing form, terminator (1 last item, 2 more follow), 0.
namespace item_type {
inline constexpr std::uint8_t kInteger1 = 5;
inline constexpr std::uint8_t kInteger2 = 7;
inline constexpr std::uint8_t kInteger4 = 9;
inline constexpr std::uint8_t kInteger8 = 11;
inline constexpr std::uint8_t kLogicalFirst = 13;  // logical kinds 13 to 17
inline constexpr std::uint8_t kLogicalLast = 17;
inline constexpr std::uint8_t kReal4 = 26;
inline constexpr std::uint8_t kCharacter = 56;
}  // namespace item_type

namespace item_form {
inline constexpr std::uint8_t kValue = 1;      // the argument points to the value
inline constexpr std::uint8_t kAddress = 3;    // the argument is the item's address
inline constexpr std::uint8_t kCharacter = 4;  // the argument points to a CharacterArg
inline constexpr std::uint8_t kBlock = 5;      // the argument points to a BlockArg
}  // namespace item_form

namespace item_end {
inline constexpr std::uint8_t kLast = 1;
inline constexpr std::uint8_t kMore = 2;
}  // namespace item_end

// A character item: length, then the address of its characters.
struct CharacterArg {
  std::int32_t length;
  const char* address;
};

// A contiguous block item: byte count, then the block's address.
struct BlockArg {
  std::uint32_t bytes;
  void* address;
};

}  // namespace outfield
