#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cfenv>

#include "e2e/fault_actions.h"

namespace outfield::testing {

void enable_divide_by_zero_trap() { feenableexcept(FE_DIVBYZERO); }

// Mapped memory whose file has been cut short: the pages behind the mapping
// cannot be had.
[[gnu::noinline]] int in_page_error() {
  char name[] = "mapped-XXXXXX";
  const int fd = mkstemp(name);
  if (fd < 0 || ftruncate(fd, 8192) != 0) return -1;
  auto* pages = static_cast<volatile char*>(mmap(nullptr, 8192, PROT_READ, MAP_SHARED, fd, 0));
  if (pages == MAP_FAILED || ftruncate(fd, 0) != 0) return -1;
  return pages[4096];
}

// A fault signal sent by a process, not raised by the processor.
void unknown_fault() { raise(SIGILL); }

}  // namespace outfield::testing
