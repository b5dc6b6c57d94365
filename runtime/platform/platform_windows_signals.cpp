// Console events and program exceptions of the platform layer on Windows:
// the console's control handler, which hands each event to the waiting
// thread and holds the system's thread until that thread has decided; the
// vectored exception handler, which describes the exception to the
// run-time's handler; the frame a handled exception leaves the program
// through; and the halt of the program's thread before another ends the
// process.
#include <atomic>
#include <csignal>
#include <cstring>

#include "runtime/platform/platform.h"
#include "runtime/platform/platform_signals.h"
#include "runtime/platform/platform_windows.h"

namespace outfield::platform {

// ---- console events -----------------------------------------------------------

namespace {

// One event at a time goes from the system's handler thread to the waiting
// thread; the handler thread waits for the answer.
CRITICAL_SECTION one_event;
HANDLE event_arrived = nullptr;   // semaphore
HANDLE event_answered = nullptr;  // auto-reset event
ConsoleEvent pending_event = ConsoleEvent::None;
bool awaiting_answer = false;      // the waiting thread's own
bool program_takes_event = false;  // set by run_program_handler
INIT_ONCE events_made = INIT_ONCE_STATIC_INIT;

BOOL CALLBACK make_event_objects(PINIT_ONCE, PVOID, PVOID*) {
  InitializeCriticalSection(&one_event);
  event_arrived = CreateSemaphoreA(nullptr, 0, 1, nullptr);
  event_answered = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  return event_arrived != nullptr && event_answered != nullptr;
}

ConsoleEvent event_of(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT: return ConsoleEvent::Interrupt;
    case CTRL_BREAK_EVENT: return ConsoleEvent::Quit;
    case CTRL_CLOSE_EVENT: return ConsoleEvent::HangUp;
    default: return ConsoleEvent::None;  // log-off, shut-down: the next handler's
  }
}

BOOL WINAPI on_console_event(DWORD type) {
  const ConsoleEvent event = event_of(type);
  if (event == ConsoleEvent::None) return FALSE;
  EnterCriticalSection(&one_event);
  pending_event = event;
  program_takes_event = false;
  ReleaseSemaphore(event_arrived, 1, nullptr);
  // An event that ends the run never comes back here: the process ends
  // while this thread waits, as the system wants for the window's close.
  WaitForSingleObject(event_answered, INFINITE);
  // Passed over: a handler routine of the program gets it from the C
  // run-time's handler, next in line; otherwise (a command of the pause
  // runs) it is done with.
  const BOOL handled = program_takes_event ? FALSE : TRUE;
  LeaveCriticalSection(&one_event);
  return handled;
}

int signal_of(ConsoleEvent event) {
  switch (event) {
    case ConsoleEvent::Interrupt: return SIGINT;
    case ConsoleEvent::Quit: return SIGBREAK;
    default: return 0;
  }
}

DWORD WINAPI deliver_event(LPVOID type) {
  on_console_event(static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(type)));
  return 0;
}

}  // namespace

void block_console_events() {
  if (!InitOnceExecuteOnce(&events_made, make_event_objects, nullptr, nullptr)) return;
  SetConsoleCtrlHandler(on_console_event, TRUE);
}

void unblock_console_events() { SetConsoleCtrlHandler(on_console_event, FALSE); }

ConsoleEvent wait_console_event(EventInfo* info) {
  std::memset(info->bytes, 0, sizeof info->bytes);
  if (event_arrived == nullptr) return ConsoleEvent::None;
  // Back for the next event: the last one was passed over.
  if (awaiting_answer) {
    awaiting_answer = false;
    SetEvent(event_answered);
  }
  if (WaitForSingleObject(event_arrived, INFINITE) != WAIT_OBJECT_0) return ConsoleEvent::None;
  awaiting_answer = true;
  return pending_event;
}

bool run_program_handler(ConsoleEvent event, const EventInfo&) {
  const int signal_number = signal_of(event);
  if (signal_number == 0) return false;
  // The disposition is asked by setting the default and putting back what
  // comes back.
  const auto current = std::signal(signal_number, SIG_DFL);
  if (current == SIG_ERR) return false;
  std::signal(signal_number, current);
  if (current == SIG_DFL || current == SIG_IGN) return false;
  // The C run-time's own console handler delivers the signal to the routine
  // once this event is passed over.
  program_takes_event = true;
  return true;
}

