// Start-up and shutdown of the run-time: the one-time set-up before the
// program's first statement, and the exit handler every ending goes through.
// runtime_startup, runtime_finish, exit_with_status and set_reentrancy_mode
// are statement entry points (io_api.h).
#pragma once

#include <cstdint>

#include "runtime/diagnostics/run_state.h"

namespace outfield {

// The trap-count messages of the exit handler: for each kind whose bit is
// set in trap_flags (9 underflow, 8 overflow, 10 divide-by-zero, 11 invalid,
// 12 inexact, in that order) and whose counter is not zero, an information
// message with the count.
void report_trap_counts(std::uint32_t trap_flags);

// Closes every connected unit once, in table order, writing out what they
// buffer; units held by an interrupted statement are passed over. Returns the
// exit status word. Later calls close nothing and return the same value.
std::int32_t for_exit_handler();

}  // namespace outfield
