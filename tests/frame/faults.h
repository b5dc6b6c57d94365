// A fault as the exception handler receives it, for the handler's tests.
#pragma once

#include "runtime/platform/platform_signals.h"

namespace outfield::testing {

inline platform::Fault fault_of(platform::FaultKind kind, void* context = nullptr) {
  platform::Fault fault;
  fault.kind = kind;
  fault.processor_context = context;
  return fault;
}

}  // namespace outfield::testing
