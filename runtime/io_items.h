// The records a caller passes to the statement entry points: the statement
// record it zeroes, and the item descriptors of transfer statements (type
// codes, passing forms, terminators, character and block items).
#pragma once

#include <cstdint>

#include "runtime/status.h"

namespace outfield {

// The run-time's own records, which a caller only points to.
struct LogicalUnitBlock;
struct ListReadState;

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

// The caller's scratch record for one statement in progress. The caller
// zeroes it; the statement's begin routine links it with its unit.
struct IoStatement {
  LogicalUnitBlock* unit = nullptr;
  std::int32_t unit_number = 0;
  std::uint32_t flags = 0;
  std::uint32_t extension = 0;
  StatusCode deferred_status = 0;
  bool leading_blank = false;
  bool ended = false;
  // List writer: a value that cannot be edited is written as asterisks
  // without a status (the statement's flag word asked so).
  bool ignore_conversion_errors = false;
  // List writer: nonzero while the statement is plain and in progress
  // (for_wseq_lis.cpp), so that its INTEGER(4) and REAL(4) items go straight
  // to their editing; which value says how the reals round.
  std::uint8_t plain = 0;
  // Internal file of an internal statement (the record's characters).
  char* internal_record = nullptr;
  std::int32_t internal_length = 0;
  // Reader progress inside the current record.
  std::uint64_t consumed = 0;
  // Scratch of a free-form read in progress; its storage lives as long as
  // the statement.
  ListReadState* list_read = nullptr;
  // List writer: where the fields of the record being built must end (the
  // line width, and the room the record's framing needs in the buffer); set
  // whenever a record is begun or the buffer moves.
  char* item_room_end = nullptr;
};

}  // namespace outfield
