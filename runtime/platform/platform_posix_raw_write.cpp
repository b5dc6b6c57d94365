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

#include <limits.h>
#include <cerrno>

#include "runtime/platform/platform_posix.h"

#if !defined(__x86_64__) || !defined(__linux__)
#error "the raw write is for x86-64 Linux; the build takes platform_posix_libc_write.cpp elsewhere"
#endif

namespace outfield::platform {

namespace {

// The count written, or -errno.
[[gnu::always_inline]] inline long raw_write(int fd, const void* bytes, std::size_t count) {
  long result;
  asm volatile("syscall"
               : "=a"(result)
               : "0"(long{SYS_write}), "D"(long{fd}), "S"(bytes), "d"(count)
               : "rcx", "r11", "memory");
  return result;
}

}  // namespace

[[gnu::hot]] long posix::native_write(int fd, const void* bytes, std::size_t count) {
  const long result = raw_write(fd, bytes, count);
  // The kernel gives -errno; the C library's convention is -1 and errno.
  if (result < 0 && result > -4096) {
    errno = static_cast<int>(-result);
    return -1;
  }
  return result;
}

// The write of every unbuffered record: with the native calls in use, one
// system call and its result, with no further call level (each costs the
// record a return taken cold after the system call). An interrupted call, a
// test's table and a count beyond SSIZE_MAX go the general way.
[[gnu::hot]] bool write_file(Handle handle, const void* bytes, std::size_t count,
                             std::size_t* written) {
  if (posix::active_calls.load(std::memory_order_acquire) == &posix::kNativeCalls &&
      count <= SSIZE_MAX) [[likely]] {
    const long result = raw_write(static_cast<int>(handle), bytes, count);
    if (result >= 0) [[likely]] {
      *written = static_cast<std::size_t>(result);
      return true;
    }
    if (result != -EINTR) {
      *written = 0;
      errno = static_cast<int>(-result);
      posix::fail(errno);
      return false;
    }
  }
  return posix::write_file_through_table(handle, bytes, count, written);
}

}  // namespace outfield::platform
