// What the console events and the program exceptions need of the system:
// the signals that stand for control-C, control-BREAK and window-CLOSE, the
// processor fault signals, an alternate stack to report a fault on, and the
// frame a handled fault leaves the program through.
#pragma once

#include <cstddef>
#include <cstdint>

namespace outfield::platform {

// ---- console events -----------------------------------------------------------

// The interrupt, quit and hang-up signals stand for the console's control-C,
// control-BREAK and window-CLOSE; the values are the events' numbers.
enum class ConsoleEvent : std::int32_t { None = -1, Interrupt = 0, Quit = 1, HangUp = 2 };

// What the system told about one received event, kept for a handler routine
// of the program that asks for it.
struct EventInfo {
  alignas(8) unsigned char bytes[128];
};

// Blocks the console events in the calling thread, and so in every thread it
// starts from then on: they are received only by wait_console_event. An event
// whose signal was ignored when the process started stays ignored and is left
// alone: whoever started the run asked for that (nohup, a background job).
// The caller starts a thread that waits for them.
void block_console_events();
// Lets the console events through again in the calling thread: no thread
// waits for them.
void unblock_console_events();

// Waits for the next console event blocked by block_console_events (on any
// thread). None when the wait failed.
ConsoleEvent wait_console_event(EventInfo* info);

// A handler routine the program installed for the event's signal takes the
// event: it runs on the calling thread, and true is returned. False when the
// signal's disposition is the default or ignore.
bool run_program_handler(ConsoleEvent event, const EventInfo& info);

// Returns once wait_console_event has handed over every event sent to the
// process before the call, and its caller has come back for the next one:
// what an event means may then change (a command of the pause has ended)
// without an earlier event seeing the change. Returns at once when the
// events are not blocked for a waiting thread, and after a bounded wait when
// that thread does not come back (it is ending the run).
void settle_console_events();

// Sends the event to this process, as the console does (for tests).
void raise_console_event(ConsoleEvent event);

// ---- program exceptions -----------------------------------------------------

// The kinds of processor exception the run-time tells apart.
enum class FaultKind {
  AccessViolation,
  StackOverflow,  // an access in the guard area beyond the stack
  DatatypeMisalignment,
  InPageError,  // the memory behind a mapping could not be had
  IllegalInstruction,
  PrivilegedInstruction,
  IntegerDivideByZero,
  IntegerOverflow,
  FloatDivideByZero,
  FloatInexact,
  FloatInvalid,
  FloatOverflow,
  FloatUnderflow,
  ArrayBoundsExceeded,
  Breakpoint,
  SingleStep,
  // Raised only where the system reports exceptions by code (Windows):
  NoncontinuableException,
  InvalidDisposition,
  FloatDenormalOperand,
  FloatStackCheck,
  SoftwareTrap,  // see Fault::trap_code
  Other,         // see Fault::code
};

// One fault as the handler receives it. code: for FaultKind::Other, the
// system's exception code where it has them; elsewhere the signal number
// times 256 plus the low byte of the system's reason code (a fault signal
// sent by a process, or a reason this table does not know). trap_code: the
// code a software trap was raised with.
struct Fault {
  FaultKind kind = FaultKind::Other;
  std::uint32_t code = 0;
  std::int32_t trap_code = 0;
  int signal = 0;
  bool sent_by_process = false;
  std::uintptr_t address = 0;
  const void* signal_info = nullptr;
  void* processor_context = nullptr;
};

using FaultHandler = void (*)(const Fault& fault);

// Prepares the calling thread for faults: an alternate stack to handle them
// on (a stack overflow leaves no room on the thread's own) and the bounds of
// its stack, so that an access just beyond them counts as a stack overflow.
// Then installs handler for each fault signal (segmentation fault, bus error,
// illegal instruction, floating-point exception, trap) whose disposition is
// still the default: a handler already in place, such as a sanitizer's or
// the program's own, keeps its signal. False when nothing could be installed.
bool install_fault_handler(FaultHandler handler);

// Hands the fault back to the system: the signal's default disposition is
// restored, and a signal sent by a process is raised again, so that when the
// handler returns the default action follows (a processor fault recurs by
// itself when its instruction runs again).
void pass_fault_on(const Fault& fault);

// Resolves an underflow trap by flushing: in the saved processor context the
// underflow is masked with flush-to-zero on and its flag cleared, so that the
// instruction, run again on return, gives zero. False when the context
// cannot be changed on this platform.
bool flush_underflow(void* processor_context);

// The exception frame. Calls body; a handler that answers "handled" leaves it
// through leave_fault_frame, and call_in_fault_frame returns false instead of
// true. Frames do not nest.
bool call_in_fault_frame(void (*body)());
// True on the thread inside call_in_fault_frame while body runs.
bool inside_fault_frame();
[[noreturn]] void leave_fault_frame();

// ---- the end of the process ---------------------------------------------------

// The thread that runs the program's statements: the one that calls this, at
// start-up.
void record_program_thread();

// Stops the program's thread where it stands, between two instructions and
// outside any system call (a write in progress is finished, never cut), and
// keeps it there until the process ends. Returns once it has stopped, or
// after a short wait when it does not answer. Does nothing when called on
// the program's thread itself.
void halt_program_thread();

// Waits until another thread ends the process.
[[noreturn]] void wait_for_process_end();

}  // namespace outfield::platform
