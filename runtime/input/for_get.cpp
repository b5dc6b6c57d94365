// Taking sequential binary records from a file into the unit's buffer or
// straight into an item's storage.
//
// Buffer model: [buffer.start, buffer.input_end) holds bytes read from the file,
// the first of them at file offset buffer_file_position. The last read_ahead
// of them are unread; the next unread byte is input_end - read_ahead. A
// subrecord lying wholly in the buffer is consumed at once, length words
// included, and its data is served from [record_data_start, record_data_end)
// with `current` as the item cursor. A longer subrecord is framed in part:
// the buffer's bytes are its first data, read_ahead is 0, and
// record_remaining data bytes and trailer_remaining bytes of its trailing
// length are still in the file. Its rest is brought as the items ask for it
// and skipped in pieces when the statement ends, so that the buffer never
// has to hold a record whole, whatever its length words claim.
#include "runtime/input/for_get.h"
#include "runtime/diagnostics/catalog.h"

#include <algorithm>
#include <cstring>

#include "runtime/io_api.h"

namespace outfield {

namespace {

constexpr std::uint64_t kLengthBytes = 4;

char* next_unread(const LogicalUnitBlock* unit) { return unit->buffer.next_unread(); }

// File offset just past the last byte in the buffer: where the system's file
// pointer stands.
std::uint64_t system_position(const LogicalUnitBlock* unit) {
  return static_cast<std::uint64_t>(unit->reader.buffer_file_position) +
         static_cast<std::uint64_t>(unit->buffer.input_end - unit->buffer.start);
}

// The buffer holds nothing; the system's file pointer is at position.
void empty_buffer_at(LogicalUnitBlock* unit, std::uint64_t position) {
  unit->reader.buffer_file_position = static_cast<std::int64_t>(position);
  unit->buffer.empty_input();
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
  unit->reader.buffer_file_position += static_cast<std::int64_t>(unit->buffer.compact());
  *brought = 0;
  std::uint32_t chunk = transfer_chunk_of(unit);
  while (unit->buffer.read_ahead < need) {
    std::size_t got = 0;
    bool ok = read_into_memory(unit->handle, unit->buffer.input_end, unit->buffer.input_room(),
                               chunk, &got);
    unit->buffer.received(got);
    *brought += got;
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
  unit->reader.continued = head.continued;
  return head;
}

// The whole subrecord is unread in the buffer: its data becomes the current
// record data and the read position moves past its trailing length.
void frame_in_buffer(LogicalUnitBlock* unit, const SubrecordHead& head) {
  char* data = next_unread(unit) + kLengthBytes;
  unit->buffer.serve(data, head.length);
  unit->buffer.set_next_unread(data + head.length + kLengthBytes);
}

bool whole_in_buffer(const LogicalUnitBlock* unit, const SubrecordHead& head) {
  return 2 * kLengthBytes + head.length <= unit->buffer.read_ahead;
}

// Makes sure at least 4 unread bytes are there for a leading length.
StatusCode ensure_head(LogicalUnitBlock* unit) {
  if (unit->buffer.read_ahead >= kLengthBytes) return kSuccess;
  std::size_t brought = 0;
  StatusCode status = fill_buffer(unit, kLengthBytes, &brought);
  if (status != kSuccess) return status;
  return unit->buffer.read_ahead < kLengthBytes ? msg::kEndOfFile : kSuccess;
}

// Frames the first part of a subrecord that does not lie wholly in the
// buffer: the data bytes there are its first, every unread byte is taken,
// and the rest is noted as still in the file. brought: the fill that framed
// it read bytes of it, which counts as for a subrecord read whole.
void frame_partially(LogicalUnitBlock* unit, const SubrecordHead& head, bool brought) {
  char* data = next_unread(unit) + kLengthBytes;
  std::uint64_t after_head = unit->buffer.read_ahead - kLengthBytes;
  std::uint64_t in_buffer = std::min(after_head, head.length);
  unit->buffer.serve(data, in_buffer);
  unit->reader.record_remaining = head.length - in_buffer;
  unit->reader.trailer_remaining =
      static_cast<std::uint8_t>(kLengthBytes - (after_head - in_buffer));
  unit->reader.tail_brought = brought;
  unit->buffer.set_next_unread(unit->buffer.input_end);
}

// The file ended inside a subrecord (its data or its trailing length) whose
// length promised more. 24 when no read made after its leading length was
// decoded brought any of it, else 39, as for a subrecord read whole.
StatusCode cut_short(const LogicalUnitBlock* unit) {
  return unit->reader.tail_brought ? msg::kReadError : msg::kEndOfFile;
}

// Brings as much of the subrecord as the buffer holds and frames it there:
// whole when it fits, otherwise in part.
StatusCode read_through_buffer(LogicalUnitBlock* unit, const SubrecordHead& head) {
  std::uint64_t need = 2 * kLengthBytes + head.length;
  bool fits = need <= unit->buffer.capacity;
  if (!fits &&
      (unit->record_type == record_type::kFixed || unit->record_type == record_type::kSegmented)) {
    return msg::kInputRecordTooLong;
  }
  std::size_t brought = 0;
  StatusCode status = fill_buffer(unit, fits ? need : unit->buffer.capacity, &brought);
  if (status != kSuccess) return status;
  if (unit->buffer.read_ahead >= need) {
    frame_in_buffer(unit, head);
    return kSuccess;
  }
  // The buffer filled up before the subrecord ended, or the file ended.
  if (fits || unit->buffer.read_ahead < unit->buffer.capacity)
    return brought == 0 ? msg::kEndOfFile : msg::kReadError;
  frame_partially(unit, head, brought > 0);
  return kSuccess;
}

// Steps over count bytes of the file from the system's file pointer (the
// buffer is empty, and stays so at the new position); a file that cannot
// seek is read through the buffer. When the file ends first: with
// must_exist, 24 / 39 as cut_short says; otherwise no error here, the next
// read finds the end.
StatusCode skip_in_file(LogicalUnitBlock* unit, std::uint64_t count, bool must_exist) {
  std::uint64_t position = system_position(unit);
  if (count == 0) return kSuccess;
  if (unit->channel.seekable) {
    std::int64_t target =
        platform::seek(unit->handle, static_cast<std::int64_t>(count), platform::SeekFrom::Current);
    // A seek past the end succeeds, so where the end lies is asked too.
    std::int64_t end = target < 0 || !must_exist
                           ? target
                           : platform::seek(unit->handle, 0, platform::SeekFrom::End);
    if (end < 0) {
      unit->os_error = platform::last_error();
      return msg::kReadError;
    }
    if (end < target) {
      empty_buffer_at(unit, static_cast<std::uint64_t>(end));
      if (static_cast<std::uint64_t>(end) > position) unit->reader.tail_brought = true;
      return cut_short(unit);
    }
    if (end > target && platform::seek(unit->handle, target, platform::SeekFrom::Begin) < 0) {
      unit->os_error = platform::last_error();
      return msg::kReadError;
    }
    // Bytes sought past that the file holds count as brought, as bytes read
    // through would: a trailing length missing after them is a cut, not an
    // end.
    if (must_exist) unit->reader.tail_brought = true;
    empty_buffer_at(unit, static_cast<std::uint64_t>(target));
    return kSuccess;
  }
  std::uint32_t chunk = transfer_chunk_of(unit);
  while (count > 0) {
    std::size_t got = 0;
    std::size_t piece =
        static_cast<std::size_t>(std::min<std::uint64_t>(count, unit->buffer.capacity));
    bool ok = read_into_memory(unit->handle, unit->buffer.start, piece, chunk, &got);
    position += got;
    count -= got;
    if (got > 0) unit->reader.tail_brought = true;
    empty_buffer_at(unit, position);
    if (!ok) return failed_read(unit);
    if (got == 0) return must_exist ? cut_short(unit) : kSuccess;
  }
  return kSuccess;
}

// Steps over a subrecord that does not lie wholly in the buffer.
StatusCode skip_subrecord(LogicalUnitBlock* unit, const SubrecordHead& head) {
  std::uint64_t in_file = 2 * kLengthBytes + head.length - unit->buffer.read_ahead;
  empty_buffer_at(unit, system_position(unit));
  return skip_in_file(unit, in_file, false);
}

// Reads subrecords straight into the direct target, starting with the
// one whose head is at the next unread byte, until the destination is full,
// the record ends, or a subrecord lies wholly in the buffer (then it is
// framed there and the caller copies from it).
StatusCode direct_transfer(LogicalUnitBlock* unit, SubrecordHead head, DirectTarget& target) {
  std::uint32_t chunk = transfer_chunk_of(unit);
  for (;;) {
    char* destination = target.destination;
    std::uint64_t after_head = unit->buffer.read_ahead - kLengthBytes;  // < length + 4
    std::uint64_t in_buffer = std::min(after_head, head.length);
    std::uint64_t taken = std::min(in_buffer, target.count);
    std::memcpy(destination, next_unread(unit) + kLengthBytes, static_cast<std::size_t>(taken));
    destination += taken;
    target.count -= taken;

    std::uint64_t in_file = head.length - in_buffer;
    std::uint64_t wanted = std::min(in_file, target.count);
    std::uint64_t position = system_position(unit);
    std::uint64_t trailing_in_buffer = after_head - in_buffer;
    empty_buffer_at(unit, position);
    unit->reader.direct = true;
    if (wanted > 0) {
      std::size_t got = 0;
      bool ok = read_into_memory(unit->handle, destination, static_cast<std::size_t>(wanted), chunk,
                                 &got);
      destination += got;
      target.count -= got;
      position += got;
      target.destination = destination;
      empty_buffer_at(unit, position);
      if (!ok) return failed_read(unit);
      if (got < wanted) return got == 0 ? msg::kEndOfFile : msg::kReadError;
    }
    target.destination = destination;

    // What the item did not take stays for the statement's next items, and
    // is skipped when the statement ends, with the continuation subrecords.
    unit->reader.record_remaining = in_file - wanted;
    unit->reader.trailer_remaining = static_cast<std::uint8_t>(kLengthBytes - trailing_in_buffer);
    unit->reader.tail_brought = wanted > 0;
    if (target.count == 0) return kSuccess;
    // The item wants more than the subrecord held.
    StatusCode status = drop_subrecord_tail(unit);
    if (status != kSuccess) return status;
    if (!head.continued) return msg::kTooMuchData;
    // The next leading length, with whatever follows it.
    std::size_t brought = 0;
    status = fill_buffer(unit, kLengthBytes, &brought);
    if (status != kSuccess) return status;
    if (unit->buffer.read_ahead < kLengthBytes) return msg::kTooMuchData;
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
  std::uint64_t length = unit->buffer.record_room;
  if (length > unit->buffer.capacity) return msg::kInputRecordTooLong;
  if (unit->buffer.read_ahead < length) {
    std::size_t brought = 0;
    StatusCode status = fill_buffer(unit, length, &brought);
    if (status != kSuccess) return status;
    if (unit->buffer.read_ahead == 0) return msg::kEndOfFile;
    if (unit->buffer.read_ahead < length) return msg::kReadError;
  }
  char* data = next_unread(unit);
  unit->buffer.serve(data, length);
  unit->reader.continued = false;
  unit->buffer.set_next_unread(data + length);
  return kSuccess;
}

enum class Purpose { Data, Skip };

// Frames the next subrecord (fetch_record without the descriptor decoding).
// first: the statement's first item, when the record begins a statement.
StatusCode take_subrecord(LogicalUnitBlock* unit, const InputItem* first, Purpose purpose,
                          DirectTarget* direct = nullptr) {
  for (;;) {
    StatusCode status = drop_subrecord_tail(unit);
    if (status != kSuccess) return status;
    status = ensure_head(unit);
    if (status != kSuccess) return status;
    SubrecordHead head = read_head(unit);
    if (whole_in_buffer(unit, head)) {
      frame_in_buffer(unit, head);
    } else if (purpose == Purpose::Skip) {
      status = skip_subrecord(unit, head);
      if (status != kSuccess) return status;
    } else if (head.length < unit->buffer.capacity && direct == nullptr) {
      return read_through_buffer(unit, head);
    } else if (first != nullptr && first->present && first->last &&
               first->form == item_form::kBlock && first->bytes >= unit->buffer.capacity) {
      unit->reader.deferred = true;
      return kSuccess;
    } else if (direct != nullptr) {
      return direct_transfer(unit, head, *direct);
    } else if (first != nullptr && !first->present) {
      // A statement without items: nothing of the record is kept.
      status = skip_subrecord(unit, head);
      if (status != kSuccess) return status;
      unit->buffer.serve(next_unread(unit), 0);
      return kSuccess;
    } else {
      return read_through_buffer(unit, head);
    }
    if (purpose == Purpose::Data || !unit->reader.continued) return kSuccess;
  }
}

}  // namespace

StatusCode decode_input_item(const std::uint8_t* descriptor, const void* argument,
                             InputItem* item) {
  *item = InputItem{};
  if (descriptor == nullptr || descriptor[0] == item_end::kLast ||
      descriptor[0] == item_end::kMore) {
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
    case item_type::kReal4:
      item->element = 4;
      item->real = true;
      break;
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
  return unit->reader.transfer_chunk != 0 ? unit->reader.transfer_chunk : kDefaultTransferChunk;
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
                        const void* argument, DirectTarget* direct) {
  if (unit->buffer.start == nullptr) return msg::kBufferNoMemory;
  if (unit->record_type == record_type::kFixed) return take_fixed_record(unit);
  if (descriptor == nullptr) return take_subrecord(unit, nullptr, Purpose::Data, direct);
  InputItem first;
  StatusCode status = decode_input_item(descriptor, argument, &first);
  if (status != kSuccess) return status;
  return take_subrecord(unit, &first, Purpose::Data);
}

StatusCode continue_subrecord(LogicalUnitBlock* unit, char** destination, std::uint64_t* need) {
  empty_buffer_at(unit, system_position(unit));
  std::uint32_t chunk = transfer_chunk_of(unit);
  std::size_t got = 0;
  bool ok = false;
  if (*need >= unit->buffer.capacity) {
    auto wanted = static_cast<std::size_t>(std::min(unit->reader.record_remaining, *need));
    ok = read_into_memory(unit->handle, *destination, wanted, chunk, &got);
    *destination += got;
    *need -= got;
    unit->reader.direct = true;
    empty_buffer_at(unit, system_position(unit) + got);
  } else {
    auto wanted = static_cast<std::size_t>(
        std::min<std::uint64_t>(unit->reader.record_remaining, unit->buffer.capacity));
    ok = read_into_memory(unit->handle, unit->buffer.start, wanted, chunk, &got);
    // The part is all data: taken, not unread.
    unit->buffer.received(got);
    unit->buffer.set_next_unread(unit->buffer.input_end);
    unit->buffer.serve(unit->buffer.start, got);
  }
  unit->reader.record_remaining -= got;
  if (got > 0) unit->reader.tail_brought = true;
  if (!ok) return failed_read(unit);
  return got == 0 ? cut_short(unit) : kSuccess;
}

StatusCode drop_subrecord_tail(LogicalUnitBlock* unit) {
  std::uint64_t data = unit->reader.record_remaining;
  std::uint64_t trailer = unit->reader.trailer_remaining;
  if (data + trailer == 0) return kSuccess;
  unit->reader.record_remaining = 0;
  unit->reader.trailer_remaining = 0;
  if (data > 0) {
    empty_buffer_at(unit, system_position(unit));
    StatusCode status = skip_in_file(unit, data, true);
    if (status != kSuccess) return status;
  }
  // Read through the buffer, the trailing length brings the next record's
  // head with it. A record must lie whole in the file, as one read whole in
  // the buffer must: whatever the buffer's size, a file that ends inside the
  // trailing length is cut short like one that ends inside the data.
  std::size_t brought = 0;
  StatusCode status = fill_buffer(unit, trailer, &brought);
  if (status != kSuccess) return status;
  if (brought > 0) unit->reader.tail_brought = true;
  const bool whole = unit->buffer.read_ahead >= trailer;
  unit->buffer.set_next_unread(next_unread(unit) +
                               std::min<std::uint64_t>(trailer, unit->buffer.read_ahead));
  return whole ? kSuccess : cut_short(unit);
}

StatusCode skip_rest_of_record(LogicalUnitBlock* unit) {
  if (unit->buffer.start == nullptr) return kSuccess;
  StatusCode status = drop_subrecord_tail(unit);
  if (status == kSuccess && unit->reader.continued)
    status = take_subrecord(unit, nullptr, Purpose::Skip);
  unit->buffer.serve(next_unread(unit), 0);
  return status;
}

std::uint64_t next_record_position(const LogicalUnitBlock* unit) {
  return static_cast<std::uint64_t>(unit->reader.buffer_file_position) +
         static_cast<std::uint64_t>(next_unread(unit) - unit->buffer.start);
}

}  // namespace outfield
