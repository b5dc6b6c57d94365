// Taking sequential binary records from a file into the unit's buffer or
// straight into an item's storage.
//
// Buffer model: [buffer_start, input_end) holds bytes read from the file,
// the first of them at file offset buffer_file_position. The last read_ahead
// of them are unread; the next unread byte is input_end - read_ahead. A
// subrecord lying wholly in the buffer is consumed at once, length words
// included, and its data is served from [record_data_start, record_data_end)
// with `current` as the item cursor.
#include "runtime/input/for_get.h"
#include "runtime/diagnostics/catalog.h"

#include <algorithm>
#include <cstring>

#include "runtime/diagnostics/memory.h"
#include "runtime/io_api.h"

namespace outfield {

namespace {

constexpr std::uint64_t kLengthBytes = 4;

char* next_unread(const LogicalUnitBlock* unit) { return unit->input_end - unit->read_ahead; }

void set_next_unread(LogicalUnitBlock* unit, char* next) {
  unit->read_ahead = static_cast<std::uint32_t>(unit->input_end - next);
  unit->holds_read_ahead = unit->read_ahead != 0;
}

// File offset just past the last byte in the buffer: where the system's file
// pointer stands.
std::uint64_t system_position(const LogicalUnitBlock* unit) {
  return static_cast<std::uint64_t>(unit->buffer_file_position) +
         static_cast<std::uint64_t>(unit->input_end - unit->buffer_start);
}

// The buffer holds nothing; the system's file pointer is at position.
void empty_buffer_at(LogicalUnitBlock* unit, std::uint64_t position) {
  unit->buffer_file_position = static_cast<std::int64_t>(position);
  unit->input_end = unit->buffer_start;
  unit->read_ahead = 0;
  unit->holds_read_ahead = false;
  unit->current = unit->record_data_start = unit->record_data_end = unit->buffer_start;
}

// The unread bytes move to the buffer start. Record addresses into the
// buffer are stale afterwards; callers frame a new subrecord.
void compact_buffer(LogicalUnitBlock* unit) {
  char* next = next_unread(unit);
  std::uint32_t unread = unit->read_ahead;
  if (next != unit->buffer_start) {
    std::memmove(unit->buffer_start, next, unread);
    unit->buffer_file_position += next - unit->buffer_start;
  }
  unit->input_end = unit->buffer_start + unread;
  unit->current = unit->record_data_start = unit->record_data_end = unit->buffer_start;
}

// The outcome of a failed read: the end of the file when the system says so
// (or a broken pipe on standard input), else an error whose system code is
// kept on the unit for the report.
StatusCode failed_read(LogicalUnitBlock* unit) {
  platform::SystemError error = platform::last_error();
  if (error.meaning == platform::ErrorMeaning::HandleEndOfFile ||
      (error.meaning == platform::ErrorMeaning::BrokenPipe &&
       unit->handle == platform::standard_handle(platform::StdStream::Input))) {
    return msg::kEndOfFile;
  }
  unit->os_error = error;
  return msg::kReadError;
}

// Reads behind the unread bytes (moved to the buffer start first) until at
// least `need` bytes are unread or the file ends. *brought: bytes this fill
// read. A short read is not the end of the file: pipes and terminals deliver
// what they have.
StatusCode fill_buffer(LogicalUnitBlock* unit, std::uint64_t need, std::size_t* brought) {
  compact_buffer(unit);
  *brought = 0;
  std::uint32_t chunk = transfer_chunk_of(unit);
  while (unit->read_ahead < need) {
    std::size_t room = unit->capacity - static_cast<std::size_t>(unit->input_end - unit->buffer_start);
    std::size_t got = 0;
    bool ok = read_into_memory(unit->handle, unit->input_end, room, chunk, &got);
    unit->input_end += got;
    unit->read_ahead += static_cast<std::uint32_t>(got);
    *brought += got;
    if (!ok) {
      unit->holds_read_ahead = unit->read_ahead != 0;
      return failed_read(unit);
    }
    if (got == 0) break;
  }
  unit->holds_read_ahead = unit->read_ahead != 0;
  return kSuccess;
}

// Moves the system's file pointer count bytes on from position (the buffer
// is empty). A file that cannot seek is read through the buffer instead.
// *position follows; reaching the end of the file early is no error here:
// the next read finds it.
StatusCode skip_in_file(LogicalUnitBlock* unit, std::uint64_t count, std::uint64_t* position) {
  if (count == 0) return kSuccess;
  if (unit->seekable) {
    std::int64_t now =
        platform::seek(unit->handle, static_cast<std::int64_t>(count), platform::SeekFrom::Current);
    if (now < 0) {
      unit->os_error = platform::last_error();
      return msg::kReadError;
    }
    *position = static_cast<std::uint64_t>(now);
    return kSuccess;
  }
  std::uint32_t chunk = transfer_chunk_of(unit);
  while (count > 0) {
    std::size_t got = 0;
    std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(count, unit->capacity));
    bool ok = read_into_memory(unit->handle, unit->buffer_start, piece, chunk, &got);
    *position += got;
    count -= got;
    if (!ok) return failed_read(unit);
    if (got == 0) break;
  }
  return kSuccess;
}

std::int32_t decode_length(const char* at, bool big_endian) {
  std::uint32_t word;
  std::memcpy(&word, at, sizeof word);
  if (big_endian) word = __builtin_bswap32(word);
  return static_cast<std::int32_t>(word);
}

struct SubrecordHead {
  std::uint64_t length = 0;  // data bytes
  bool continued = false;
};

// Decodes the leading length at the next unread byte (at least 4 unread).
SubrecordHead read_head(LogicalUnitBlock* unit) {
  std::int32_t value = decode_length(next_unread(unit), unit->big_endian);
  SubrecordHead head;
  head.continued = value < 0;
  head.length = value < 0 ? static_cast<std::uint64_t>(-static_cast<std::int64_t>(value))
                          : static_cast<std::uint64_t>(value);
  unit->continued = head.continued;
  return head;
}

// The whole subrecord is unread in the buffer: its data becomes the current
// record data and the read position moves past its trailing length.
void frame_in_buffer(LogicalUnitBlock* unit, const SubrecordHead& head) {
  char* data = next_unread(unit) + kLengthBytes;
  unit->record_data_start = unit->current = data;
  unit->record_data_end = data + head.length;
  set_next_unread(unit, data + head.length + kLengthBytes);
}

bool whole_in_buffer(const LogicalUnitBlock* unit, const SubrecordHead& head) {
  return 2 * kLengthBytes + head.length <= unit->read_ahead;
}

// Makes sure at least 4 unread bytes are there for a leading length.
StatusCode ensure_head(LogicalUnitBlock* unit) {
  if (unit->read_ahead >= kLengthBytes) return kSuccess;
  std::size_t brought = 0;
  StatusCode status = fill_buffer(unit, kLengthBytes, &brought);
  if (status != kSuccess) return status;
  return unit->read_ahead < kLengthBytes ? msg::kEndOfFile : kSuccess;
}

// Brings the whole subrecord into the buffer, growing it when it is too
// small, and frames it there.
StatusCode read_through_buffer(LogicalUnitBlock* unit, const SubrecordHead& head) {
  std::uint64_t need = 2 * kLengthBytes + head.length;
  if (need > unit->capacity) {
    if (unit->record_type == record_type::kFixed || unit->record_type == record_type::kSegmented) {
      return msg::kInputRecordTooLong;
    }
    compact_buffer(unit);
    std::uint64_t grown = need + kLengthBytes;
    // Offsets, since the old block is gone once it has moved.
    std::ptrdiff_t limit = unit->record_limit != nullptr ? unit->record_limit - unit->buffer_start : -1;
    std::ptrdiff_t high = unit->high_water != nullptr ? unit->high_water - unit->buffer_start : -1;
    void* address = unit->buffer_start;
    if (grown > UINT32_MAX ||
        resize_memory(static_cast<std::size_t>(grown), &address, unit->capacity) != kSuccess) {
      return msg::kBufferNoMemory;
    }
    char* moved = static_cast<char*>(address);
    unit->buffer_start = moved;
    unit->input_end = moved + unit->read_ahead;
    unit->current = unit->record_data_start = unit->record_data_end = moved;
    if (limit >= 0) unit->record_limit = moved + limit;
    if (high >= 0) unit->high_water = moved + high;
    unit->capacity = static_cast<std::uint32_t>(grown);
  }
  std::size_t brought = 0;
  StatusCode status = fill_buffer(unit, need, &brought);
  if (status != kSuccess) return status;
  if (unit->read_ahead < need) return brought == 0 ? msg::kEndOfFile : msg::kReadError;
  frame_in_buffer(unit, head);
  return kSuccess;
}

// Steps over a subrecord that does not lie wholly in the buffer.
StatusCode skip_subrecord(LogicalUnitBlock* unit, const SubrecordHead& head) {
  std::uint64_t in_file = 2 * kLengthBytes + head.length - unit->read_ahead;
  std::uint64_t position = system_position(unit);
  empty_buffer_at(unit, position);
  StatusCode status = skip_in_file(unit, in_file, &position);
  empty_buffer_at(unit, position);
  return status;
}

// Reads subrecords straight into the direct destination, starting with the
// one whose head is at the next unread byte, until the destination is full,
// the record ends, or a subrecord lies wholly in the buffer (then it is
// framed there and the caller copies from it).
StatusCode direct_transfer(LogicalUnitBlock* unit, SubrecordHead head) {
  std::uint32_t chunk = transfer_chunk_of(unit);
  for (;;) {
    char* destination = static_cast<char*>(unit->direct_destination);
    std::uint64_t after_head = unit->read_ahead - kLengthBytes;  // < length + 4
    std::uint64_t in_buffer = std::min(after_head, head.length);
    std::uint64_t taken = std::min(in_buffer, unit->direct_count);
    std::memcpy(destination, next_unread(unit) + kLengthBytes, static_cast<std::size_t>(taken));
    destination += taken;
    unit->direct_count -= taken;

    std::uint64_t in_file = head.length - in_buffer;
    std::uint64_t wanted = std::min(in_file, unit->direct_count);
    std::uint64_t position = system_position(unit);
    std::uint64_t trailing_in_buffer = after_head - in_buffer;
    empty_buffer_at(unit, position);
    unit->direct = true;
    if (wanted > 0) {
      std::size_t got = 0;
      bool ok = read_into_memory(unit->handle, destination, static_cast<std::size_t>(wanted), chunk, &got);
      destination += got;
      unit->direct_count -= got;
      position += got;
      unit->direct_destination = destination;
      empty_buffer_at(unit, position);
      if (!ok) return failed_read(unit);
      if (got < wanted) return got == 0 ? msg::kEndOfFile : msg::kReadError;
    }
    unit->direct_destination = destination;

    bool short_record = !head.continued && unit->direct_count > 0;
    StatusCode status =
        skip_in_file(unit, in_file - wanted + (kLengthBytes - trailing_in_buffer), &position);
    empty_buffer_at(unit, position);
    if (status != kSuccess) return status;
    // The next leading length, with whatever follows it.
    std::size_t brought = 0;
    status = fill_buffer(unit, kLengthBytes, &brought);
    if (status != kSuccess && unit->direct_count > 0) return status;
    if (short_record) return msg::kTooMuchData;
    if (unit->direct_count == 0) {
      // Continuation subrecords the item does not need are skipped when
      // the statement ends.
      unit->current = unit->record_data_start = unit->record_data_end = next_unread(unit);
      return kSuccess;
    }
    if (unit->read_ahead < kLengthBytes) return msg::kTooMuchData;
    head = read_head(unit);
    if (whole_in_buffer(unit, head)) {
      frame_in_buffer(unit, head);
      return kSuccess;
    }
  }
}

// A FIXED record: exactly the record buffer length, no length words. The
// buffer of such a unit cannot grow.
StatusCode take_fixed_record(LogicalUnitBlock* unit) {
  std::uint64_t length = unit->record_buffer_length;
  if (length > unit->capacity) return msg::kInputRecordTooLong;
  if (unit->read_ahead < length) {
    std::size_t brought = 0;
    StatusCode status = fill_buffer(unit, length, &brought);
    if (status != kSuccess) return status;
    if (unit->read_ahead == 0) return msg::kEndOfFile;
    if (unit->read_ahead < length) return msg::kReadError;
  }
  char* data = next_unread(unit);
  unit->record_data_start = unit->current = data;
  unit->record_data_end = data + length;
  unit->continued = false;
  set_next_unread(unit, data + length);
  return kSuccess;
}

enum class Purpose { Data, Skip };

// Frames the next subrecord (fetch_record without the descriptor decoding).
// first: the statement's first item, when the record begins a statement.
StatusCode take_subrecord(LogicalUnitBlock* unit, const InputItem* first, Purpose purpose) {
  for (;;) {
    StatusCode status = ensure_head(unit);
    if (status != kSuccess) return status;
    SubrecordHead head = read_head(unit);
    if (whole_in_buffer(unit, head)) {
      frame_in_buffer(unit, head);
    } else if (purpose == Purpose::Skip) {
      status = skip_subrecord(unit, head);
      if (status != kSuccess) return status;
    } else if (head.length < unit->capacity && unit->direct_destination == nullptr) {
      return read_through_buffer(unit, head);
    } else if (first != nullptr && first->present && first->last && first->form == item_form::kBlock &&
               first->bytes >= unit->capacity) {
      unit->deferred = true;
      return kSuccess;
    } else if (unit->direct_destination != nullptr) {
      return direct_transfer(unit, head);
    } else if (first != nullptr && !first->present) {
      // A statement without items: nothing of the record is kept.
      status = skip_subrecord(unit, head);
      if (status != kSuccess) return status;
      unit->current = unit->record_data_start = unit->record_data_end = next_unread(unit);
      return kSuccess;
    } else {
      return read_through_buffer(unit, head);
    }
    if (purpose == Purpose::Data || !unit->continued) return kSuccess;
  }
}

}  // namespace