void settle_console_events() {
  // The handler thread that carries an event takes one_event before anything
  // else: once it is free, no event that came in before is still undecided.
  // A control-C the system has yet to start a handler thread for cannot be
  // told from one that comes later.
  if (event_arrived == nullptr) return;
  EnterCriticalSection(&one_event);
  LeaveCriticalSection(&one_event);
}

void raise_console_event(ConsoleEvent event) {
  DWORD type = 0;
  switch (event) {
    case ConsoleEvent::Interrupt: type = CTRL_C_EVENT; break;
    case ConsoleEvent::Quit: type = CTRL_BREAK_EVENT; break;
    case ConsoleEvent::HangUp: type = CTRL_CLOSE_EVENT; break;
    default: return;
  }
  // The console sends control-C and control-BREAK to every process attached
  // to it; without a console, and for the window's close, which no call
  // sends, the handler runs on a thread of its own as the system runs it.
  if (type != CTRL_CLOSE_EVENT && GenerateConsoleCtrlEvent(type, 0)) return;
  HANDLE thread =
      CreateThread(nullptr, 0, deliver_event,
                   reinterpret_cast<LPVOID>(static_cast<std::uintptr_t>(type)), 0, nullptr);
  if (thread != nullptr) CloseHandle(thread);
}

// ---- program exceptions -----------------------------------------------------

thread_local windows::StandIn windows::stand_in;
thread_local const CONTEXT* windows::fault_in_hand = nullptr;

