// The storage of a unit's record buffer and the checks of its addresses.
#include "runtime/units/record_buffer.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "runtime/diagnostics/memory.h"

namespace outfield {

// Manages the memory behind a unit's record buffer and keeps the addresses pointing into it
// consistent. allocate_buffer_storage needs capacity and record_room set beforehand, widen_record
// calls grow_buffer_storage when a longer record no longer fits, and compact moves unread input to
// the front. Growing can move the block, so addresses copied out of the buffer must be fetched
// again afterwards.
std::size_t RecordBuffer::compact() {
  char* next = next_unread();
  const auto dropped = static_cast<std::size_t>(next - start);
  // The ranges can overlap, which rules out memcpy. The distance is returned so that the caller
  // can adjust positions of its own.
  if (dropped != 0) std::memmove(start, next, read_ahead);
  input_end = start + read_ahead;
  current = record_data_start = record_data_end = start;
  check();
  return dropped;
}

#ifdef OUTFIELD_CHECK_INVARIANTS
// What every step must leave true. A break is a fault of the run-time, not
// of the input, so it stops the run at once, where it happened.
void RecordBuffer::check() const {
  const char* addresses[] = {current,   held_end,          record_limit,   high_water,
                             input_end, record_data_start, record_data_end};
  bool sound = true;
  if (start == nullptr) {
    // Without storage there must be no addresses and no unread input, the state
    // release_buffer_storage leaves.
    for (const char* address : addresses) sound = sound && address == nullptr;
    sound = sound && read_ahead == 0;
  } else {
    for (const char* address : addresses)
      sound = sound && (address == nullptr || (address >= start && address <= end()));
    // Null means unset for these addresses, so an order is tested only between those that are set.
    sound = sound && (held_end == nullptr || held_end <= current);
    sound = sound && (input_end == nullptr || read_ahead <= input_end - start);
    sound = sound && (record_data_start == nullptr || record_data_end == nullptr ||
                      record_data_start <= record_data_end);
  }
  if (!sound) std::abort();
}
#endif

bool allocate_buffer_storage(RecordBuffer& buffer) {
  void* storage = nullptr;
  // A failure returns before any field is changed.
  if (buffer.capacity == 0 || get_memory(buffer.capacity, &storage) != kSuccess) return false;
  char* start = static_cast<char*>(storage);
  buffer.start = start;
  buffer.current = start;
  // Requires record_room to be no larger than capacity, which settle_buffer_sizes ensures.
  buffer.record_limit = start + buffer.record_room;
  buffer.held_end = nullptr;
  buffer.high_water = start;
  buffer.input_end = start;
  buffer.record_data_start = nullptr;
  buffer.record_data_end = nullptr;
  buffer.read_ahead = 0;
  buffer.check();
  return true;
}

bool grow_buffer_storage(RecordBuffer& buffer, std::uint32_t capacity) {
  // Shrinking is refused, since addresses could then lie past the new end.
  if (buffer.start == nullptr || capacity < buffer.capacity) return false;
  // Kept as offsets across the move, since the old block may be gone.
  char** addresses[] = {&buffer.current,        &buffer.held_end,  &buffer.record_limit,
                        &buffer.high_water,     &buffer.input_end, &buffer.record_data_start,
                        &buffer.record_data_end};
  std::ptrdiff_t offsets[std::size(addresses)];
  for (std::size_t i = 0; i < std::size(addresses); ++i) {
    // A set address is at or after start, so -1 can stand for null and stay null after the move.
    offsets[i] = *addresses[i] != nullptr ? *addresses[i] - buffer.start : -1;
  }
  void* storage = buffer.start;
  if (resize_memory(capacity, &storage, buffer.capacity) != kSuccess) return false;
  char* moved = static_cast<char*>(storage);
  for (std::size_t i = 0; i < std::size(addresses); ++i) {
    if (offsets[i] >= 0) *addresses[i] = moved + offsets[i];
  }
  buffer.start = moved;
  buffer.capacity = capacity;
  buffer.check();
  return true;
}

bool widen_record(RecordBuffer& buffer, std::uint32_t growth, bool text) {
  if (buffer.record_limit + growth > buffer.end()) {
    // Adds the full growth, not just the shortage. With the limit at 100, capacity 120 and growth
    // 50, capacity becomes 170 and the limit 150.
    const std::uint64_t capacity = std::uint64_t{buffer.capacity} + growth;
    if (capacity > UINT32_MAX ||
        !grow_buffer_storage(buffer, static_cast<std::uint32_t>(capacity))) {
      return false;
    }
  }
  // Computed after growing, because record_limit may have moved with the block.
  char* limit = buffer.record_limit + growth;
  // The new room is blank from the furthest byte the record holds.
  char* from = buffer.high_water != nullptr && buffer.high_water > buffer.current
                   ? buffer.high_water
                   : buffer.current;
  if (text && from != nullptr && from < limit)
    std::memset(from, ' ', static_cast<std::size_t>(limit - from));
  buffer.record_limit = limit;
  // Keeps record_room equal to the distance from start to record_limit.
  buffer.record_room += growth;
  buffer.check();
  return true;
}

void release_buffer_storage(RecordBuffer& buffer) {
  release_memory(buffer.start);
  // Capacity and record_room are left alone, so the same sizes serve a later allocation.
  buffer.start = nullptr;
  buffer.current = nullptr;
  buffer.held_end = nullptr;
  buffer.record_limit = nullptr;
  buffer.high_water = nullptr;
  buffer.input_end = nullptr;
  buffer.record_data_start = nullptr;
  buffer.record_data_end = nullptr;
  buffer.read_ahead = 0;
}

}  // namespace outfield
