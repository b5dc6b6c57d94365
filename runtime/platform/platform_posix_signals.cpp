// Signals of the platform layer on POSIX systems: the console events as the
// interrupt, quit and hang-up signals received by one waiting thread, the
// processor faults as signals handled on an alternate stack, the frame a
// handled fault leaves through, and the halt of the program's thread before
// another thread ends the process.
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "runtime/platform/platform.h"
#include "runtime/platform/platform_signals.h"

namespace outfield::platform {

static_assert(sizeof(siginfo_t) <= sizeof(EventInfo::bytes), "EventInfo holds a siginfo_t");

// ---- console events -----------------------------------------------------------

namespace {

constexpr int kEventSignals[] = {SIGINT, SIGQUIT, SIGHUP};

sigset_t console_set;
std::atomic<bool> console_set_made{false};

// settle_console_events sends this marker to the process and waits until the
// waiting thread has taken it. Linux hands pending standard signals to
// sigwaitinfo before real-time ones, and the lowest number first, so an event
// sent before the marker is always taken, and decided, before it.
int marker_signal() { return SIGRTMIN; }

// The events are blocked for a thread that waits for them: it may not have
// reached its wait yet (a new thread can wait a while for a processor), but
// whatever is sent meanwhile stays pending for it.
std::atomic<bool> waiter_expected{false};
// Made once and never destroyed: an event may halt the program's thread
// while it waits here, and a condition variable's destructor, run by the
// process's end, would wait for that waiter for ever.
struct Settling {
  std::mutex mutex;
  std::condition_variable marker_taken;
  std::uint64_t markers_sent = 0;   // under mutex
  std::uint64_t markers_taken = 0;  // under mutex
};
Settling& settling() {
  static Settling* const state = new Settling;
  return *state;
}

// Long enough for any decision on an event; a waiting thread that takes
// longer is ending the run.
constexpr auto kSettleLimit = std::chrono::seconds(2);

bool ignored(int signal_number) {
  struct sigaction current;
  if (sigaction(signal_number, nullptr, &current) != 0) return false;
  return (current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_IGN;
}

int signal_of(ConsoleEvent event) {
  switch (event) {
    case ConsoleEvent::Interrupt: return SIGINT;
    case ConsoleEvent::Quit: return SIGQUIT;
    case ConsoleEvent::HangUp: return SIGHUP;
    default: return 0;
  }
}

}  // namespace

void block_console_events() {
  if (!console_set_made.load(std::memory_order_acquire)) {
    sigemptyset(&console_set);
    for (int signal_number : kEventSignals) {
      if (!ignored(signal_number)) sigaddset(&console_set, signal_number);
    }
    sigaddset(&console_set, marker_signal());
    settling();  // made here, before any thread can be halted while making it
    console_set_made.store(true, std::memory_order_release);
  }
  pthread_sigmask(SIG_BLOCK, &console_set, nullptr);
  waiter_expected.store(true, std::memory_order_release);
}

void unblock_console_events() {
  waiter_expected.store(false, std::memory_order_release);
  if (console_set_made.load(std::memory_order_acquire))
    pthread_sigmask(SIG_UNBLOCK, &console_set, nullptr);
}

ConsoleEvent wait_console_event(EventInfo* info) {
  if (!console_set_made.load(std::memory_order_acquire)) return ConsoleEvent::None;
  std::memset(info->bytes, 0, sizeof info->bytes);
  auto* signal_info = reinterpret_cast<siginfo_t*>(info->bytes);
  int received;
  for (;;) {
    received = sigwaitinfo(&console_set, signal_info);
    if (received == -1 && errno == EINTR) continue;
    if (received != marker_signal()) break;
    Settling& state = settling();
    {
      std::lock_guard<std::mutex> lock(state.mutex);
      ++state.markers_taken;
    }
    state.marker_taken.notify_all();
  }
  switch (received) {
    case SIGINT: return ConsoleEvent::Interrupt;
    case SIGQUIT: return ConsoleEvent::Quit;
    case SIGHUP: return ConsoleEvent::HangUp;
    default: return ConsoleEvent::None;
  }
}

bool run_program_handler(ConsoleEvent event, const EventInfo& info) {
  const int signal_number = signal_of(event);
  if (signal_number == 0) return false;
  struct sigaction current;
  if (sigaction(signal_number, nullptr, &current) != 0) return false;
  const bool with_info = (current.sa_flags & SA_SIGINFO) != 0;
  if (!with_info && (current.sa_handler == SIG_DFL || current.sa_handler == SIG_IGN)) return false;
  if ((current.sa_flags & SA_RESETHAND) != 0) {
    struct sigaction reset;
    std::memset(&reset, 0, sizeof reset);
    reset.sa_handler = SIG_DFL;
    sigemptyset(&reset.sa_mask);
    sigaction(signal_number, &reset, nullptr);
  }
  if (with_info) {
    siginfo_t copy;
    std::memcpy(&copy, info.bytes, sizeof copy);
    current.sa_sigaction(signal_number, &copy, nullptr);
  } else {
    current.sa_handler(signal_number);
  }
  return true;
}

void settle_console_events() {
  if (!waiter_expected.load(std::memory_order_acquire)) return;
  Settling& state = settling();
  std::unique_lock<std::mutex> lock(state.mutex);
  const std::uint64_t marker = ++state.markers_sent;
  // To the process, as the events come: a signal sent to a thread would be
  // taken before the process's pending events.
  if (kill(getpid(), marker_signal()) != 0) return;
  state.marker_taken.wait_for(lock, kSettleLimit,
                              [&state, marker] { return state.markers_taken >= marker; });
}

void raise_console_event(ConsoleEvent event) {
  const int signal_number = signal_of(event);
  if (signal_number != 0) kill(getpid(), signal_number);
}

// ---- program exceptions -----------------------------------------------------

namespace {

constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP};

// The report of a fault runs on this stack: the traceback library and the
// unwinder need room, more so in an instrumented build.
constexpr std::size_t kAlternateStackSize = 512 * 1024;

// Linux keeps a gap of 256 pages below a growing stack; an overflowing
// frame faults in it, or just below the stack's greatest extent.
constexpr std::uintptr_t kGuardRoom = 256 * 4096 + 64 * 1024;

std::atomic<FaultHandler> fault_handler{nullptr};
std::uintptr_t stack_low = 0;
std::uintptr_t stack_high = 0;

void find_stack_bounds() {
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) != 0) return;
  void* address = nullptr;
  std::size_t size = 0;
  if (pthread_attr_getstack(&attributes, &address, &size) == 0) {
    stack_low = reinterpret_cast<std::uintptr_t>(address);
    stack_high = stack_low + size;
  }
  pthread_attr_destroy(&attributes);
}

