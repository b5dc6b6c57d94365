// Delivery of a finished report: the diagnostic stream it goes to, the
// traceback and log copy it gets, and the end of the run after a Severe
// message.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/diagnostics/report_buffer.h"
#include "runtime/status.h"

namespace outfield {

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

// The process exit status after a fatal report of message number: the
// number itself where the platform can report it (platform::exit_status_of).
int exit_status_for(std::uint32_t number);

// Ends the run after the report of message number: every unit is closed,
// then the process exits with exit_status_for(number), or aborts when
// f77_dump_flag or vexmark_dump_flag is set.
[[noreturn]] void end_run_after_report(std::uint32_t number);

}  // namespace outfield
