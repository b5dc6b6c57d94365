// The file channel: moves finished records from a unit's record buffer to its
// handle (at once or held for buffered units), gives back read-ahead input,
// grows record buffers, and positions the file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/platform/platform.h"
#include "runtime/status.h"
#include "runtime/units/unit_block.h"

namespace outfield {

// Largest single write when a unit has no block size of its own.
inline constexpr std::uint32_t kDefaultBlockSize = 131072;

// Results of write_bytes.
inline constexpr int kBytesWritten = 1;    // written, or held in the buffer
inline constexpr int kBytesDiscarded = 0;  // console output handle is invalid
inline constexpr int kBytesFailed = -1;    // the system refused; unit->os_error says why

// A buffered unit keeps a record that ends at `end` while two record buffers
// of room remain after it.
inline bool room_to_keep(const LogicalUnitBlock& unit, const char* end) {
  return end + 2 * static_cast<std::size_t>(unit.buffer.record_room) < unit.buffer.end();
}
// The record from bytes to end, the last one in the buffer, stays there.
inline void hold_record(LogicalUnitBlock* unit, const char* bytes, const char* end) {
  unit->buffer.hold(const_cast<char*>(end));
  unit->channel.logical_position += static_cast<std::size_t>(end - bytes);
}

// Hands count bytes at bytes (inside the unit's buffer) to the channel. A
// buffered unit keeps them while two record buffers of room remain; otherwise
// they are written, together with any held output they follow. With no unit
// the bytes go to the standard output as console output, without positions.
// Never allocates; exactly one write call per piece of at most the block size
// when the system accepts the whole piece.
//
// Inline, so that each of the two cases of every record is decided one call
// level nearer the program: an unbuffered unit that holds nothing writes the
// record at once (write_at_once), and a buffered one keeps it after the
// records it holds while two record buffers of room remain after it. Both
// look redundant (write_bytes_of_any_kind handles them too) and are for
// speed; neither pays for the other.
int write_at_once(LogicalUnitBlock* unit, const char* bytes, std::size_t count);
int write_bytes_of_any_kind(LogicalUnitBlock* unit, const char* bytes, std::uint32_t count);
inline bool keep_in_buffer(LogicalUnitBlock* unit, const char* bytes, const char* end) {
  if (bytes != unit->buffer.record_start() || !room_to_keep(*unit, end)) return false;
  hold_record(unit, bytes, end);
  return true;
}
inline int write_bytes(LogicalUnitBlock* unit, const char* bytes, std::uint32_t count) {
  if (unit != nullptr && count != 0) [[likely]] {
    if (!unit->buffered) {
      if (!unit->buffer.holds_output()) [[likely]]
        return write_at_once(unit, bytes, count);
    } else if (keep_in_buffer(unit, bytes, bytes + count)) {
      return kBytesWritten;
    }
  }
  return write_bytes_of_any_kind(unit, bytes, count);
}

// Writes out the unit's held output, if any, and leaves the buffer empty.
// 1 when nothing was held or the write succeeded, 0 when discarded, -1 on
// failure.
int flush_output(LogicalUnitBlock* unit);

// Gives back input bytes read ahead into the buffer, so that the next write
// lands where the program's reading stopped (adjustment moves it further).
// 0, or 38 when the file pointer cannot be moved.
StatusCode discard_read_ahead(LogicalUnitBlock* unit, std::int64_t adjustment);

// Makes room for count more bytes in the current record: moves the record
// limit when the capacity allows, otherwise enlarges the buffer (every address
// into it follows). A formatted unit's new room is blank. 0, or 41 when the
// unit may not grow or memory runs out.
StatusCode grow_record_buffer(LogicalUnitBlock* unit, std::uint32_t count);

// Absolute move of the system's file pointer; the new offset, or all bits set
// on failure (last error set).
inline constexpr std::uint64_t kSeekFailed = ~std::uint64_t{0};
std::uint64_t seek_to(platform::Handle handle, std::uint64_t offset);

// The cut after the first record: when the unit is truncate-pending, the file
// ends at the system's current file pointer and the mark is cleared (also on
// failure). 0, or 38 with the system's code kept in the unit.
StatusCode cut_after_first_record(LogicalUnitBlock* unit);

// A pipe opened both ways keeps only the direction of its first transfer
// (platform::kRead or kWrite), so that its reads see the end when its
// writer goes, and its writes see the reader go. Nothing for other units.
void take_pipe_direction(LogicalUnitBlock* unit, unsigned rights);

// Allocates the unit's record buffer of unit->buffer.capacity bytes and sets the
// positions for an empty buffer. false when memory runs out.
bool allocate_record_buffer(LogicalUnitBlock* unit);

// Frees the record buffer and clears every address into it.
void free_record_buffer(LogicalUnitBlock* unit);

}  // namespace outfield
