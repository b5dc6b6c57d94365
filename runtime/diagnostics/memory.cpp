// Heap blocks, aligned blocks, and the large-block table that tells at
// release whether a block came from virtual memory or from the heap.
#include "runtime/diagnostics/memory.h"

#include <atomic>
#include <mutex>

#include "runtime/diagnostics/catalog.h"
#include "runtime/platform/platform.h"

namespace outfield {

namespace {

constexpr HeapCalls kLibraryHeap = {platform::allocate_block, platform::reallocate_block,
                                    platform::release_block};

std::atomic<const HeapCalls*> heap_in_force{&kLibraryHeap};

const HeapCalls& heap() { return *heap_in_force.load(std::memory_order_acquire); }

// One entry per 16-MiB region of the address space. A large block covers at
// least its whole region, so in a 32-bit address space no two live blocks
// share an entry. With wider addresses regions 4 GiB apart meet in the same
// entry; such a block takes the next free entry, and release looks there
// when the first entry holds another block.
struct LargeBlock {
  std::uintptr_t base = 0;
  std::size_t bytes = 0;
};

std::mutex large_block_lock;
LargeBlock large_blocks[kLargeBlockSlots];
std::size_t displaced_blocks = 0;  // entries held away from their own region's

std::size_t region_slot(std::uintptr_t address) { return (address >> 24) % kLargeBlockSlots; }

// The entry holding `address`, or kLargeBlockSlots. Caller holds the lock.
std::size_t find_large_block(std::uintptr_t address) {
  std::size_t first = region_slot(address);
  if (large_blocks[first].base == address) return first;
  if (displaced_blocks == 0) return kLargeBlockSlots;
  for (std::size_t step = 1; step < kLargeBlockSlots; ++step) {
    std::size_t slot = (first + step) % kLargeBlockSlots;
    if (large_blocks[slot].base == address) return slot;
  }
  return kLargeBlockSlots;
}

// Enters a fresh block; false when every entry is taken.
bool enter_large_block(std::uintptr_t address, std::size_t bytes) {
  std::lock_guard<std::mutex> guard(large_block_lock);
  std::size_t first = region_slot(address);
  for (std::size_t step = 0; step < kLargeBlockSlots; ++step) {
    LargeBlock& entry = large_blocks[(first + step) % kLargeBlockSlots];
    if (entry.base == 0) {
      entry.base = address;
      entry.bytes = bytes;
      if (step != 0) ++displaced_blocks;
      return true;
    }
  }
  return false;
}

}  // namespace

const HeapCalls* install_heap_calls(const HeapCalls* table) {
  return heap_in_force.exchange(table != nullptr ? table : &kLibraryHeap,
                                std::memory_order_acq_rel);
}

StatusCode get_memory(std::size_t size, void** address) {
  if (size == 0) {
    *address = nullptr;
    return kSuccess;
  }
  void* block = heap().allocate(size, alignof(std::max_align_t));
  if (block == nullptr) return msg::kNoMemory;
  *address = block;
  return kSuccess;
}

StatusCode resize_memory(std::size_t new_size, void** address, std::size_t /*old_size*/) {
  if (*address == nullptr) return get_memory(new_size, address);
  if (new_size == 0) {
    heap().release(*address);
    *address = nullptr;
    return kSuccess;
  }
  // The heap resizes in place when it can, and otherwise moves the contents
  // up to the smaller size itself.
  void* block = heap().reallocate(*address, new_size);
  if (block == nullptr) return msg::kNoMemory;
  *address = block;
  return kSuccess;
}

void release_memory(void* address) {
  if (address != nullptr) heap().release(address);
}

void* allocate_aligned(std::size_t size, std::size_t alignment) {
  if (alignment < 8) alignment = 8;
  // Pages are aligned to the page size only; a wider alignment stays with
  // the heap.
  if (size >= kLargeBlockBytes && alignment <= platform::page_size()) {
    void* block = platform::reserve_pages(size);
    if (block == nullptr) return nullptr;
    if (enter_large_block(reinterpret_cast<std::uintptr_t>(block), size)) return block;
    platform::release_pages(block, size);
  }
  return heap().allocate(size, alignment);
}

void release_aligned(void* address) {
  if (address == nullptr) return;
  std::uintptr_t base = reinterpret_cast<std::uintptr_t>(address);
  std::size_t bytes = 0;
  {
    std::lock_guard<std::mutex> guard(large_block_lock);
    std::size_t slot = find_large_block(base);
    if (slot != kLargeBlockSlots) {
      if (slot != region_slot(base)) --displaced_blocks;
      bytes = large_blocks[slot].bytes;
      large_blocks[slot] = LargeBlock{};
    }
  }
  if (bytes != 0) {
    platform::release_pages(address, bytes);
  } else {
    heap().release(address);
  }
}

bool is_large_block(const void* address) {
  if (address == nullptr) return false;
  std::lock_guard<std::mutex> guard(large_block_lock);
  return find_large_block(reinterpret_cast<std::uintptr_t>(address)) != kLargeBlockSlots;
}

}  // namespace outfield