namespace {

constexpr DWORD kSoftwareTrap = 0xAA;

std::atomic<FaultHandler> fault_handler{nullptr};
PVOID vectored_handler = nullptr;

// Set by pass_fault_on while the handler runs on this thread.
thread_local bool fault_passed_on = false;
// Where leave_fault_frame returns to while the handler runs on this thread.
thread_local void* handler_exit[5];
thread_local bool inside_handler = false;

Fault describe(EXCEPTION_POINTERS* pointers) {
  const EXCEPTION_RECORD* record = pointers->ExceptionRecord;
  Fault fault;
  fault.code = record->ExceptionCode;
  fault.signal_info = record;
  fault.processor_context = pointers->ContextRecord;
  fault.address = record->NumberParameters >= 2
                      ? record->ExceptionInformation[1]
                      : reinterpret_cast<std::uintptr_t>(record->ExceptionAddress);
  // Raised by a program (RaiseException) rather than by the processor.
  constexpr DWORD kRaisedBySoftware = 0x80;  // EXCEPTION_SOFTWARE_ORIGINATE
  fault.sent_by_process = (record->ExceptionFlags & kRaisedBySoftware) != 0;
  switch (record->ExceptionCode & 0xFFFF) {
    case 0x0002: fault.kind = FaultKind::DatatypeMisalignment; break;
    case 0x0003: fault.kind = FaultKind::Breakpoint; break;
    case 0x0004: fault.kind = FaultKind::SingleStep; break;
    case 0x0005: fault.kind = FaultKind::AccessViolation; break;
    case 0x0006: fault.kind = FaultKind::InPageError; break;
    case 0x001D: fault.kind = FaultKind::IllegalInstruction; break;
    case 0x0025: fault.kind = FaultKind::NoncontinuableException; break;
    case 0x0026: fault.kind = FaultKind::InvalidDisposition; break;
    case 0x008C: fault.kind = FaultKind::ArrayBoundsExceeded; break;
    case 0x008D: fault.kind = FaultKind::FloatDenormalOperand; break;
    case 0x008E: fault.kind = FaultKind::FloatDivideByZero; break;
    case 0x008F: fault.kind = FaultKind::FloatInexact; break;
    case 0x0090:
    case 0x02B5: fault.kind = FaultKind::FloatInvalid; break;
    case 0x0091: fault.kind = FaultKind::FloatOverflow; break;
    case 0x0092: fault.kind = FaultKind::FloatStackCheck; break;
    case 0x0093: fault.kind = FaultKind::FloatUnderflow; break;
    case 0x0094: fault.kind = FaultKind::IntegerDivideByZero; break;
    case 0x0095: fault.kind = FaultKind::IntegerOverflow; break;
    case 0x0096: fault.kind = FaultKind::PrivilegedInstruction; break;
    case kSoftwareTrap:
      fault.kind = FaultKind::SoftwareTrap;
      fault.trap_code = record->NumberParameters >= 1
                            ? static_cast<std::int32_t>(record->ExceptionInformation[0])
                            : 0;
      break;
    case 0x00FD: fault.kind = FaultKind::StackOverflow; break;
    default: fault.kind = FaultKind::Other; break;
  }
  return fault;
}

// Exceptions that are faults: the error class, and the warnings of the
// processor (misalignment, breakpoint, single step). The others (the
// language's own exceptions, a debugger's messages) are not the handler's.
bool is_fault(DWORD code) {
  return (code & 0xC0000000) == 0xC0000000 || code == STATUS_DATATYPE_MISALIGNMENT ||
         code == STATUS_BREAKPOINT || code == STATUS_SINGLE_STEP;
}

// The frame's jump buffer and the stack it runs on.
void* frame_jump[5];
std::atomic<bool> frame_active{false};
std::atomic<std::uint32_t> frame_thread{0};
std::uintptr_t frame_stack = 0;

// Where a handled fault resumes: leaves the frame from an ordinary call,
// outside the system's exception dispatch.
[[noreturn]] void land_in_frame() { __builtin_longjmp(frame_jump, 1); }

// Resumes the thread in land_in_frame, on the frame's stack below the frame
// itself (nothing there lives on any more).
LONG resume_in_frame(CONTEXT* context) {
  const std::uintptr_t stack = ((frame_stack - 4096) & ~std::uintptr_t{15}) - sizeof(void*);
#if defined(__x86_64__)
  context->Rip = reinterpret_cast<DWORD64>(&land_in_frame);
  context->Rsp = stack;
#else
  context->Eip = reinterpret_cast<DWORD>(&land_in_frame);
  context->Esp = stack;
#endif
  return EXCEPTION_CONTINUE_EXECUTION;
}

// A fault handled on a thread of its own for the faulting one.
struct StandInJob {
  Fault fault;
  FaultHandler handler;
  windows::StandIn who;
  bool passed_on = false;
};

// The stand-in's exit code when the handler left the frame.
constexpr DWORD kLeftFrame = 1;

DWORD WINAPI stand_in_for(LPVOID data) {
  auto& job = *static_cast<StandInJob*>(data);
  windows::stand_in = job.who;
  job.handler(job.fault);
  job.passed_on = fault_passed_on;
  return 0;
}

LONG CALLBACK on_exception(EXCEPTION_POINTERS* pointers) {
  if (!is_fault(pointers->ExceptionRecord->ExceptionCode)) return EXCEPTION_CONTINUE_SEARCH;
  const FaultHandler handler = fault_handler.load(std::memory_order_acquire);
  if (handler == nullptr || inside_handler) return EXCEPTION_CONTINUE_SEARCH;
  const DWORD saved_error = GetLastError();
  const Fault fault = describe(pointers);
  if (fault.kind == FaultKind::StackOverflow) {
    // The report takes more stack than an overflow leaves: another thread
    // makes it, with a stack of its own, while this one waits.
    StandInJob job{fault, handler, {current_thread_id(), 0, 0, pointers->ContextRecord}};
    GetCurrentThreadStackLimits(&job.who.stack_low, &job.who.stack_high);
    HANDLE thread = CreateThread(nullptr, 1 << 20, stand_in_for, &job, 0, nullptr);
    if (thread == nullptr) return EXCEPTION_CONTINUE_SEARCH;
    WaitForSingleObject(thread, INFINITE);
    DWORD left = 0;
    GetExitCodeThread(thread, &left);
    CloseHandle(thread);
    SetLastError(saved_error);
    if (left == kLeftFrame) return resume_in_frame(pointers->ContextRecord);
    return EXCEPTION_CONTINUE_SEARCH;  // nothing runs on after an overflow
  }
  fault_passed_on = false;
  inside_handler = true;
  windows::fault_in_hand = pointers->ContextRecord;
  if (__builtin_setjmp(handler_exit) != 0) {
    // The handler left the frame.
    inside_handler = false;
    windows::fault_in_hand = nullptr;
    return resume_in_frame(pointers->ContextRecord);
  }
  handler(fault);
  inside_handler = false;
  windows::fault_in_hand = nullptr;
  SetLastError(saved_error);
  if (fault_passed_on) return EXCEPTION_CONTINUE_SEARCH;
  // Resumed (a breakpoint for a debugger, a flushed underflow): a breakpoint
  // instruction is stepped over, anything else runs again.
  if (fault.kind == FaultKind::Breakpoint) {
#if defined(__x86_64__)
    if (pointers->ContextRecord->Rip ==
        reinterpret_cast<DWORD64>(pointers->ExceptionRecord->ExceptionAddress))
      pointers->ContextRecord->Rip += 1;
#else
    if (pointers->ContextRecord->Eip ==
        reinterpret_cast<DWORD>(pointers->ExceptionRecord->ExceptionAddress))
      pointers->ContextRecord->Eip += 1;
#endif
  }
  return EXCEPTION_CONTINUE_EXECUTION;
}

}  // namespace

