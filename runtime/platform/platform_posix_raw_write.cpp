// write(2) as the system call instruction, for x86-64 Linux.
//
// An unbuffered unit makes one write per record, and the kernel's page-table
// switch on every system call empties the TLB: each page the call touches on
// the way is mapped again for every record. So the write goes to the system
// call instruction itself rather than through the C library's wrapper, its
// procedure linkage and its data, and sits with the other per-record code
// ([[gnu::hot]]). What it gives up: tools that watch write through the C
// library (a sanitizer's interceptor, an LD_PRELOAD tracer) do not see these
// calls; strace and the kernel do. Configure with -DOUTFIELD_RAW_WRITE=OFF to
// take the C library's write instead.
#include <sys/syscall.h>

#include <cerrno>

#include "runtime/platform/platform_posix.h"

#if !defined(__x86_64__) || !defined(__linux__)
#error "the raw write is for x86-64 Linux; the build takes platform_posix_libc_write.cpp elsewhere"
#endif

namespace outfield::platform::posix {

[[gnu::hot]] long native_write(int fd, const void* bytes, std::size_t count) {
  long result;
  asm volatile("syscall"
               : "=a"(result)
               : "0"(long{SYS_write}), "D"(long{fd}), "S"(bytes), "d"(count)
               : "rcx", "r11", "memory");
  // The kernel gives -errno; the C library's convention is -1 and errno.
  if (result < 0 && result > -4096) {
    errno = static_cast<int>(-result);
    return -1;
  }
  return result;
}

}  // namespace outfield::platform::posix
