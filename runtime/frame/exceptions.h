// Program exceptions: a processor fault raised while the program runs (an
// access violation, a stack overflow, an integer divide by zero, ...) is
// reported with its catalog message and ends the run through the exit
// handler, so that every unit is closed; and the process entry's exception
// frame, which the fault handler leaves the program through.
#pragma once

#include <cstdint>

#include "runtime/platform/platform_signals.h"
#include "runtime/status.h"

namespace outfield {

// FloatingPointTrapFlags bits the exception handler consults.
namespace trap_flag {
inline constexpr std::uint32_t kCountUnderflows = 1u << 9;
inline constexpr std::uint32_t kFlushToZero = 1u << 16;
}  // namespace trap_flag

// What the fault handler does after the exception handler: give the fault
// back to the system, leave the program through the exception frame, or run
// on where it stopped.
enum class ExceptionAnswer { PassOn, Handled, Resume };

// The catalog message of a kind of fault; 172 for a code of no known kind.
StatusCode exception_message(platform::FaultKind kind);

// The message of a software trap by its code: -1 to -18 each their own, -19
// to -25 the index message for indices 1 to 7, any other the trap message.
StatusCode trap_message(std::int32_t trap_code);

// The exception handler for one fault, with the floating-point trap options
// trap_flags. Reports it (a severe message ends the run there and then,
// unless a debugger is to get the fault) and gives the answer. Nothing is
// reported when FOR_IGNORE_EXCEPTIONS is set: the answer is PassOn.
ExceptionAnswer handle_exception(const platform::Fault& fault, std::uint32_t trap_flags);

// The process entry: sets up the fault handling, calls start-up (which finds
// its work done) and driver inside the exception frame, then ends the
// process with the result of runtime_finish, whether driver returned or a
// handled exception left it.
[[noreturn]] void run_program(int (*driver)());

}  // namespace outfield
