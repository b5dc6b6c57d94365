// The report's way out: the traceback, the log file, one write to the
// diagnostic stream, then the end of the run for a Severe message.
#include "runtime/diagnostics/report.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "runtime/diagnostics/run_state.h"
#include "runtime/diagnostics/traceback.h"
#include "runtime/platform/busy_flag.h"
#include "runtime/platform/device_names.h"
#include "runtime/platform/environment.h"
#include "runtime/platform/platform.h"

namespace outfield {
namespace {

// FORT0 is consulted once per run, under a busy flag, before the first
// diagnostic byte goes out.
std::atomic<bool> standard_error_settled{false};
std::atomic<std::int32_t> standard_error_busy{0};

// FORT0 names a device as OPEN reads device names, or a file. A device is
// opened by the system's name for it (NUL: the null device) and never as a
// file of that name. The console's devices are where a report goes anyway:
// standard error stays, as reports belong there, whichever console stream
// OPEN would give the name.
void redirect_standard_error(const char* name) {
  const char* device = nullptr;
  const int kind = classify_device_name(name, std::strlen(name), &device);
  if (device == nullptr) {
    platform::reopen_standard_error(name);
    return;
  }
  const char* opened = device_open_name(kind, device);
  if (opened != nullptr) platform::reopen_standard_error(opened);
}

void settle_standard_error() {
  if (standard_error_settled.load(std::memory_order_acquire)) return;
  // Should the flag not come, the consultation goes ahead all the same: a
  // report must not be lost to a busy flag.
  const bool held = take_busy_flag(standard_error_busy);
  if (!standard_error_settled.load(std::memory_order_acquire)) {
    const char* name = platform::get_env("FORT0");
    // A file that cannot be opened leaves standard error as it was.
    if (name != nullptr && name[0] != '\0') redirect_standard_error(name);
    standard_error_settled.store(true, std::memory_order_release);
  }
  if (held) standard_error_busy.store(0, std::memory_order_release);
}

// Appends the report to FOR_DIAGNOSTIC_LOG_FILE when it names a file; one
// that cannot be opened is passed over. No buffered stream is involved, so
// this is as safe in a stack-overflow report as anywhere.
void append_to_log_file(const char* text, std::size_t length) {
  const char* name = platform::get_env("FOR_DIAGNOSTIC_LOG_FILE");
  if (name == nullptr || name[0] == '\0') return;
  const platform::Handle log = platform::open_for_append(name);
  if (log == platform::kNoHandle) return;
  std::size_t written = 0;
  platform::write_all(log, text, length, &written);
  platform::close_file(log);
}

bool wants_traceback(const ReportBuffer& report, std::uint32_t number, Severity severity,
                     const ExceptionContext* context) {
  if (!report.full_size() || context == nullptr) return false;
  if (environment_flag("FOR_DISABLE_STACK_TRACE")) return false;
  if (severity == Severity::Severe || severity == Severity::Error) return true;
  return context->debugger_present != 0 || (number >= 404 && number <= 407);
}

}  // namespace

void write_diagnostic(const char* text, std::size_t length) {
  settle_standard_error();
  // A report that cannot be written changes nothing about how the run ends.
  std::size_t written = 0;
  platform::write_all(platform::standard_handle(platform::StdStream::Error), text, length,
                      &written);
}

bool debugger_present() {
  return environment_flag("FOR__IS_DEBUGGER_PRESENT") ||
         environment_flag("FOR_DEBUGGER_IS_PRESENT") || platform::debugger_attached();
}

void deliver_report(ReportBuffer& report, std::uint32_t number, Severity severity) {
  const ExceptionContext* context = exception_context();
  const bool handler_serves_debugger = context != nullptr && context->debugger_present != 0;
  if (wants_traceback(report, number, severity, context)) {
    add_traceback(static_cast<const platform::ExceptionPointers*>(context->pointers), report);
  }
  append_to_log_file(report.data(), report.length());
  if (!environment_flag("FOR_DISABLE_DIAGNOSTIC_DISPLAY")) {
    write_diagnostic(report.data(), report.length());
  }
  report.release();

  if (severity != Severity::Severe) {
    if (severity == Severity::Error && !handler_serves_debugger && debugger_present()) {
      platform::debugger_trap();
    }
    return;
  }
  // The fault handler hands the fault on to the debugger itself.
  if (handler_serves_debugger) return;
  end_run_after_report(number);
}

int exit_status_for(std::uint32_t number) { return platform::exit_status_of(number); }

void end_run_after_report(std::uint32_t number) {
  // Every unit is closed first, so whatever was written is kept however the
  // process ends; the exception context goes with it.
  run_exit_handler();
  if (debugger_present()) platform::debugger_trap();
  if (environment_flag("f77_dump_flag") || environment_flag("vexmark_dump_flag")) {
    platform::abort_process();
  }
  platform::exit_process(exit_status_for(number));
}

}  // namespace outfield
