// The report's way out: one write to the diagnostic stream, then the end of
// the run for a Severe message.
#include "runtime/diagnostics/report.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "runtime/frame/platform.h"
#include "runtime/io_api.h"

namespace outfield {
namespace {

void* heap_allocate(std::size_t bytes) { return std::calloc(1, bytes); }

std::atomic<ReportAllocator> report_allocator{&heap_allocate};

}  // namespace

bool ReportBuffer::allocate(std::size_t capacity) {
  release();
  if (capacity == 0) return false;
  void* memory = report_allocator.load()(capacity);
  if (memory == nullptr) return false;
  // The allocator may be a replacement that does not clear.
  std::memset(memory, 0, capacity);
  data_ = static_cast<char*>(memory);
  capacity_ = capacity;
  length_ = 0;
  return true;
}

void ReportBuffer::release() {
  std::free(data_);
  data_ = nullptr;
  capacity_ = 0;
  length_ = 0;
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

void write_diagnostic(const char* text, std::size_t length) {
  // A report that cannot be written changes nothing about how the run ends.
  std::size_t written = 0;
  platform::write_all(platform::standard_handle(platform::StdStream::Error), text, length,
                      &written);
}

void deliver_report(ReportBuffer& report, std::uint32_t number, Severity severity) {
  write_diagnostic(report.data(), report.length());
  report.release();
  if (severity == Severity::Severe) end_run_after_report(number);
}

int exit_status_for(std::uint32_t number) { return number <= 255 ? static_cast<int>(number) : 255; }

void end_run_after_report(std::uint32_t number) { exit_with_status(exit_status_for(number)); }

}  // namespace outfield
