// write(2) through the C library, where the raw system call is not built
// (see platform_posix_raw_write.cpp).
#include <unistd.h>

#include "runtime/platform/platform_posix.h"

namespace outfield::platform {

[[gnu::hot]] long posix::native_write(int fd, const void* bytes, std::size_t count) {
  return ::write(fd, bytes, count);
}

[[gnu::hot]] bool write_file(Handle handle, const void* bytes, std::size_t count,
                             std::size_t* written) {
  return posix::write_file_through_table(handle, bytes, count, written);
}

}  // namespace outfield::platform
