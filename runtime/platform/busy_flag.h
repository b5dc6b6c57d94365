// The spin flag behind every lock of the run-time: the unit locks, start-up,
// the shutdown walk, STOP, and the diagnostic stream. It must work before
// anything else is set up and inside a fault report, so it is a bare atomic
// word with a sleeping back-off rather than a mutex.
#pragma once

#include <atomic>
#include <cstdint>

namespace outfield {

// Attempts at a busy flag before the lock gives up with 152.
inline constexpr std::uint32_t kLockAttempts = 360000;

// The back-off after `failures` failed attempts at a busy flag (counted from
// 1): milliseconds to sleep, or -1 to try again at once. Every 100th failure
// sleeps, longer the longer the wait has lasted.
int lock_backoff_milliseconds(std::uint32_t failures);

// Sleeps as lock_backoff_milliseconds says after `failures` failed attempts.
void back_off_after(std::uint32_t failures);

// Takes a busy flag by atomic exchange, retrying with the back-off above.
// false when every attempt failed.
bool take_busy_flag(std::atomic<std::int32_t>& busy);

}  // namespace outfield