StatusCode decode_input_item(const std::uint8_t* descriptor, const void* argument, InputItem* item) {
  *item = InputItem{};
  if (descriptor == nullptr || descriptor[0] == item_end::kLast || descriptor[0] == item_end::kMore) {
    item->last = descriptor == nullptr || descriptor[0] == item_end::kLast;
    return kSuccess;
  }
  item->present = true;
  item->type = descriptor[0];
  item->form = descriptor[1];
  std::uint8_t end = descriptor[2];
  if (end != item_end::kLast && end != item_end::kMore) return msg::kInvalidArgument;
  item->last = end == item_end::kLast;

  // Element sizes of the type codes the reader takes.
  bool character = false;
  switch (item->type) {
    case item_type::kInteger4: item->element = 4; break;
    case item_type::kReal4: item->element = 4; item->real = true; break;
    case item_type::kCharacter: character = true; break;
    default: return msg::kInvalidArgument;
  }
  if (argument == nullptr) return msg::kInvalidArgument;
  switch (item->form) {
    case item_form::kAddress:
      if (character) return msg::kInvalidArgument;  // a character item carries its length
      item->address = static_cast<char*>(const_cast<void*>(argument));
      item->bytes = item->element;
      break;
    case item_form::kCharacter: {
      if (!character) return msg::kInvalidArgument;
      const auto* text = static_cast<const CharacterArg*>(argument);
      if (text->length < 0) return msg::kInvalidArgument;
      item->address = const_cast<char*>(text->address);
      item->bytes = static_cast<std::uint64_t>(text->length);
      break;
    }
    case item_form::kBlock: {
      const auto* block = static_cast<const BlockArg*>(argument);
      item->address = static_cast<char*>(block->address);
      item->bytes = block->bytes;
      break;
    }
    default: return msg::kInvalidArgument;
  }
  if (item->bytes > 0 && item->address == nullptr) return msg::kInvalidArgument;
  return kSuccess;
}

