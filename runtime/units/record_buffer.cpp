// The storage of a unit's record buffer.
#include "runtime/units/record_buffer.h"

#include <cstddef>
#include <iterator>

#include "runtime/diagnostics/memory.h"

namespace outfield {

bool allocate_buffer_storage(RecordBuffer& buffer) {
  void* storage = nullptr;
  if (buffer.capacity == 0 || get_memory(buffer.capacity, &storage) != kSuccess) return false;
  char* start = static_cast<char*>(storage);
  buffer.start = start;
  buffer.current = start;
  buffer.record_limit = start + buffer.record_room;
  buffer.held_end = nullptr;
  buffer.high_water = start;
  buffer.input_end = start;
  buffer.record_data_start = nullptr;
  buffer.record_data_end = nullptr;
  return true;
}

bool grow_buffer_storage(RecordBuffer& buffer, std::uint32_t capacity) {
  if (buffer.start == nullptr || capacity < buffer.capacity) return false;
  // Kept as offsets across the move, since the old block may be gone.
  char** addresses[] = {&buffer.current,        &buffer.held_end,  &buffer.record_limit,
                        &buffer.high_water,     &buffer.input_end, &buffer.record_data_start,
                        &buffer.record_data_end};
  std::ptrdiff_t offsets[std::size(addresses)];
  for (std::size_t i = 0; i < std::size(addresses); ++i) {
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
  return true;
}

void release_buffer_storage(RecordBuffer& buffer) {
  release_memory(buffer.start);
  buffer.start = nullptr;
  buffer.current = nullptr;
  buffer.held_end = nullptr;
  buffer.record_limit = nullptr;
  buffer.high_water = nullptr;
  buffer.input_end = nullptr;
  buffer.record_data_start = nullptr;
  buffer.record_data_end = nullptr;
}

}  // namespace outfield
