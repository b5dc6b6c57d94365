// A formatted unit connected by hand to a scratch file, for the record
// framing and list writer tests, and the file's bytes afterwards.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "runtime/units/channel.h"
#include "runtime/units/shared_files.h"
#include "runtime/units/unit_block.h"

namespace outfield::testing_support {

inline std::string file_bytes(const std::string& path) {
  std::string text;
  int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return text;
  char chunk[65536];
  long got;
  while ((got = ::read(fd, chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<std::size_t>(got));
  ::close(fd);
  return text;
}

struct TextUnitShape {
  std::uint8_t type = record_type::kStreamCrLf;
  std::uint8_t carriage = carriage_control::kList;
  std::uint32_t record_buffer_length = 134;
  std::uint16_t line_width = 80;
  std::uint32_t capacity = 8192;
  bool defaulted = true;
  bool buffered = false;
  std::uint32_t options = 1u << 18;  // the separator blank of the program's statements
};

// A scratch file that starts with `initial`; its handle is positioned at the
// start. Removed at the end.
class ScratchFile {
 public:
  explicit ScratchFile(std::string_view initial = {}) {
    char name[] = "/tmp/outfield_text_unitXXXXXX";
    handle_ = ::mkstemp(name);
    path_ = name;
    if (!initial.empty()) {
      EXPECT_EQ(::write(handle_, initial.data(), initial.size()), static_cast<long>(initial.size()));
      ::lseek(handle_, 0, SEEK_SET);
    }
  }
  ~ScratchFile() {
    if (handle_ >= 0) ::close(handle_);
    ::unlink(path_.c_str());
  }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  int handle() const { return handle_; }
  const std::string& path() const { return path_; }
  std::string bytes() const { return file_bytes(path_); }

 private:
  int handle_ = -1;
  std::string path_;
};

// Connects a block by hand the way a formatted sequential connection leaves
// it, on the given handle, with its own formatted state and shared entry.
inline void connect_text_unit(LogicalUnitBlock& unit, FormattedState& formatted, SharedFileEntry& entry,
                              const TextUnitShape& shape, int handle) {
  unit.handle = handle;
  unit.device_kind = device_kind::kDisk;
  unit.seekable = true;
  unit.connected = true;
  unit.formatted_form = true;
  unit.formatted = &formatted;
  formatted.unit = &unit;
  unit.shared = &entry;
  entry.references = 1;
  unit.record_type = shape.type;
  unit.carriage_control = shape.carriage;
  unit.buffer.record_room = shape.record_buffer_length;
  unit.record_length = static_cast<std::int32_t>(shape.record_buffer_length) - 2;
  unit.record_length_defaulted = shape.defaulted;
  unit.line_width = shape.line_width;
  unit.buffer.capacity = shape.capacity;
  unit.block_size = kDefaultBlockSize;
  unit.buffered = shape.buffered;
  unit.options = shape.options;
  unit.access = 1;
  unit.organization = 1;
  EXPECT_TRUE(allocate_record_buffer(&unit));
}

// A block of its own (not in the unit table) connected to a scratch file.
class ScratchTextUnit {
 public:
  explicit ScratchTextUnit(const TextUnitShape& shape, std::string_view initial = {}) : file_(initial) {
    unit.unit = 1111;
    connect_text_unit(unit, formatted, entry, shape, file_.handle());
  }
  ~ScratchTextUnit() { free_record_buffer(&unit); }
  ScratchTextUnit(const ScratchTextUnit&) = delete;
  ScratchTextUnit& operator=(const ScratchTextUnit&) = delete;

  // Puts characters at the current position, as a writer does.
  void place(std::string_view text) {
    std::memcpy(unit.buffer.current, text.data(), text.size());
    unit.buffer.current += text.size();
  }

  std::string bytes() const { return file_.bytes(); }

  LogicalUnitBlock unit;
  FormattedState formatted;
  SharedFileEntry entry;

 private:
  ScratchFile file_;
};

}  // namespace outfield::testing_support
