// Start-up and shutdown of the run-time: the one-time set-up before the
// program's first statement, and the exit handler every ending goes through.
// runtime_startup, runtime_finish, exit_with_status and set_reentrancy_mode
// are statement entry points (io_api.h).
#pragma once

#include <atomic>
#include <cstdint>

namespace outfield {

// The exception being handled, for the exception handler and the fatal
// report. Made by start-up, released by the exit handler.
struct ExceptionContext {
  void* pointers = nullptr;  // the exception's record and context, or none
  std::int32_t debugger_present = 0;
  std::int32_t already_reported = 0;
};

// The record, or nullptr before start-up, after the exit handler released it,
// or when memory for it could not be had.
ExceptionContext* exception_context();

// Floating-point trap options: bits 0 to 4 enable the underflow, overflow,
// divide-by-zero, invalid and inexact traps, bit 16 asks for flush-to-zero,
// bits 8 to 12 for trap counts at exit. This run-time enables none.
inline constexpr std::uint32_t kFloatingPointTrapFlags = 0;

// Counts of floating-point traps, kept by the exception handler.
struct TrapCounters {
  std::atomic<std::uint32_t> underflow{0};
  std::atomic<std::uint32_t> overflow{0};
  std::atomic<std::uint32_t> divide_by_zero{0};
  std::atomic<std::uint32_t> invalid{0};
  std::atomic<std::uint32_t> inexact{0};
};
TrapCounters& trap_counters();

// The trap-count messages of the exit handler: for each kind whose bit is
// set in trap_flags (9 underflow, 8 overflow, 10 divide-by-zero, 11 invalid,
// 12 inexact, in that order) and whose counter is not zero, an information
// message with the count.
void report_trap_counts(std::uint32_t trap_flags);

// The status for_exit_handler returns (0 unless a floating-point trap set it).
void set_exit_status_word(std::int32_t status);

// True when the environment variable is set to a yes: a value beginning with
// t, T, y or Y, or all decimal digits and not zero ("007" yes; "0", "1x", ""
// and an unset variable no).
bool environment_flag(const char* name);

// Closes every connected unit once, in table order, writing out what they
// buffer; units held by an interrupted statement are passed over. Returns the
// exit status word. Later calls close nothing and return the same value.
std::int32_t for_exit_handler();

// True once for_exit_handler has begun.
bool run_is_exiting();

// True when for_exit_handler was begun by another thread than the caller's:
// the run is ending there, and the caller must not start new work on units.
bool exit_begun_elsewhere();
// Waits, doing nothing, until the thread that ends the run ends the process.
[[noreturn]] void stand_aside_for_exit();

}  // namespace outfield
