// Helpers shared by the POSIX files of the platform layer; nothing else
// includes this.
#pragma once

#include <cerrno>

#include "runtime/frame/platform/platform.h"
#include "runtime/frame/platform/platform_calls.h"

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

}  // namespace outfield::platform::posix
