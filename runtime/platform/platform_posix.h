// Helpers shared by the POSIX files of the platform layer; nothing else
// includes this.
#pragma once

#include <atomic>
#include <cerrno>
#include <cstddef>

#include "runtime/platform/platform.h"
#include "runtime/platform/platform_calls.h"

namespace outfield::platform::posix {

// Records errno value native as the last error. naming: the call was about a
// name, so EINVAL and EILSEQ mean the name itself is unacceptable.
void fail(int native, bool naming = false);

// The one place where an interrupted system call is started again.
template <class Call>
auto retry_interrupted(Call call) {
  for (;;) {
    auto result = call();
    if (result != -1 || errno != EINTR) return result;
  }
}

// Settles a descriptor open_file has just opened (file: its status, nullptr
// when unknown): a regular file opened to read or write is held to the share
// modes of this process's other opens of it, and they to its own; with empty,
// a regular file is then emptied. False, with fd closed and the reason
// recorded (a refusal as EBUSY, a sharing violation), when the open cannot
// stand. platform_posix_share.cpp.
bool stand_open(int fd, const FileStatus* file, unsigned rights, unsigned share, bool empty);

// The descriptor's open no longer holds others to its share modes: it is
// being closed.
void release_share(int fd);

// write(2). Built from one of two files, chosen by the build: on x86-64
// Linux the system call instruction itself (platform_posix_raw_write.cpp),
// elsewhere, or with OUTFIELD_RAW_WRITE off, the C library's wrapper
// (platform_posix_libc_write.cpp). -1 with errno set on failure. The same
// file defines platform::write_file.
long native_write(int fd, const void* bytes, std::size_t count);

// The system's calls, and the table in use: the native one, or one a test
// installed (install_system_calls).
extern const SystemCalls kNativeCalls;
extern std::atomic<const SystemCalls*> active_calls;

// write_file through the table in use, EINTR retried.
bool write_file_through_table(Handle handle, const void* bytes, std::size_t count,
                              std::size_t* written);

}  // namespace outfield::platform::posix
