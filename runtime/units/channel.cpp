// The file channel between a unit's record buffer and its handle.
#include "runtime/units/channel.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "runtime/diagnostics/catalog.h"
#include "runtime/units/record_buffer.h"

namespace outfield {

namespace {

std::uint32_t block_size_of(const LogicalUnitBlock& unit) {
  return unit.block_size != 0 ? unit.block_size : kDefaultBlockSize;
}

// Passes count bytes to the system in pieces of at most block bytes
// (platform::write_all); *done receives the bytes the system took. An invalid
// handle of console output discards the output (0); any other failure is -1
// with the reason left in the platform's last error.
// What a refused write means for the unit, from the platform's last error.
int refusal_result(int device) {
  const bool invalid = platform::last_error().meaning == platform::ErrorMeaning::InvalidHandle;
  return device == device_kind::kConsoleOutput && invalid ? kBytesDiscarded : kBytesFailed;
}

int write_pieces(platform::Handle handle, int device, const char* bytes, std::size_t count,
                 std::uint32_t block, std::size_t* done) {
  if (platform::write_all(handle, bytes, count, done, block)) [[likely]]
    return kBytesWritten;
  return refusal_result(device);
}

// The byte that ends every text record of the unit, or -1 when its records
// carry none that can be told from their data.
int record_end_byte(const LogicalUnitBlock& unit) {
  if (!unit.formatted_form) return -1;
  switch (unit.record_type) {
    case record_type::kStreamCrLf:
    case record_type::kStreamLf: return '\n';
    case record_type::kStreamCr: return '\r';
    default: return unit.carriage_control == carriage_control::kList ? '\n' : -1;
  }
}

// How many of the done bytes that the system took from [from, ...) before
// it refused the rest end with a whole record. Every write begins at a
// record's start, held output is whole records up to held_end, and what
// follows it is one record, so the refused write tore that record when the
// held records all went; otherwise the last whole held record is the last
// one whose end byte was taken.
std::size_t whole_record_bytes(const LogicalUnitBlock& unit, const char* from, std::size_t done) {
  const char* held_limit = unit.buffer.holds_output() ? unit.buffer.held_end : from;
  if (held_limit <= from + done) return static_cast<std::size_t>(held_limit - from);
  const int end_byte = record_end_byte(unit);
  if (end_byte < 0) return 0;
  for (std::size_t k = done; k > 0; --k) {
    if (static_cast<unsigned char>(from[k - 1]) == end_byte) return k;
  }
  return 0;
}

// A write that failed after the system took part of it (a full disk, a
// file-size limit) leaves a torn record behind. A seekable file is cut back
// to the end of its last whole record; the refusal stays the unit's error.
// Returns the bytes that remain in the file of the done ones. A pipe cannot
// take back what its reader may have read.
[[gnu::cold]] std::size_t drop_torn_record(LogicalUnitBlock* unit, const char* from,
                                           std::size_t done) {
  const std::size_t whole = whole_record_bytes(*unit, from, done);
  if (!unit->channel.seekable || whole == done) return done;
  const platform::SystemError refusal = platform::last_error();
  const std::int64_t back = -static_cast<std::int64_t>(done - whole);
  const bool cut = platform::seek(unit->handle, back, platform::SeekFrom::Current) >= 0 &&
                   platform::truncate_here(unit->handle);
  platform::set_last_error(refusal);
  return cut ? whole : done;
}

// Writes [from, from + count) of the unit and brings its state to "nothing
// held", both positions equal. The current position is the caller's.
//
// Nearly always one write call takes the whole record: that call is made
// here and the positions move on at once. A count above one piece, and a
// write the system took in part, took nothing of or refused, go on in
// write_out_rest from where the first call left off.
[[gnu::noinline]] int write_out_rest(LogicalUnitBlock* unit, const char* from, std::size_t count,
                                     std::size_t done, bool refused);

inline int write_out(LogicalUnitBlock* unit, const char* from, std::size_t count) {
  std::size_t done = 0;
  bool refused = false;
  if (count <= block_size_of(*unit)) [[likely]] {
    refused = !platform::write_file(unit->handle, from, count, &done);
    if (!refused && done == count) [[likely]] {
      unit->buffer.written_out();
      unit->channel.physical_position += count;
      unit->channel.logical_position = unit->channel.physical_position;
      return kBytesWritten;
    }
  }
  return write_out_rest(unit, from, count, done, refused);
}

int write_out_rest(LogicalUnitBlock* unit, const char* from, std::size_t count, std::size_t done,
                   bool refused) {
  int result = kBytesWritten;
  if (refused) {
    result = refusal_result(unit->device_kind);
  } else if (done != 0 || count > block_size_of(*unit)) {
    std::size_t rest = 0;
    result = write_pieces(unit->handle, unit->device_kind, from + done, count - done,
                          block_size_of(*unit), &rest);
    done += rest;
  } else {
    // The system took nothing of the record yet reported no error.
    platform::set_last_error(platform::SystemError{platform::ErrorMeaning::Other, 0});
    result = kBytesFailed;
  }
  if (result == kBytesFailed) [[unlikely]] {
    if (done > 0) done = drop_torn_record(unit, from, done);
    unit->os_error = platform::last_error();
  }
  unit->buffer.written_out();
  unit->channel.physical_position += done;
  unit->channel.logical_position = unit->channel.physical_position;
  return result;
}

}  // namespace

// Every case: with no unit, a flush, held output elsewhere, a buffer too
// full to keep the record, a write of more than one piece.
int write_bytes_of_any_kind(LogicalUnitBlock* unit, const char* bytes, std::uint32_t count) {
  if (unit == nullptr) {
    std::size_t done = 0;
    return write_pieces(platform::standard_handle(platform::StdStream::Output),
                        device_kind::kConsoleOutput, bytes, count, kDefaultBlockSize, &done);
  }
  if (count == 0) return flush_output(unit);

  const char* end = bytes + count;
  if (unit->buffer.holds_output() && bytes != unit->buffer.held_end) {
    // Output held elsewhere goes first, so the file keeps the program's order.
    int held = write_out(unit, unit->buffer.start,
                         static_cast<std::size_t>(unit->buffer.held_end - unit->buffer.start));
    if (held == kBytesFailed) return kBytesFailed;
  }
  bool follows_held = unit->buffer.holds_output() && bytes == unit->buffer.held_end;
  if (unit->buffered && keep_in_buffer(unit, bytes, end)) return kBytesWritten;
  if (follows_held) bytes = unit->buffer.start;
  return write_out(unit, bytes, static_cast<std::size_t>(end - bytes));
}

// Hot: placed with the rest of the per-record path (see begin_list_write).
[[gnu::hot]] int write_at_once(LogicalUnitBlock* unit, const char* bytes, std::size_t count) {
  return write_out(unit, bytes, count);
}

int flush_output(LogicalUnitBlock* unit) {
  if (unit == nullptr || !unit->buffer.holds_output()) return kBytesWritten;
  int result = write_out(unit, unit->buffer.start,
                         static_cast<std::size_t>(unit->buffer.held_end - unit->buffer.start));
  unit->buffer.current = unit->buffer.start;
  return result;
}

StatusCode discard_read_ahead(LogicalUnitBlock* unit, std::int64_t adjustment) {
  std::int64_t unconsumed = unit->buffer.read_ahead;
  if (unit->record_type == record_type::kStream && unit->buffer.holds_read_ahead()) {
    unconsumed = unit->buffer.record_limit - unit->buffer.current;
  }
  if (!unit->buffer.holds_read_ahead() && adjustment == 0) return kSuccess;

  StatusCode status = kSuccess;
  if (unit->channel.seekable) {
    std::int64_t now =
        platform::seek(unit->handle, adjustment - unconsumed, platform::SeekFrom::Current);
    if (now < 0) {
      unit->os_error = platform::last_error();
      status = msg::kWriteError;
    } else {
      unit->channel.physical_position = static_cast<std::uint64_t>(now);
      unit->channel.logical_position = unit->channel.physical_position;
    }
  }
  unit->buffer.give_back();
  return status;
}

StatusCode grow_record_buffer(LogicalUnitBlock* unit, std::uint32_t count) {
  if (!unit->record_length_defaulted || unit->record_type == record_type::kFixed ||
      unit->record_type == record_type::kSegmented || unit->buffer.start == nullptr) {
    return msg::kNoMemory;
  }
  std::uint64_t growth = count;
  if (unit->record_length_in_words) growth = (growth + 3) & ~std::uint64_t{3};
  if (unit->buffer.record_room + growth > UINT32_MAX) return msg::kNoMemory;

  if (!widen_record(unit->buffer, static_cast<std::uint32_t>(growth), unit->formatted_form)) {
    return msg::kNoMemory;
  }
  unit->record_length +=
      static_cast<std::int32_t>(unit->record_length_in_words ? growth / 4 : growth);
  return kSuccess;
}

std::uint64_t seek_to(platform::Handle handle, std::uint64_t offset) {
  std::int64_t result =
      platform::seek(handle, static_cast<std::int64_t>(offset), platform::SeekFrom::Begin);
  return result < 0 ? kSeekFailed : static_cast<std::uint64_t>(result);
}

void take_pipe_direction(LogicalUnitBlock* unit, unsigned rights) {
  if (!unit->channel.pipe_both_ways) return;
  unit->channel.pipe_both_ways = false;
  unit->channel.truncate_pending = false;  // it stood for this narrowing only
  // When the system cannot narrow the handle it stays as it was opened.
  if (!platform::narrow_pipe(unit->handle, rights)) return;
  if (rights == platform::kRead) {
    unit->read_only = true;
  } else {
    unit->write_only = true;
  }
}

StatusCode cut_after_first_record(LogicalUnitBlock* unit) {
  if (!unit->channel.truncate_pending) return kSuccess;
  unit->channel.truncate_pending = false;
  if (!platform::truncate_here(unit->handle)) {
    unit->os_error = platform::last_error();
    return msg::kWriteError;
  }
  return kSuccess;
}

bool allocate_record_buffer(LogicalUnitBlock* unit) {
  return allocate_buffer_storage(unit->buffer);
}

void free_record_buffer(LogicalUnitBlock* unit) { release_buffer_storage(unit->buffer); }

}  // namespace outfield
