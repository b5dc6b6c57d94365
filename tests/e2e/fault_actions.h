// The faults of the test program that only each platform's own means can
// make (fault_actions_posix.cpp, fault_actions_windows.cpp).
#pragma once

namespace outfield::testing {

// Unmasks the floating-point divide-by-zero trap.
void enable_divide_by_zero_trap();

// Reads mapped memory whose backing cannot be had; -1 where the platform
// offers no way to make that happen.
int in_page_error();

// A fault the run-time's table has no row for.
void unknown_fault();

}  // namespace outfield::testing
