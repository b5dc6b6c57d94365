// A formatted unit connected to a scratch file by the program's own OPEN,
// for the channel, record framing and list writer tests, and the file's
// bytes afterwards.
#pragma once

#include <cstring>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "runtime/units/channel.h"
#include "runtime/units/open_options.h"
#include "runtime/units/unit_block.h"
#include "support/opened_unit.h"
#include "support/read_file.h"
#include "support/run_program.h"

namespace outfield::testing_support {

// What the framing tests vary. Record type, carriage control and the sizes
// are set on the unit after the OPEN: the tests try them in combinations no
// OPEN accepts (variable records with list control, a record buffer of one
// byte whose length still counts as defaulted).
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

// A scratch file that starts with `initial`, in a directory of its own
// (which a death test's child that runs the test again shares). Removed at
// the end.
class ScratchFile {
 public:
  explicit ScratchFile(std::string_view initial = {}) : path_(dir_.file("scratch")) {
    testing::write_file(path_, std::string(initial));
  }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  const std::string& path() const { return path_; }
  std::string bytes() const { return testing::read_file(path_); }

 private:
  testing::TempDir dir_;
  std::string path_;
};

// OPEN (number, FILE=scratch, STATUS='OLD', FORM='FORMATTED', BUFFERED=...),
// then the shape. The old contents are kept: a test that wants them cut at
// the first record sets truncate_pending itself.
inline testing::SpecifierList& text_unit_specifiers(testing::SpecifierList& list,
                                                    const std::string& path,
                                                    const TextUnitShape& shape) {
  return list.text(specifier::kFile, path)
      .integer(specifier::kStatus, status_code::kOld)
      .integer(specifier::kForm, form_code::kFormatted)
      .integer(specifier::kBuffered, shape.buffered ? yes_no_code::kYes : yes_no_code::kNo);
}

class ScratchTextUnit {
 public:
  explicit ScratchTextUnit(const TextUnitShape& shape, std::string_view initial = {},
                           std::int32_t number = 1111)
      : file_(initial),
        opened_(number, text_unit_specifiers(specifiers_, file_.path(), shape)),
        unit(opened_.connected_block()),
        formatted(*unit.formatted),
        entry(*unit.shared) {
    unit.channel.truncate_pending = false;
    unit.record_type = shape.type;
    unit.carriage_control = shape.carriage;
    unit.buffer.record_room = shape.record_buffer_length;
    unit.record_length = static_cast<std::int32_t>(shape.record_buffer_length) - 2;
    unit.record_length_defaulted = shape.defaulted;
    unit.line_width = shape.line_width;
    unit.options = shape.options;
    free_record_buffer(&unit);
    unit.buffer.capacity = shape.capacity;
    EXPECT_TRUE(allocate_record_buffer(&unit));
  }
  ScratchTextUnit(const ScratchTextUnit&) = delete;
  ScratchTextUnit& operator=(const ScratchTextUnit&) = delete;

  // Puts characters at the current position, as a writer does.
  void place(std::string_view text) {
    std::memcpy(unit.buffer.current, text.data(), text.size());
    unit.buffer.current += text.size();
  }

  std::string bytes() const { return file_.bytes(); }
  const std::string& path() const { return file_.path(); }

 private:
  ScratchFile file_;
  testing::SpecifierList specifiers_;
  testing::OpenedUnit opened_;

 public:
  LogicalUnitBlock& unit;
  FormattedState& formatted;
  SharedFileEntry& entry;
};

}  // namespace outfield::testing_support
