// Taking sequential binary records from a file: framing by length words,
// continued subrecords, the unit's input buffer, and the direct transfer of
// a large record straight into the item that receives it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/platform/platform.h"
#include "runtime/status.h"
#include "runtime/units/unit_block.h"

namespace outfield {

// One input item as its descriptor and argument name it.
struct InputItem {
  bool present = false;     // false: the descriptor is a bare terminator (no item)
  bool last = false;        // the item (or terminator) ends the statement
  std::uint8_t type = 0;    // type code
  std::uint8_t form = 0;    // passing form
  char* address = nullptr;  // where the item's bytes go
  std::uint64_t bytes = 0;  // how many
  std::uint8_t element =
      0;                 // bytes of one element whose order the unit's byte order reverses; 0 never
  bool real = false;     // real or complex: the foreign-format conversion applies
  bool complex = false;  // each element is two reals, reversed half by half
};

// Decodes a descriptor (type code, passing form, terminator 1 or 2, 0; or a
// bare terminator) and its argument. 0, or 48 for a passing form or type code
// the reader does not know.
StatusCode decode_input_item(const std::uint8_t* descriptor, const void* argument, InputItem* item);

// Largest single read when the unit sets no transfer chunk of its own.
inline constexpr std::uint32_t kDefaultTransferChunk = 131072;

// Reads count bytes into destination: one system read when count is at most
// chunk, otherwise successive reads of at most chunk bytes that go on after a
// short read and stop at the first read that brings nothing. *got is the
// number of bytes read; false when a read failed (the platform's last error
// says why, *got counts the bytes before it).
bool read_into_memory(platform::Handle handle, void* destination, std::size_t count,
                      std::uint32_t chunk, std::size_t* got);

// The transfer chunk in force for the unit.
std::uint32_t transfer_chunk_of(const LogicalUnitBlock* unit);

// A large item that takes its bytes straight from the file: where the next
// byte goes and how many it still wants. Both advance as bytes arrive.
struct DirectTarget {
  char* destination = nullptr;
  std::uint64_t count = 0;
};

// Frames the next subrecord of the unit's current logical record and makes its
// data available: in the buffer as [record_data_start, record_data_end) with
// `current` at its start (only its first part when it is longer than the
// buffer, see continue_subrecord), or, with a direct target and a subrecord
// that does not lie in the buffer, straight into the target (which advances;
// reader.direct is set). The first item of a statement (descriptor and
// argument, or nullptrs) lets a record that the item will take whole be only
// framed and marked deferred; a descriptor that is a bare last-item
// terminator means the statement has no items, and the record is skipped. 0
// or a catalog message number (the system's error code kept on the unit for
// 39).
StatusCode fetch_record(LogicalUnitBlock* unit, const std::uint8_t* descriptor,
                        const void* argument, DirectTarget* direct = nullptr);

// The current subrecord is framed in part (unit->reader.record_remaining data bytes
// are still in the file) and the buffer's part is used up: brings the next
// part, straight into *destination when *need is at least the buffer's
// capacity (both advance), otherwise into the buffer as the current record
// data. 0, or 24 / 39 when the file ends first (24 when nothing of the rest
// arrived at all), or 39 for a failed read.
StatusCode continue_subrecord(LogicalUnitBlock* unit, char** destination, std::uint64_t* need);

// Steps over what the file still holds of a subrecord framed in part, its
// trailing length included. 0, or, when the file ends before the subrecord
// does (inside its data or its trailing length), 24 / 39 as for
// continue_subrecord.
StatusCode drop_subrecord_tail(LogicalUnitBlock* unit);

// Steps over what is left of the current logical record, continuation
// subrecords included, so that the next statement starts at the next record.
StatusCode skip_rest_of_record(LogicalUnitBlock* unit);

// The file offset of the next unread byte: where the next record begins once
// the current one is finished.
std::uint64_t next_record_position(const LogicalUnitBlock* unit);

}  // namespace outfield
