// The state of the run that the fatal report, the unit table and the frame
// all consult: the exception being handled, the trap counters, and whether
// the run is ending. Start-up and the exit handler (frame/startup) set it;
// it sits down here so that the layers below them can read it.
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
// Start-up makes the record fresh; the exit handler lets it go.
void open_exception_context();
void release_exception_context();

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

// The status for_exit_handler returns (0 unless a floating-point trap set it).
void set_exit_status_word(std::int32_t status);
std::int32_t exit_status_word();

// Marks the run as ending on the calling thread (the first caller's thread
// stays the ending one).
void mark_run_exiting();

// True once the run began to end.
bool run_is_exiting();

// True when the run began to end on another thread than the caller's: the
// caller must not start new work on units.
bool exit_begun_elsewhere();
// Waits, doing nothing, until the thread that ends the run ends the process.
[[noreturn]] void stand_aside_for_exit();

// The handler every ending of the run goes through (it closes the units).
// The fatal report ends the run from below the unit table, so the frame
// hands its handler down here instead of being called by name. Without one
// (a program that never linked start-up) there are no units to close and
// the ending returns 0.
using ExitHandler = std::int32_t (*)();
void set_exit_handler(ExitHandler handler);
std::int32_t run_exit_handler();

}  // namespace outfield
