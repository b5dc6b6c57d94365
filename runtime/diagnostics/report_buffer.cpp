// The report buffer and where its memory comes from.
#include "runtime/diagnostics/report_buffer.h"

#include <atomic>
#include <cstring>

#include "runtime/diagnostics/memory.h"

namespace outfield {
namespace {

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
  // From the run-time's heap like every other block: when it is exhausted,
  // the report still goes out (message.cpp falls back to a buffer of the
  // line's size, then to a line of its own on the stack).
  void* memory = take_reserve(capacity);
  if (memory == nullptr && get_memory(capacity, &memory) != kSuccess) return false;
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
    release_memory(data_);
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

}  // namespace outfield
