// Delivery of a finished report: the buffer that carries it, the diagnostic
// stream it goes to, and the end of the run after a Severe message.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/diagnostics/status.h"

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

// Where report buffers come from; tests replace it to make memory run out.
// Returns the allocator it replaced. nullptr brings back the heap.
using ReportAllocator = void* (*)(std::size_t bytes);
ReportAllocator set_report_allocator(ReportAllocator allocator);

// While a processor fault is reported the heap may be what failed: the
// report then takes the buffer set aside in static storage instead (one at a
// time; a second report meanwhile goes to the allocator).
void use_reserved_report_buffer(bool reserved);

// Writes diagnostic text to the diagnostic stream (standard error) in one
// write. Every diagnostic byte of the run-time goes through here. The first
// time in a run, FORT0 is consulted: when it names a file, standard error is
// reopened on it for appending.
void write_diagnostic(const char* text, std::size_t length);

// Whether a debugger is to be served: one is attached, or
// FOR__IS_DEBUGGER_PRESENT or FOR_DEBUGGER_IS_PRESENT says so.
bool debugger_present();

// The second half of a report, with the message line in the buffer: the
// traceback (for Severe, Error, and 404 to 407, unless
// FOR_DISABLE_STACK_TRACE is set or the run has no exception context), the
// copy appended to FOR_DIAGNOSTIC_LOG_FILE, the display on the diagnostic
// stream unless FOR_DISABLE_DIAGNOSTIC_DISPLAY is set; the buffer is freed.
// Below Severe it returns; for Severe the run ends, unless a fault handler
// is reporting for a debugger, which then gets the fault.
void deliver_report(ReportBuffer& report, std::uint32_t number, Severity severity);

// The process exit status after a fatal report of message number: the number
// itself up to 255; above that 255, since an exit status holds 8 bits and a
// larger number would wrap (256 would even read as success).
int exit_status_for(std::uint32_t number);

// Ends the run after the report of message number: every unit is closed,
// then the process exits with exit_status_for(number), or aborts when
// f77_dump_flag or vexmark_dump_flag is set.
[[noreturn]] void end_run_after_report(std::uint32_t number);

}  // namespace outfield
