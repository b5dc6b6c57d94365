// The spin flag with its back-off.
#include "runtime/platform/busy_flag.h"

#include "runtime/platform/platform.h"

namespace outfield {

// Lets a waiter retry 100 times between sleeps, which mostly lengthen as failures mount. A full
// wait sleeps about 9515 seconds, nearly all of it in the 1798 sleeps of 5250 ms.
int lock_backoff_milliseconds(std::uint32_t failures) {
  if (failures == 0 || failures % 100 != 0) return -1;
  if (failures < 90000) return 0;
  if (failures < 120000) return 50;
  if (failures < 180000) return 100;
  if (failures < 359800) return 5250;
  return 250;
}

void back_off_after(std::uint32_t failures) {
  const int ms = lock_backoff_milliseconds(failures);
  if (ms >= 0) platform::sleep_milliseconds(static_cast<unsigned>(ms));
}

bool take_busy_flag(std::atomic<std::int32_t>& busy) {
  for (std::uint32_t failures = 0;;) {
    if (busy.exchange(1, std::memory_order_acquire) == 0) return true;
    // Tested before the back-off, so the last failure returns without sleeping.
    if (++failures >= kLockAttempts) return false;
    back_off_after(failures);
  }
}

}  // namespace outfield
