// The driver of the test program that faults on purpose. Its first argument
// names the fault; before it, a record goes to unit 10 ("fort.10"), which
// the run-time must still close with its data when the fault ends the run.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "e2e/fault_actions.h"
#include "runtime/io_api.h"
#include "runtime/platform/platform.h"

namespace {

using namespace outfield;

void write_record(const char* text) {
  static const std::uint8_t descriptor[] = {item_type::kCharacter, item_form::kCharacter,
                                            item_end::kLast, 0};
  const CharacterArg item{static_cast<std::int32_t>(std::strlen(text)), text};
  IoStatement statement{};
  begin_list_write(&statement, 10, 0x8384FF00, descriptor, &item, 0x20);
}

// The faults are made so that no sanitizer check comes before them: the
// address is not null, and the division is the processor's own.
[[gnu::noinline]] void access_violation() {
  std::uintptr_t address = 16;
  asm volatile("" : "+r"(address));  // an address the compiler cannot see
  *reinterpret_cast<volatile int*>(address) = 1;
}

[[gnu::noinline]] int recurse(int depth) {
  volatile char frame[512];
  frame[0] = static_cast<char>(depth);
  if (depth >= 0) return recurse(depth + 1) + frame[0];
  return 0;
}

[[gnu::noinline]] int divide(int dividend, int divisor) {
  int quotient = dividend;
  asm volatile("cltd\n\tidivl %1" : "+a"(quotient) : "r"(divisor) : "rdx", "cc");
  return quotient;
}

[[gnu::noinline]] double floating_divide(double dividend, double divisor) {
  testing::enable_divide_by_zero_trap();
  volatile double quotient = dividend / divisor;
  return quotient;
}

}  // namespace

extern "C" int MAIN__() {
  write_record("before the fault");
  const char* fault = platform::argument(1);
  if (fault == nullptr) return 0;
  if (std::strcmp(fault, "access") == 0) access_violation();
  if (std::strcmp(fault, "recursion") == 0) recurse(0);
  if (std::strcmp(fault, "divide") == 0) divide(1, 0);
  if (std::strcmp(fault, "float") == 0) {
    volatile double zero = 0.0;
    floating_divide(1.0, zero);
  }
  if (std::strcmp(fault, "illegal") == 0) __builtin_trap();
  if (std::strcmp(fault, "breakpoint") == 0) asm volatile("int3");
  if (std::strcmp(fault, "unknown") == 0) testing::unknown_fault();
  if (std::strcmp(fault, "in-page") == 0) testing::in_page_error();
  // After the program, as a report at exit would raise it for a debugger.
  if (std::strcmp(fault, "late-breakpoint") == 0) std::atexit(platform::debugger_trap);
  write_record("after the fault");
  return 0;
}
