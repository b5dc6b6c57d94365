// The status type every run-time routine returns, and the small enums that
// travel with a failing statement.
#pragma once

#include <cstdint>

namespace outfield {

// 0 success; -1 end of file and -2 end of record only for a statement that
// handles them itself; a positive value is a catalog message number (or the
// status value 31 of the four access-mismatch messages).
using StatusCode = std::int32_t;

inline constexpr StatusCode kSuccess = 0;
inline constexpr StatusCode kEndOfFileHandled = -1;
inline constexpr StatusCode kEndOfRecordHandled = -2;

enum class Severity : std::uint8_t { None = 0, Info = 1, Warning = 2, Error = 3, Severe = 4 };

// The three bits a statement takes from the low byte of its flag word.
namespace handling {
inline constexpr std::uint8_t kError = 0x1;
inline constexpr std::uint8_t kEndOfFile = 0x2;
inline constexpr std::uint8_t kEndOfRecord = 0x4;
inline constexpr std::uint8_t kMask = 0x7;
}  // namespace handling

// What resolve_io_error (for_open.h) does to the unit before it returns or
// reports.
enum class CleanupKind : int { None = 0, ReleaseUnit = 1, ResetUnit = 2, CloseUnit = 3 };

}  // namespace outfield
