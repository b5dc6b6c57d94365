// The buffer that carries one report, and where its memory comes from (the
// run-time's heap, or storage set aside for a processor fault).
#pragma once

#include <cstddef>

namespace outfield {

// The zero-filled buffer of one report: the message line, then whatever the
// traceback adds, cut at the end of the buffer.
class ReportBuffer {
 public:
  static constexpr std::size_t kCapacity = 16384;

  ReportBuffer() = default;
  ~ReportBuffer() { release(); }
  ReportBuffer(const ReportBuffer&) = delete;
  ReportBuffer& operator=(const ReportBuffer&) = delete;

  // Takes a zero-filled buffer of capacity bytes; false when memory runs out.
  bool allocate(std::size_t capacity);
  void release();

  // Appends up to the end of the buffer (one byte stays for a NUL); returns
  // the count taken.
  std::size_t append(const char* bytes, std::size_t count);

  char* data() { return data_; }
  const char* data() const { return data_; }
  std::size_t length() const { return length_; }
  std::size_t capacity() const { return capacity_; }
  // Room left after the text, the terminating NUL kept.
  std::size_t room() const { return capacity_ == 0 ? 0 : capacity_ - 1 - length_; }
  // A traceback is added only to a report that got its full-size buffer.
  bool full_size() const { return capacity_ == kCapacity; }

  // For writers that fill the room after the text themselves: where it
  // starts, and how much they wrote (at most room()).
  char* tail() { return data_ != nullptr ? data_ + length_ : nullptr; }
  void grew(std::size_t count);

  // Where on the stack the report began: the traceback leaves out the
  // frames inside it, which are the report's own.
  void set_origin(const void* stack_address) { origin_ = stack_address; }
  const void* origin() const { return origin_; }

 private:
  char* data_ = nullptr;
  std::size_t length_ = 0;
  std::size_t capacity_ = 0;
  const void* origin_ = nullptr;
};

// While a processor fault is reported the heap may be what failed: the
// report then takes the buffer set aside in static storage instead (one at a
// time; a second report meanwhile goes to the heap).
void use_reserved_report_buffer(bool reserved);

}  // namespace outfield
