// What the platform implementations build alike on their own calls.
#include "runtime/platform/platform.h"

namespace outfield::platform {

bool write_all(Handle handle, const void* bytes, std::size_t count, std::size_t* written) {
  const char* next = static_cast<const char*>(bytes);
  std::size_t done = 0;
  while (done < count) {
    std::size_t accepted = 0;
    if (!write_file(handle, next + done, count - done, &accepted)) {
      *written = done;
      return false;
    }
    if (accepted == 0) break;
    done += accepted;
  }
  *written = done;
  return true;
}

void add_register(RegisterGroup& group, const char* name, std::uint64_t value, int digits) {
  if (group.count >= static_cast<int>(sizeof group.values / sizeof group.values[0])) return;
  group.values[group.count++] = RegisterValue{name, value, digits};
}

}  // namespace outfield::platform
