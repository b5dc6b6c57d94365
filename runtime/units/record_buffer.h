// The storage of a unit's record buffer (RecordBuffer, unit_block.h): taken,
// moved and given back here alone, from the run-time's heap (memory.h), so
// that tests can make it fail and every address into it follows a move.
#pragma once

#include <cstdint>

#include "runtime/units/unit_block.h"

namespace outfield {

// Takes buffer.capacity bytes and sets the positions for an empty buffer,
// with room for one record of buffer.record_room bytes. false when memory
// runs out (the buffer stays without storage).
bool allocate_buffer_storage(RecordBuffer& buffer);

// Moves the storage to `capacity` bytes (at least the current capacity),
// keeping its bytes; every address into it follows. false when memory runs
// out (nothing changes then).
bool grow_buffer_storage(RecordBuffer& buffer, std::uint32_t capacity);

// Gives the storage back and clears every address into it; the sizes stay.
void release_buffer_storage(RecordBuffer& buffer);

}  // namespace outfield
