// The exception handler. It runs in a signal handler on the faulting thread,
// on an alternate stack: the report takes its buffer from static storage and
// the traceback library was made ready before the program began, and the
// report reaches the diagnostic stream with plain writes.
#include "runtime/frame/exceptions.h"

#include <iterator>

#include "runtime/diagnostics/catalog.h"
#include "runtime/diagnostics/message.h"
#include "runtime/diagnostics/report.h"
#include "runtime/diagnostics/traceback.h"
#include "runtime/frame/startup.h"
#include "runtime/io_api.h"
#include "runtime/platform/environment.h"

namespace outfield {

namespace {

using platform::FaultKind;

bool floating_point_message(StatusCode message) {
  return message == msg::kFloatingDivideByZero || message == msg::kFloatingInexact ||
         message == msg::kFloatingInvalid || message == msg::kFloatingOverflow ||
         message == msg::kFloatingUnderflow;
}

void forget_exception(ExceptionContext* context) {
  if (context == nullptr) return;
  context->pointers = nullptr;
  context->debugger_present = 0;
}

void report(StatusCode message, const platform::Fault& fault) {
  use_reserved_report_buffer(true);
  if (message == msg::kExceptionCode) {
    const std::uint32_t code = fault.code & 0xFFFF;
    emit_message(static_cast<std::uint32_t>(message), 2, code, code);
  } else if (message == msg::kIndexOutOfBoundsFor) {
    emit_message(static_cast<std::uint32_t>(message), 1, -fault.trap_code - 18);
  } else if (message == msg::kGentrap) {
    const long code = fault.trap_code;
    emit_message(static_cast<std::uint32_t>(message), 2, code, code);
  } else {
    emit_message(static_cast<std::uint32_t>(message), 0);
  }
  use_reserved_report_buffer(false);
}

int (*program_driver)() = nullptr;

void run_driver() {
  runtime_startup();  // done already; returns at once
  program_driver();
}

void on_fault(const platform::Fault& fault) {
  // Outside the frame (before the program, after it, or on another thread)
  // the system's default handling follows.
  if (!platform::inside_fault_frame()) {
    // A breakpoint the run-time raised for a debugger after a report (the
    // exit handler's, say) is harmless anywhere: without one nothing happens.
    if (fault.kind == FaultKind::Breakpoint && fault.sent_by_process && debugger_present()) return;
    platform::pass_fault_on(fault);
    return;
  }
  switch (handle_exception(fault, kFloatingPointTrapFlags)) {
    case ExceptionAnswer::PassOn: platform::pass_fault_on(fault); return;
    case ExceptionAnswer::Resume: return;
    case ExceptionAnswer::Handled: platform::leave_fault_frame();
  }
}

}  // namespace

StatusCode exception_message(FaultKind kind) {
  switch (kind) {
    case FaultKind::AccessViolation: return msg::kAccessViolation;
    case FaultKind::StackOverflow: return msg::kStackOverflow;
    case FaultKind::DatatypeMisalignment: return msg::kDatatypeMisalignment;
    case FaultKind::InPageError: return msg::kInPageError;
    case FaultKind::IllegalInstruction: return msg::kIllegalInstruction;
    case FaultKind::PrivilegedInstruction: return msg::kPrivilegedInstruction;
    case FaultKind::IntegerDivideByZero: return msg::kIntegerDivideByZeroException;
    case FaultKind::IntegerOverflow: return msg::kIntegerOverflowException;
    case FaultKind::FloatDivideByZero: return msg::kFloatingDivideByZero;
    case FaultKind::FloatInexact: return msg::kFloatingInexact;
    case FaultKind::FloatInvalid: return msg::kFloatingInvalid;
    case FaultKind::FloatOverflow: return msg::kFloatingOverflow;
    case FaultKind::FloatUnderflow: return msg::kFloatingUnderflow;
    case FaultKind::ArrayBoundsExceeded: return msg::kArrayBoundsExceeded;
    case FaultKind::Breakpoint: return msg::kBreakpoint;
    case FaultKind::SingleStep: return msg::kSingleStep;
    case FaultKind::NoncontinuableException: return msg::kNoncontinuableException;
    case FaultKind::InvalidDisposition: return msg::kInvalidDisposition;
    case FaultKind::FloatDenormalOperand: return msg::kDenormalOperand;
    case FaultKind::FloatStackCheck: return msg::kFloatingStackCheck;
    case FaultKind::SoftwareTrap: return msg::kGentrap;
    case FaultKind::Other: break;
  }
  return msg::kExceptionCode;
}

StatusCode trap_message(std::int32_t trap_code) {
  static constexpr StatusCode kByCode[] = {msg::kIntegerOverflow,     msg::kIntegerDivideByZero,
                                           msg::kFloatingOverflow,    msg::kFloatingDivideByZero,
                                           msg::kFloatingUnderflow,   msg::kFloatingInvalid,
                                           msg::kFloatingInexact,     msg::kDecimalOverflow,
                                           msg::kDecimalDivideByZero, msg::kDecimalInvalid,
                                           msg::kReservedOperand,     msg::kAssertionError,
                                           msg::kNullPointerError,    msg::kStackOverflowTrap,
                                           msg::kStringLengthError,   msg::kSubstringError,
                                           msg::kRangeError,          msg::kIndexOutOfBounds};
  constexpr std::int32_t kLast = -static_cast<std::int32_t>(std::size(kByCode));
  if (trap_code <= -1 && trap_code >= kLast) return kByCode[-trap_code - 1];
  if (trap_code <= kLast - 1 && trap_code >= kLast - 7) return msg::kIndexOutOfBoundsFor;
  return msg::kGentrap;
}

ExceptionAnswer handle_exception(const platform::Fault& fault, std::uint32_t trap_flags) {
  if (environment_flag("FOR_IGNORE_EXCEPTIONS")) return ExceptionAnswer::PassOn;
  ExceptionContext* context = exception_context();
  platform::ExceptionPointers pointers{fault.signal_info, fault.processor_context};
  const bool debugger = debugger_present();
  if (context != nullptr) {
    context->pointers = &pointers;
    if (debugger) context->debugger_present = 1;
  }

  // A breakpoint with a debugger present is the debugger's: the program runs
  // on after it (a trap meant for a debugger must not end the run as if the
  // program had returned).
  if (fault.kind == FaultKind::Breakpoint && debugger) {
    forget_exception(context);
    return ExceptionAnswer::Resume;
  }
  const StatusCode message = fault.kind == FaultKind::SoftwareTrap ? trap_message(fault.trap_code)
                                                                   : exception_message(fault.kind);
  if (fault.kind == FaultKind::FloatUnderflow && (trap_flags & trap_flag::kFlushToZero) != 0) {
    if ((trap_flags & trap_flag::kCountUnderflows) != 0 &&
        trap_counters().underflow.fetch_add(1) < 2) {
      report(message, fault);
    }
    if (platform::flush_underflow(fault.processor_context)) {
      forget_exception(context);
      return ExceptionAnswer::Resume;
    }
  }
  if (floating_point_message(message)) {
    // Error severity: the report returns, and the run ends as if the program
    // had returned, with the message number as its status.
    if (context == nullptr || context->already_reported == 0) report(message, fault);
    set_exit_status_word(message);
  } else {
    report(message, fault);  // severe: ends the run unless a debugger is served
  }
  forget_exception(context);
  if (!debugger) return ExceptionAnswer::Handled;
  if (context != nullptr) context->already_reported = 1;
  return ExceptionAnswer::PassOn;
}

void run_program(int (*driver)()) {
  // What the handler needs is made ready before the program runs.
  prepare_traceback();
  platform::install_fault_handler(&on_fault);
  program_driver = driver;
  platform::call_in_fault_frame(&run_driver);
  platform::exit_process(runtime_finish());
}

}  // namespace outfield
