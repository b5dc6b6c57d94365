#include <windows.h>

#include <float.h>

#include "e2e/fault_actions.h"

namespace outfield::testing {

void enable_divide_by_zero_trap() {
  _clearfp();
  // A set bit of the control word masks its exception.
  _controlfp(_controlfp(0, 0) & ~static_cast<unsigned>(_EM_ZERODIVIDE), _MCW_EM);
}

// A page that cannot be read back is made only by failing storage.
int in_page_error() { return -1; }

// STATUS_STACK_BUFFER_OVERRUN, whose low 16 bits no row of the table has.
void unknown_fault() { ::RaiseException(0xC0000409, 0, 0, nullptr); }

}  // namespace outfield::testing