std::uint32_t transfer_chunk_of(const LogicalUnitBlock* unit) {
  return unit->transfer_chunk != 0 ? unit->transfer_chunk : kDefaultTransferChunk;
}

bool read_into_memory(platform::Handle handle, void* destination, std::size_t count,
                      std::uint32_t chunk, std::size_t* got) {
  platform::clear_last_error();
  char* next = static_cast<char*>(destination);
  *got = 0;
  if (count <= chunk) {
    return platform::read_file(handle, next, count, got);
  }
  while (*got < count) {
    std::size_t piece = std::min<std::size_t>(count - *got, chunk);
    std::size_t read = 0;
    bool ok = platform::read_file(handle, next + *got, piece, &read);
    *got += read;
    if (!ok) return false;
    if (read == 0) break;
  }
  return true;
}

StatusCode fetch_record(LogicalUnitBlock* unit, const std::uint8_t* descriptor,
                        const void* argument) {
  if (unit->buffer_start == nullptr) return msg::kBufferNoMemory;
  if (unit->record_type == record_type::kFixed) return take_fixed_record(unit);
  if (descriptor == nullptr) return take_subrecord(unit, nullptr, Purpose::Data);
  InputItem first;
  StatusCode status = decode_input_item(descriptor, argument, &first);
  if (status != kSuccess) return status;
  return take_subrecord(unit, &first, Purpose::Data);
}

StatusCode skip_rest_of_record(LogicalUnitBlock* unit) {
  if (!unit->continued || unit->buffer_start == nullptr) return kSuccess;
  StatusCode status = take_subrecord(unit, nullptr, Purpose::Skip);
  unit->current = unit->record_data_start = unit->record_data_end = next_unread(unit);
  return status;
}

std::uint64_t next_record_position(const LogicalUnitBlock* unit) {
  return static_cast<std::uint64_t>(unit->buffer_file_position) +
         static_cast<std::uint64_t>(next_unread(unit) - unit->buffer_start);
}

}  // namespace outfield
