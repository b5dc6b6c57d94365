// The device-name table.
#include "runtime/platform/device_names.h"

#include <cstring>

#include "runtime/platform/platform.h"

namespace outfield {

namespace {

// Maps a file name to a device kind by matching its stem against a fixed table, then maps that
// kind to the name to open. classify_device_name folds case through same_ignoring_case and gives
// back the table's own spelling, which device_open_name returns for printers. A name that matches
// no entry, the empty one included, is an ordinary disk file.
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Only text is folded, so name must be upper case already. text needs no terminator, as the
// lengths are compared first.
bool same_ignoring_case(const char* text, std::size_t length, const char* name) {
  if (std::strlen(name) != length) return false;
  for (std::size_t i = 0; i < length; ++i) {
    if (upper(text[i]) != name[i]) return false;
  }
  return true;
}

struct DeviceEntry {
  const char* name;
  int kind;
  bool port;  // a printer or serial port: a device only where the system has them
};

constexpr DeviceEntry kDevices[] = {
    {"CON", device_kind::kConsoleOutput, false},   {"USER", device_kind::kWindow, false},
    {"PRN", device_kind::kPrinterFile, true},      {"COM1", device_kind::kSerial, true},
    {"COM2", device_kind::kPrinterFile, true},     {"COM3", device_kind::kPrinterFile, true},
    {"COM4", device_kind::kPrinterFile, true},     {"LPT1", device_kind::kPrinterFile, true},
    {"LPT2", device_kind::kPrinterFile, true},     {"LPT3", device_kind::kPrinterFile, true},
    {"LPT4", device_kind::kPrinterFile, true},     {"NUL", device_kind::kNull, false},
    {"AUX", device_kind::kSerial, true},           {"ERR", device_kind::kErrorOutput, false},
    {"LINE", device_kind::kSerial, true},          {"CONOUT$", device_kind::kConsoleOutput, false},
    {"CONIN$", device_kind::kConsoleInput, false},
};

constexpr char kConsoleOut[] = "CONOUT$";
constexpr char kConsoleIn[] = "CONIN$";
// Every serial port name is opened as the first port.
constexpr char kSerialPortName[] = "COM1";

}  // namespace

int classify_device_name(const char* name, std::size_t length, const char** device) {
  *device = nullptr;
  const char* dot = nullptr;
  // Searched from the end for the last dot: "nul.a.b" has the stem "nul.a", five characters, and
  // is a file.
  for (std::size_t i = length; i > 0; --i) {
    if (name[i - 1] == '.') {
      dot = name + i - 1;
      break;
    }
  }
  std::size_t stem = dot != nullptr ? static_cast<std::size_t>(dot - name) : length;
  // The table's names have just these lengths (3 "CON", 4 "COM1", 6 "CONIN$", 7 "CONOUT$"). A name
  // of another length added to the table would never match without a change here.
  if (stem != 3 && stem != 4 && stem != 6 && stem != 7) return device_kind::kDisk;
  const bool ports = platform::has_port_devices();
  for (const DeviceEntry& entry : kDevices) {
    if (entry.port && !ports) continue;
    if (!same_ignoring_case(name, stem, entry.name)) continue;
    if (dot != nullptr) {
      char first = upper(name[0]);
      bool console_name =
          std::strcmp(entry.name, kConsoleOut) == 0 || std::strcmp(entry.name, kConsoleIn) == 0;
      // "con.txt" stays the console, while "lpt1.txt" becomes a file with *device still null.
      if (first == 'E' || first == 'L' || first == 'U' || console_name) return device_kind::kDisk;
    }
    *device = entry.name;
    return entry.kind;
  }
  return device_kind::kDisk;
}

const char* device_open_name(int kind, const char* device) {
  switch (kind) {
    case device_kind::kNull: return platform::null_device_name();
    case device_kind::kSerial: return kSerialPortName;
    case device_kind::kPrinterFile: return device;
    default: return nullptr;
  }
}

}  // namespace outfield
