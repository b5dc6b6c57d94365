// The report buffer and its allocators.
#include "runtime/diagnostics/report_buffer.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace outfield {
namespace {

void* heap_allocate(std::size_t bytes) { return std::calloc(1, bytes); }

std::atomic<ReportAllocator> report_allocator{&heap_allocate};

alignas(16) char reserved_buffer[ReportBuffer::kCapacity];
std::atomic<bool> reserve_in_use{false};
std::atomic<bool> reserve_taken{false};

void* take_reserve(std::size_t bytes) {
  if (bytes > sizeof reserved_buffer || !reserve_in_use.load()) return nullptr;
  if (reserve_taken.exchange(true)) return nullptr;
  return reserved_buffer;
}

}  // namespace

void use_reserved_report_buffer(bool reserved) { reserve_in_use.store(reserved); }

bool ReportBuffer::allocate(std::size_t capacity) {
  release();
  if (capacity == 0) return false;
  void* memory = take_reserve(capacity);
  if (memory == nullptr) memory = report_allocator.load()(capacity);
  if (memory == nullptr) return false;
  // The allocator may be a replacement that does not clear.
  std::memset(memory, 0, capacity);
  data_ = static_cast<char*>(memory);
  capacity_ = capacity;
  length_ = 0;
  return true;
}

void ReportBuffer::release() {
  if (data_ == reserved_buffer) {
    reserve_taken.store(false);
  } else {
    std::free(data_);
  }
  data_ = nullptr;
  capacity_ = 0;
  length_ = 0;
}

void ReportBuffer::grew(std::size_t count) {
  if (data_ == nullptr) return;
  length_ += count < room() ? count : room();
  data_[length_] = '\0';
}

std::size_t ReportBuffer::append(const char* bytes, std::size_t count) {
  const std::size_t taken = count < room() ? count : room();
  if (taken == 0) return 0;
  std::memcpy(data_ + length_, bytes, taken);
  length_ += taken;
  data_[length_] = '\0';
  return taken;
}

ReportAllocator set_report_allocator(ReportAllocator allocator) {
  return report_allocator.exchange(allocator != nullptr ? allocator : &heap_allocate);
}

}  // namespace outfield
