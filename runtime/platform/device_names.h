// The device names a file name may stand for, and the name the system opens
// each device by. OPEN and the fatal report's FORT0 both read names through
// here, so that a name means the same device to both.
#pragma once

#include <cstddef>

namespace outfield {

// What a unit is connected to.
namespace device_kind {
inline constexpr int kDisk = -1;
inline constexpr int kConsoleInput = 0;
inline constexpr int kConsoleOutput = 1;
inline constexpr int kErrorOutput = 2;
inline constexpr int kPrinterFile = -2;
inline constexpr int kNull = -3;
inline constexpr int kSerial = -4;
inline constexpr int kWindow = -6;
}  // namespace device_kind

// The DeviceKind of a name (-1 for an ordinary file) and, for a device, its
// name as the table spells it (*device; nullptr for a file). The part before
// the last "." decides, without regard to case; with an extension, names
// beginning with E, L or U and "CONOUT$" and "CONIN$" are files. Printer and
// serial port names are devices only where the system has them
// (platform::has_port_devices); elsewhere they are ordinary files.
int classify_device_name(const char* name, std::size_t length, const char** device);

// The name the system opens a device by, for a device as
// classify_device_name spells it: the null device's own name, the first
// serial port for every serial name, a printer by its name. nullptr for the
// console's devices (console input and output, error output, a window
// unit), which are reached through a standard handle, never by a name.
const char* device_open_name(int kind, const char* device);

}  // namespace outfield
