// write(2) through the C library, where the raw system call is not built
// (see platform_posix_raw_write.cpp).
#include <unistd.h>

#include "runtime/platform/platform_posix.h"

namespace outfield::platform::posix {

[[gnu::hot]] long native_write(int fd, const void* bytes, std::size_t count) {
  return ::write(fd, bytes, count);
}

}  // namespace outfield::platform::posix
