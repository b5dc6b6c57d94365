// Free-form (list-directed) reading of character items from an internal
// file: the token scanner and the scratch of one statement.
#pragma once

#include <cstdint>

#include "runtime/status.h"

namespace outfield {

// Bits of the option word of an internal free-form read.
namespace list_read_option {
inline constexpr std::uint32_t kStatusReturn = 0x1;           // errors go to a status variable
inline constexpr std::uint32_t kUndelimitedValues = 0x40000;  // bit 18
}  // namespace list_read_option

// Longest value a token may hold, and the value buffer that receives it.
inline constexpr std::int32_t kMaxListValue = 2049;
inline constexpr std::int32_t kListValueBufferBytes = 2050;

// What the scanner found for one item.
enum class ListToken : std::uint8_t {
  Value,  // a string value, in the value buffer
  Null,   // a null value: the item keeps its value
  Slash,  // the statement ends: this item and every later one keep theirs
};

// Scratch of one internal free-form read; lives as long as the statement.
struct ListReadState {
  const char* record = nullptr;  // start of the current record
  std::int32_t record_length = 0;
  std::int32_t position = 0;      // in the current record
  std::int32_t records_left = 0;  // after the current one

  char* value = nullptr;  // kListValueBufferBytes
  std::int32_t value_length = 0;
  std::int32_t repeat_pending = 0;  // items still to take the repeated token
  ListToken repeated = ListToken::Null;

  char delimiter = 0;  // of the last value: ' or ", 0 when undelimited
  bool first_token = true;
  bool separator_taken = false;  // a comma closed the previous value
  bool slash_met = false;
  bool undelimited_allowed = false;
};

// Scans the token for the next character item. Gives 0 with *token set, 24
// at the end of the internal file, or 59 for a syntax error (a value without
// its closing delimiter, a value over kMaxListValue characters, or a token
// that is not a string value).
StatusCode scan_character_token(ListReadState& state, ListToken* token);

// Stores what the token gives into a character item of `length` characters:
// a value cut or padded with blanks; nothing for a null value or a slash.
void assign_character_item(const ListReadState& state, ListToken token, char* item,
                           std::int32_t length);

}  // namespace outfield
