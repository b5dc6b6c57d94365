// What the platform implementations build alike on their own calls.
#include "runtime/platform/platform.h"

namespace outfield::platform {

void add_register(RegisterGroup& group, const char* name, std::uint64_t value, int digits) {
  if (group.count >= static_cast<int>(sizeof group.values / sizeof group.values[0])) return;
  group.values[group.count++] = RegisterValue{name, value, digits};
}

}  // namespace outfield::platform
