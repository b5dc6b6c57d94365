// Text record framing: where a formatted unit's record starts and ends in its
// buffer, the bytes that end it for its record type and carriage control, and
// its hand-over to the file channel.
#pragma once

#include <cstddef>

#include "runtime/diagnostics/catalog.h"
#include "runtime/status.h"
#include "runtime/units/channel.h"
#include "runtime/units/unit_block.h"

namespace outfield {

// Positions reserved in front of a record under first-column control; the
// control character itself follows them.
inline constexpr int kControlPositions = 5;

// The record under construction starts after the finished records a buffered
// unit still holds, otherwise at the buffer start.
inline char* text_record_start(const LogicalUnitBlock& unit) { return unit.buffer.record_start(); }

// Where the record's characters begin: after the length of a variable record
// and the positions reserved under first-column control.
char* text_record_data_start(const LogicalUnitBlock& unit);

// Makes sure `needed` bytes fit in the buffer from the record start, growing
// it 512 bytes at a time (4 when that fails) where the unit may grow. false
// when it cannot; every address into the buffer may have moved.
bool make_record_room(LogicalUnitBlock* unit, std::size_t needed);

// Begins a record: record start, current position and record limit by record
// type and carriage control; counts the record ended before it. 0, or 44 for
// segmented records and 8 for a record type outside the known ones (nothing
// changes then).
StatusCode start_text_record_of_any_type(LogicalUnitBlock* unit);

// The same, with the records that end in a line terminator and carry no
// first-column control (every list-directed unit by default) begun here:
// every statement begins one, so the call should cost next to nothing.
inline StatusCode start_text_record(LogicalUnitBlock* unit) {
  const std::uint8_t type = unit->record_type;
  const bool terminated = type == record_type::kStreamCrLf || type == record_type::kStreamLf ||
                          type == record_type::kStreamCr;
  if (!terminated || unit->carriage_control == carriage_control::kFortran) {
    return start_text_record_of_any_type(unit);
  }
  unit->buffer.begin_record(0, unit->buffer.record_room - 1);
  if (unit->text_record_ended) {
    ++unit->record_count;
    unit->text_record_ended = false;
  }
  return kSuccess;
}

// Ends the record being built: appends what the record type and carriage
// control call for, hands the record to the channel (one write_bytes call) and
// cuts a truncate-pending file after it. 0, or 44 (segmented), 66 (no room
// for the terminator), 38 (write or cut failed; the system's code is kept in
// the unit) or 8 (unknown record type).
//
// First-column control translates the record's first character into a short
// sequence that replaces it and the five reserved positions, on the stream
// record types. A record's own line end is owed until the next record (or a
// PAUSE) settles it, so the sequence starts with that owed line end (the
// record type's terminator, LF on plain stream):
//   blank and any other character  owed line end, then the text
//   '0'  owed line end, one more line end (a blank line), then the text
//   '1'  owed line end, form feed (FF, 0C), then the text
//   '+'  CR instead of the owed line end: the text overprints the line
//   '$'  like blank, but afterwards no line end is owed (a prompt)
//   NUL  nothing before the text and no line end owed afterwards
// Fixed and variable records keep the control character as their first data
// byte; only the reserved positions are dropped.
StatusCode put_text_record_of_any_type(LogicalUnitBlock* unit);

// The CR LF or LF after the record's data, with the room for it in the buffer
// already, and the record handed to the channel (one write_bytes call): 0,
// or 38 with the system's code kept in the unit.
inline StatusCode terminate_and_hand_over(LogicalUnitBlock* unit) {
  char* start = text_record_start(*unit);
  char* end = unit->buffer.current;
  if (unit->record_type == record_type::kStreamCrLf) *end++ = '\r';
  *end++ = '\n';
  unit->buffer.current = end;
  if (write_bytes(unit, start, static_cast<std::uint32_t>(end - start)) == kBytesFailed) {
    return msg::kWriteError;
  }
  return kSuccess;
}

// The same, with the record of every list-directed statement on a default
// unit ended here: a CR LF or LF terminator after the data and nothing else,
// with the room for the longest framing already in the buffer. Inline, so
// that the write of an unbuffered record is issued one call level nearer
// the program: every level costs a return that, after the system call, is
// taken cold.
inline StatusCode put_text_record(LogicalUnitBlock* unit) {
  const std::uint8_t type = unit->record_type;
  if ((type != record_type::kStreamCrLf && type != record_type::kStreamLf) ||
      unit->carriage_control == carriage_control::kFortran || unit->channel.truncate_pending ||
      unit->buffer.room_to_end() < std::ptrdiff_t{kRecordFramingRoom}) {
    return put_text_record_of_any_type(unit);
  }
  const StatusCode status = terminate_and_hand_over(unit);
  if (status == kSuccess) unit->text_record_ended = true;
  return status;
}

// Counts the record just ended and begins the next one after it; `room` is
// the unit's record room.
inline void begin_counted_record(LogicalUnitBlock* unit, std::uint32_t room) {
  ++unit->record_count;
  unit->buffer.begin_record(0, room - 1);
}

// put_text_record then start_text_record, for a unit whose records are known
// to end in CR LF or LF with no first-column control and no first record to
// settle the file (a unit ready for list output, for_wseq_lis.cpp): the
// record's terminator, its write, and the next record begun and counted.
// put_text_record's result; on failure the next record is not begun.
inline StatusCode put_and_start_terminated_record(LogicalUnitBlock* unit) {
  if (unit->buffer.room_to_end() < std::ptrdiff_t{kRecordFramingRoom}) [[unlikely]] {
    const StatusCode status = put_text_record_of_any_type(unit);
    return status != kSuccess ? status : start_text_record(unit);
  }
  if (const StatusCode status = terminate_and_hand_over(unit); status != kSuccess) return status;
  begin_counted_record(unit, unit->buffer.record_room);
  return kSuccess;
}

// What put_and_start_terminated_record does, without a call, for a buffered
// unit whose buffer keeps the record (room_to_keep, channel.h): the
// terminator, the record held, the next one begun and counted. false, with
// nothing changed, for any other unit, whose record
// put_and_start_terminated_record then ends. Every field is read before the
// terminator's bytes are stored, as those stores could alias them.
inline bool keep_terminated_record(LogicalUnitBlock* unit) {
  if (!unit->buffered) return false;
  RecordBuffer& buffer = unit->buffer;
  char* const start = text_record_start(*unit);
  char* const data_end = buffer.current;
  const bool crlf = unit->record_type == record_type::kStreamCrLf;
  char* const end = data_end + (crlf ? 2 : 1);
  const std::uint32_t room = buffer.record_room;
  if (buffer.room_to_end() < std::ptrdiff_t{kRecordFramingRoom} || !room_to_keep(*unit, end)) {
    return false;
  }
  if (crlf) data_end[0] = '\r';
  end[-1] = '\n';
  buffer.current = end;
  hold_record(unit, start, end);
  begin_counted_record(unit, room);
  return true;
}

}  // namespace outfield