bool install_fault_handler(FaultHandler handler) {
  fault_handler.store(handler, std::memory_order_release);
  // Room on the thread's own stack for the report of a stack overflow.
  ULONG guarantee = 256 * 1024;
  SetThreadStackGuarantee(&guarantee);
  if (vectored_handler == nullptr) vectored_handler = AddVectoredExceptionHandler(1, on_exception);
  return vectored_handler != nullptr;
}

void pass_fault_on(const Fault&) { fault_passed_on = true; }

bool flush_underflow(void* processor_context) {
  auto* context = static_cast<CONTEXT*>(processor_context);
  if (context == nullptr) return false;
  constexpr unsigned kUnderflowFlag = 1u << 4, kUnderflowMask = 1u << 11, kFlushToZero = 1u << 15;
#if defined(__x86_64__)
  DWORD& csr = context->MxCsr;
  csr = (csr & ~kUnderflowFlag) | kUnderflowMask | kFlushToZero;
  context->FltSave.MxCsr = csr;
  return true;
#else
  static_cast<void>(kUnderflowFlag);
  static_cast<void>(kUnderflowMask);
  static_cast<void>(kFlushToZero);
  return false;
#endif
}

bool call_in_fault_frame(void (*body)()) {
  frame_stack = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  if (__builtin_setjmp(frame_jump) != 0) {
    frame_active.store(false);
    return false;
  }
  frame_thread.store(current_thread_id());
  frame_active.store(true);
  body();
  frame_active.store(false);
  return true;
}

bool inside_fault_frame() {
  const std::uint32_t thread =
      windows::stand_in.thread != 0 ? windows::stand_in.thread : current_thread_id();
  return frame_active.load() && frame_thread.load() == thread;
}

void leave_fault_frame() {
  // From the exception handler, the way out goes through the system's
  // dispatch, which resumes the thread where it is told; a stand-in tells
  // the faulting thread's handler so, and ends.
  if (windows::stand_in.thread != 0) ExitThread(kLeftFrame);
  if (inside_handler) __builtin_longjmp(handler_exit, 1);
  land_in_frame();
}

// ---- the end of the process ---------------------------------------------------

namespace {

HANDLE program_thread = nullptr;
std::atomic<std::uint32_t> program_thread_id{0};

}  // namespace

void record_program_thread() {
  if (program_thread == nullptr) {
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &program_thread,
                    0, FALSE, DUPLICATE_SAME_ACCESS);
  }
  program_thread_id.store(current_thread_id());
}

void halt_program_thread() {
  const std::uint32_t id = program_thread_id.load();
  if (id == 0 || id == current_thread_id() || program_thread == nullptr) return;
  // A thread inside a system call is suspended when it comes back from it,
  // so a write in progress is finished; asking for its registers waits
  // until the suspension has taken hold.
  if (SuspendThread(program_thread) == static_cast<DWORD>(-1)) return;
  CONTEXT context;
  context.ContextFlags = CONTEXT_CONTROL;
  GetThreadContext(program_thread, &context);
}

void wait_for_process_end() {
  for (;;) Sleep(INFINITE);
}

}  // namespace outfield::platform