bool beyond_stack(std::uintptr_t address) {
  if (stack_low == 0) return false;
  const std::uintptr_t floor = stack_low > kGuardRoom ? stack_low - kGuardRoom : 0;
  return address >= floor && address < stack_low + page_size();
}

Fault describe(int signal_number, const siginfo_t* info, void* context) {
  Fault fault;
  fault.signal = signal_number;
  fault.signal_info = info;
  fault.processor_context = context;
  fault.address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  const int code = info->si_code;
  // Codes of zero and below mean the signal came from kill, raise or a queue.
  fault.sent_by_process = code <= 0;
  fault.code =
      static_cast<std::uint32_t>(signal_number) << 8 | (static_cast<std::uint32_t>(code) & 0xFF);
  fault.kind = FaultKind::Other;
  if (signal_number == SIGTRAP) {
    fault.kind = code == TRAP_TRACE ? FaultKind::SingleStep : FaultKind::Breakpoint;
    return fault;
  }
  if (fault.sent_by_process) return fault;
  switch (signal_number) {
    case SIGSEGV:
      if (code == SEGV_BNDERR) {
        fault.kind = FaultKind::ArrayBoundsExceeded;
      } else {
        fault.kind =
            beyond_stack(fault.address) ? FaultKind::StackOverflow : FaultKind::AccessViolation;
      }
      break;
    case SIGBUS:
      fault.kind = code == BUS_ADRALN ? FaultKind::DatatypeMisalignment : FaultKind::InPageError;
      break;
    case SIGILL:
      fault.kind = code == ILL_PRVOPC || code == ILL_PRVREG ? FaultKind::PrivilegedInstruction
                                                            : FaultKind::IllegalInstruction;
      break;
    case SIGFPE:
      switch (code) {
        case FPE_INTDIV: fault.kind = FaultKind::IntegerDivideByZero; break;
        case FPE_INTOVF: fault.kind = FaultKind::IntegerOverflow; break;
        case FPE_FLTDIV: fault.kind = FaultKind::FloatDivideByZero; break;
        case FPE_FLTOVF: fault.kind = FaultKind::FloatOverflow; break;
        case FPE_FLTUND: fault.kind = FaultKind::FloatUnderflow; break;
        case FPE_FLTRES: fault.kind = FaultKind::FloatInexact; break;
        case FPE_FLTINV: fault.kind = FaultKind::FloatInvalid; break;
        case FPE_FLTSUB: fault.kind = FaultKind::ArrayBoundsExceeded; break;
        default: break;
      }
      break;
    default: break;
  }
  return fault;
}

