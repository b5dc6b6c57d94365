// The run-time's memory services: plain heap blocks for units and buffers, and
// aligned blocks for arrays, the large ones taken from virtual memory.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/status.h"

namespace outfield {

// Blocks of this size or more come from the system's virtual memory and are
// found again at release through the large-block table.
inline constexpr std::size_t kLargeBlockBytes = 16777216;

// Number of entries in the large-block table.
inline constexpr std::size_t kLargeBlockSlots = 256;

// The heap beneath the services. Tests install their own to make allocations
// fail; allocate returns storage aligned to `alignment` (a power of two) or
// nullptr; reallocate behaves like realloc for blocks from allocate with the
// default alignment.
struct HeapCalls {
  void* (*allocate)(std::size_t bytes, std::size_t alignment);
  void* (*reallocate)(void* address, std::size_t bytes);
  void (*release)(void* address);
};

// Makes `table` the heap in force (nullptr brings back the C library's heap)
// and returns the one it replaced.
const HeapCalls* install_heap_calls(const HeapCalls* table);

// size 0: *address = nullptr and success. Otherwise heap storage, or 41 with
// *address unchanged.
StatusCode get_memory(std::size_t size, void** address);

// Grows or shrinks the block at *address (nullptr: a fresh block). The
// contents up to the smaller size are kept. On 41 the old block is untouched.
// A new size of 0 releases the block and leaves nullptr.
StatusCode resize_memory(std::size_t new_size, void** address, std::size_t old_size);

// Releases a block from get_memory or resize_memory; nullptr is ignored.
void release_memory(void* address);

// Storage aligned to `alignment` (a power of two, at least 8). A size of
// kLargeBlockBytes or more comes from virtual memory and is entered in the
// large-block table; smaller ones from the heap. nullptr when none can be had.
void* allocate_aligned(std::size_t size, std::size_t alignment);

// Releases a block from allocate_aligned; the large-block table tells which
// of the two sources it came from.
void release_aligned(void* address);

// True when `address` is the base of a live block taken from virtual memory.
bool is_large_block(const void* address);

}  // namespace outfield
