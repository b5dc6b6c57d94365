// The system level of a connection: the file name a unit is connected on,
// the device names, and connect_unit, which turns an OpenSpecifiers into
// an open file or device with its record type, carriage control, sizes and
// buffer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/platform/device_names.h"
#include "runtime/platform/platform.h"
#include "runtime/status.h"
#include "runtime/units/open_options.h"
#include "runtime/units/unit_block.h"

namespace outfield {

// Longest file name a unit can be connected on, without its NUL (the
// platform's path limit, less the NUL).
inline constexpr std::size_t kFileNameRoom = 4096;

// File structure codes kept in the block.
namespace file_structure {
inline constexpr std::int32_t kSequentialFormatted = 1;
inline constexpr std::int32_t kSequentialUnformatted = 2;
inline constexpr std::int32_t kDirect = 3;
inline constexpr std::int32_t kKeyed = 4;
inline constexpr std::int32_t kStream = 5;
inline constexpr std::int32_t kTerminal = 6;  // a formatted sequential device
}  // namespace file_structure

// The record number of a unit positioned at the end of its file.
inline constexpr std::uint64_t kUnknownRecordNumber = 0xFFFFFFFF80000000ull;

// What build_file_name settles: the name a unit stores (and every message
// about it shows), and how the connection is made.
struct FileName {
  char text[kFileNameRoom + 1] = {};
  std::size_t length = 0;
  // False when the unit gets a handle without opening anything by name: a
  // console device's standard handle, or the scratch file just made.
  bool needs_open = true;
  platform::Handle handle = platform::kNoHandle;
  int device_kind = device_kind::kDisk;
  bool bidirectional = false;  // "CON": reads standard input, writes standard output
  // The name the system opens, when it differs from the stored one (the null
  // device).
  const char* system_name = nullptr;
};

// The name of the connection the unit is about to get from STATUS (a keyword
// code), FILE and the default path: a scratch file made now, the console
// of a preconnected unit, the environment's name for the unit, or FILE (all of
// it; a name longer than the platform allows is 43, never cut), trimmed of
// blanks and completed to a full path. 0, 43, or the status of a failed
// scratch-file creation (29, 9, 30 ...; the system's code kept in the unit
// when it has no message of its own); out->text holds the name as far as it
// was settled, so that a failure can name it.
StatusCode build_file_name(LogicalUnitBlock* unit, int status, TextValue file,
                           TextValue default_path, FileName* out);

// Status of a failed open or creation, from the system's reason: 29 missing
// file or directory, 9 denied, 10 exists, 30 too many files, 42 no device, 43
// bad name; any other reason is 30 with the system's code kept in the unit.
StatusCode status_of_open_failure(platform::SystemError error, LogicalUnitBlock* unit);

// Connects the unit (not connected, locked by the caller) as specifiers ask. On
// failure the block holds what was taken so far (name, handle, buffer), for
// the caller's ResetUnit cleanup. 0, or the statuses of the connection: 9,
// 10, 29, 30, 37, 38, 41, 42, 43, 46, 48, 51, 99, 100, 106, 107, 112, 120.
StatusCode connect_unit(const OpenSpecifiers& specifiers, LogicalUnitBlock* unit);

// Stores a copy of the name in the unit, on the run-time heap (freeing the one
// it had); false when memory runs out.
bool store_file_name(LogicalUnitBlock* unit, const char* name, std::size_t length);

}  // namespace outfield