void on_fault_signal(int signal_number, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  const Fault fault = describe(signal_number, info, context);
  const FaultHandler handler = fault_handler.load(std::memory_order_acquire);
  if (handler != nullptr) {
    handler(fault);
  } else {
    pass_fault_on(fault);
  }
  errno = saved_errno;
}

}  // namespace

bool install_fault_handler(FaultHandler handler) {
  fault_handler.store(handler, std::memory_order_release);
  static void* alternate_stack = nullptr;
  if (alternate_stack == nullptr) alternate_stack = reserve_pages(kAlternateStackSize);
  if (alternate_stack != nullptr) {
    stack_t stack;
    std::memset(&stack, 0, sizeof stack);
    stack.ss_sp = alternate_stack;
    stack.ss_size = kAlternateStackSize;
    sigaltstack(&stack, nullptr);
  }
  find_stack_bounds();
  bool installed = false;
  for (int signal_number : kFaultSignals) {
    struct sigaction current;
    if (sigaction(signal_number, nullptr, &current) != 0) continue;
    const bool ours =
        (current.sa_flags & SA_SIGINFO) != 0 && current.sa_sigaction == &on_fault_signal;
    if (!ours && ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL)) continue;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_sigaction = &on_fault_signal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    if (sigaction(signal_number, &action, nullptr) == 0) installed = true;
  }
  return installed;
}

void pass_fault_on(const Fault& fault) {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(fault.signal, &action, nullptr);
  // Blocked while its handler runs, the signal is taken when it returns. A
  // trap has already stepped past its instruction, and a signal sent by a
  // process has none to run again: both are raised anew.
  if (fault.sent_by_process || fault.signal == SIGTRAP) pthread_kill(pthread_self(), fault.signal);
}

bool flush_underflow(void* processor_context) {
#if defined(__x86_64__)
  auto* context = static_cast<ucontext_t*>(processor_context);
  if (context == nullptr || context->uc_mcontext.fpregs == nullptr) return false;
  constexpr unsigned kUnderflowFlag = 1u << 4, kUnderflowMask = 1u << 11, kFlushToZero = 1u << 15;
  unsigned& csr = context->uc_mcontext.fpregs->mxcsr;
  csr = (csr & ~kUnderflowFlag) | kUnderflowMask | kFlushToZero;
  return true;
#else
  static_cast<void>(processor_context);
  return false;
#endif
}

namespace {

sigjmp_buf frame_jump;
std::atomic<bool> frame_active{false};
std::atomic<std::uint32_t> frame_thread{0};

}  // namespace

bool call_in_fault_frame(void (*body)()) {
  if (sigsetjmp(frame_jump, 1) != 0) {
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
  return frame_active.load() && frame_thread.load() == current_thread_id();
}

void leave_fault_frame() { siglongjmp(frame_jump, 1); }

// ---- the end of the process ---------------------------------------------------

namespace {

pthread_t program_thread;
std::atomic<std::uint32_t> program_thread_id{0};
std::atomic<bool> program_thread_halted{false};

int halt_signal() { return SIGRTMIN + 2; }

void on_halt_signal(int) {
  program_thread_halted.store(true);
  sigset_t only_ends;
  sigfillset(&only_ends);
  sigdelset(&only_ends, SIGTERM);
  for (;;) sigsuspend(&only_ends);
}

}  // namespace

void record_program_thread() {
  program_thread = pthread_self();
  program_thread_id.store(current_thread_id());
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = &on_halt_signal;
  action.sa_flags = SA_RESTART;
  sigfillset(&action.sa_mask);
  sigaction(halt_signal(), &action, nullptr);
}

void halt_program_thread() {
  const std::uint32_t id = program_thread_id.load();
  if (id == 0 || id == current_thread_id()) return;
  if (pthread_kill(program_thread, halt_signal()) != 0) return;
  for (int waited = 0; waited < 1000 && !program_thread_halted.load(); ++waited)
    sleep_milliseconds(1);
}

void wait_for_process_end() {
  for (;;) pause();
}

}  // namespace outfield::platform
