// Text record framing in a formatted unit's buffer.
#include "runtime/output/for_put.h"

#include <algorithm>
#include <cstring>

#include "runtime/diagnostics/catalog.h"
#include "runtime/units/channel.h"
#include "runtime/units/for_lub_mgt.h"
#include "runtime/units/for_open.h"
#include "runtime/units/open_options.h"
#include "runtime/units/shared_files.h"

namespace outfield {

namespace {

// Bytes in front of the data of a variable record: its length.
constexpr int kLengthBytes = 4;

bool ends_with_terminator(std::uint8_t type) {
  return type == record_type::kStreamCrLf || type == record_type::kStreamLf ||
         type == record_type::kStreamCr;
}

bool is_stream(std::uint8_t type) {
  return type == record_type::kStream || ends_with_terminator(type);
}

bool compatibility_fixed(const LogicalUnitBlock& unit) {
  return unit.record_type == record_type::kFixed &&
         (unit.options & open_option::kCompatibility) != 0;
}

std::size_t room_from(const LogicalUnitBlock& unit, const char* start) {
  return static_cast<std::size_t>(unit.buffer.end() - start);
}

// The line end of the unit's record type, as first-column control owes it.
std::size_t line_end(std::uint8_t type, char* out) {
  switch (type) {
    case record_type::kStreamCrLf:
      out[0] = '\r';
      out[1] = '\n';
      return 2;
    case record_type::kStreamCr: out[0] = '\r'; return 1;
    default: out[0] = '\n'; return 1;
  }
}

// A first-column line's end is owed on the file or device, which every unit
// connected to it shares.
bool line_end_owed(const LogicalUnitBlock& unit) {
  return unit.shared != nullptr && unit.shared->line_open;
}

void note_line_end(LogicalUnitBlock* unit, bool owed) {
  if (unit->shared == nullptr) return;
  unit->shared->line_open = owed;
  unit->shared->last_line_unit = unit;
}

// Replaces the reserved positions and the control character of a stream
// record with the sequence the control character stands for (see for_put.h);
// the text moves up to follow it. Returns the new end of the record and tells
// whether the record's own line end is owed once it is written.
char* translate_control(const LogicalUnitBlock* unit, char* start, char* end,
                        bool* owed_after_record) {
  const char* text = std::min(start + kControlPositions, end);
  char control = ' ';
  if (end > text) control = *text++;
  std::size_t text_length = static_cast<std::size_t>(end - text);

  char sequence[kControlPositions + 1];
  std::size_t length = 0;
  const bool owed = line_end_owed(*unit);
  bool owed_after = true;
  switch (control) {
    case '+':
      if (owed) sequence[length++] = '\r';
      break;
    case '0':
      if (owed) length += line_end(unit->record_type, sequence);
      length += line_end(unit->record_type, sequence + length);
      break;
    case '1':
      if (owed) length += line_end(unit->record_type, sequence);
      sequence[length++] = '\f';
      break;
    case '$':
      if (owed) length += line_end(unit->record_type, sequence);
      owed_after = false;
      break;
    case '\0': owed_after = false; break;
    default:
      if (owed) length += line_end(unit->record_type, sequence);
      break;
  }
  std::memmove(start + length, text, text_length);
  std::memcpy(start, sequence, length);
  *owed_after_record = owed_after;
  return start + length + text_length;
}

void put_length(char* at, std::uint32_t value, bool big_endian) {
  for (int i = 0; i < kLengthBytes; ++i) {
    int shift = big_endian ? 8 * (kLengthBytes - 1 - i) : 8 * i;
    at[i] = static_cast<char>((value >> shift) & 0xFF);
  }
}

}  // namespace

bool make_record_room(LogicalUnitBlock* unit, std::size_t needed) {
  while (room_from(*unit, text_record_start(*unit)) < needed) {
    if (unit->record_type == record_type::kFixed) return false;
    if (grow_record_buffer(unit, 512) != kSuccess && grow_record_buffer(unit, 4) != kSuccess) {
      return false;
    }
  }
  return true;
}

char* text_record_data_start(const LogicalUnitBlock& unit) {
  char* data = text_record_start(unit);
  if (unit.record_type == record_type::kVariable) data += kLengthBytes;
  if (unit.carriage_control == carriage_control::kFortran) data += kControlPositions;
  return data;
}

StatusCode start_text_record_of_any_type(LogicalUnitBlock* unit) {
  // Offsets from the record's start: where its data begins, where its room
  // ends.
  std::ptrdiff_t data = 0;
  const std::ptrdiff_t length = unit->buffer.record_room;
  std::ptrdiff_t limit = 0;
  switch (unit->record_type) {
    case record_type::kStreamCrLf:
    case record_type::kStreamLf:
    case record_type::kStreamCr: limit = length - 1; break;
    case record_type::kStream: limit = length; break;
    case record_type::kFixed: limit = length - (compatibility_fixed(*unit) ? 2 : 0); break;
    case record_type::kVariable:
      data += kLengthBytes;
      limit = length - kLengthBytes;
      break;
    case record_type::kSegmented: return msg::kInconsistentRecordType;
    default: return msg::kInternalCheck;
  }
  bool terminated = ends_with_terminator(unit->record_type);
  if (unit->carriage_control == carriage_control::kList && !terminated) --limit;
  if (unit->carriage_control == carriage_control::kFortran) {
    if (!terminated) --limit;
    data += kControlPositions;
  }
  unit->buffer.begin_record(data, limit);
  if (unit->text_record_ended) {
    ++unit->record_count;
    unit->text_record_ended = false;
  }
  return kSuccess;
}

StatusCode put_text_record_of_any_type(LogicalUnitBlock* unit) {
  const std::uint8_t type = unit->record_type;
  if (type == record_type::kSegmented) return msg::kInconsistentRecordType;
  if (!is_stream(type) && type != record_type::kFixed && type != record_type::kVariable) {
    return msg::kInternalCheck;
  }

  // Room for the longest framing: four bytes after the data, or a fixed
  // record padded to its length plus a line feed.
  std::size_t data = static_cast<std::size_t>(unit->buffer.current - text_record_start(*unit));
  std::size_t needed = data + 4;
  if (type == record_type::kFixed) {
    if (data > unit->buffer.record_room) return msg::kRecordOverflow;
    needed = std::size_t{unit->buffer.record_room} + 1;
  }
  if (!make_record_room(unit, needed)) return msg::kRecordOverflow;

  char* start = text_record_start(*unit);
  char* end = unit->buffer.current;
  const bool first_column = unit->carriage_control == carriage_control::kFortran;
  bool line_owed = false;
  if (first_column) {
    if (is_stream(type)) {
      end = translate_control(unit, start, end, &line_owed);
    } else {
      // Fixed and variable records keep the control character as data.
      char* reserved = start + (type == record_type::kVariable ? kLengthBytes : 0);
      if (end - reserved >= kControlPositions) {
        std::memmove(reserved, reserved + kControlPositions,
                     static_cast<std::size_t>(end - reserved - kControlPositions));
        end -= kControlPositions;
      }
    }
  }

  switch (type) {
    case record_type::kStreamCrLf:
      if (!first_column) {
        *end++ = '\r';
        *end++ = '\n';
      }
      break;
    case record_type::kStreamLf:
      if (!first_column) *end++ = '\n';
      break;
    case record_type::kStreamCr:
      if (!first_column) *end++ = '\r';
      break;
    case record_type::kFixed: {
      char* full = start + unit->buffer.record_room;
      if (end < full) std::memset(end, ' ', static_cast<std::size_t>(full - end));
      end = full;
      if (compatibility_fixed(*unit) && unit->access == access_code::kDirect &&
          unit->buffer.record_room >= 2) {
        end[-2] = '\r';
        end[-1] = '\n';
      }
      break;
    }
    case record_type::kVariable: {
      auto count = static_cast<std::uint32_t>(end - start - kLengthBytes);
      put_length(start, count, unit->big_endian);
      put_length(end, count, unit->big_endian);
      end += kLengthBytes;
      break;
    }
    default: break;
  }
  if (unit->carriage_control == carriage_control::kList && type != record_type::kStreamLf &&
      type != record_type::kStreamCrLf) {
    *end++ = '\n';
  }

  unit->buffer.current = end;
  take_pipe_direction(unit, platform::kWrite);
  if (write_bytes(unit, start, static_cast<std::uint32_t>(end - start)) == kBytesFailed) {
    return msg::kWriteError;
  }
  unit->text_record_ended = true;
  if (first_column && is_stream(type)) note_line_end(unit, line_owed);
  if (unit->channel.truncate_pending && cut_after_first_record(unit) != kSuccess)
    return msg::kWriteError;
  return kSuccess;
}

namespace {

// Ends the record another statement left unfinished on a shared file, for
// the unit table, which meets such a record when the next statement takes
// a unit of that file.
void end_pending_text_record(LogicalUnitBlock* pending) {
  if (pending->carriage_control == carriage_control::kFortran) {
    // The unfinished line stays a prompt: no line movement before it, and an
    // overprint becomes a plain continuation.
    char* control = text_record_start(*pending) + kControlPositions;
    if (control < pending->buffer.current) {
      if (*control == ' ') {
        *control = '$';
      } else if (*control == '+') {
        *control = '\0';
      }
    }
  }
  // put_text_record marks the record ended; the unit counts it when it
  // begins its next one.
  const StatusCode status = put_text_record(pending);
  if (status != kSuccess) {
    resolve_io_error(CleanupKind::None, status, status_value_of(status), pending);
  }
}

// Only this framing leaves records pending, so wherever it is linked in the
// table knows how to end them, from before the first statement.
[[maybe_unused]] const bool pending_record_end_set =
    (set_pending_record_end(&end_pending_text_record), true);

}  // namespace

}  // namespace outfield
