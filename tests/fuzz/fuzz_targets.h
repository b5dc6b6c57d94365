// The fuzzers' entry points: each drives one parser of the run-time with
// arbitrary bytes and checks an invariant of its result, not only that it
// returns. libFuzzer calls them (fuzz_main.cpp, built with OUTFIELD_FUZZ);
// the test run replays the inputs kept in tests/fuzz/corpus (corpus_test.cpp).
#pragma once

#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "runtime/diagnostics/catalog.h"
#include "runtime/input/for_get.h"
#include "runtime/input/for_rint_lis.h"
#include "runtime/input/foreign_formats.h"
#include "runtime/output/numeric_edit.h"
#include "runtime/units/channel.h"
#include "runtime/units/conversion_settings.h"
#include "runtime/units/for_lub_mgt.h"
#include "runtime/units/open_options.h"
#include "support/read_items.h"
#include "units/keyword_list.h"

namespace outfield::fuzz {

inline void require(bool holds, const char* invariant) {
  if (!holds) {
    std::fprintf(stderr, "invariant broken: %s\n", invariant);
    std::abort();
  }
}

inline bool one_of(StatusCode status, std::initializer_list<StatusCode> allowed) {
  return std::find(allowed.begin(), allowed.end(), status) != allowed.end();
}

// The converter's three READs on a field file made of the bytes after the
// first; bit 0 of the first byte reads the file as a pipe is read (no
// seeking). Every READ ends with data or a status of the reader, and the
// unit's buffer never grows, whatever the lengths claim.
inline int read_field_file(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool through = (data[0] & 1) != 0;
  int fd = ::memfd_create("field", MFD_CLOEXEC);
  require(fd >= 0, "a memory file for the bytes");
  if (size > 1)
    require(::write(fd, data + 1, size - 1) == static_cast<long>(size - 1), "bytes written");
  ::lseek(fd, 0, SEEK_SET);

  LogicalUnitBlock unit;
  unit.handle = fd;
  unit.unit = 18;
  unit.buffer.capacity = 8192;
  unit.buffer.record_room = 2048;
  unit.record_type = record_type::kVariable;
  unit.channel.seekable = !through;
  unit.connected = true;
  unit.unformatted_form = true;
  require(allocate_record_buffer(&unit), "a buffer");

  const auto reader_status = [](StatusCode status) {
    return one_of(status, {kSuccess, msg::kEndOfFile, msg::kReadError, msg::kTooMuchData});
  };
  std::int32_t nx = 0, ny = 0;
  StatusCode status =
      testing::read_on(&unit, {testing::integer4(&nx, false), testing::integer4(&ny, true)});
  require(reader_status(status), "the first READ ends with data or a reader's status");
  if (status == kSuccess) {
    // The driver takes what NX and NY ask for; the fuzzer caps it.
    const std::int64_t cells = std::max(nx, 0) * static_cast<std::int64_t>(std::max(ny, 0));
    std::vector<float> field(static_cast<std::size_t>(std::min<std::int64_t>(cells, 1 << 16)));
    BlockArg block{static_cast<std::uint32_t>(field.size() * 4), field.data()};
    status = testing::read_on(&unit, {testing::real4_block(&block)});
    require(reader_status(status), "the field's READ ends with data or a reader's status");
    std::int32_t more = 0;
    status = testing::read_on(&unit, {testing::integer4(&more, true)});
    require(reader_status(status), "a third READ ends with data or a reader's status");
  }
  require(unit.buffer.capacity == 8192, "the buffer keeps its size");
  free_record_buffer(&unit);
  ::close(fd);
  return 0;
}

// Character items read free-form from one record of arbitrary bytes: the
// first byte chooses undelimited values (bit 0) and the items' length (the
// rest, 0 to 127). A value fits its buffer, an item never receives more than
// its length, and a failure is 24 or 59.
inline int read_free_form(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::int32_t length = data[0] >> 1;
  std::vector<char> value(kListValueBufferBytes + 16, '\x5a');
  ListReadState state;
  state.record = reinterpret_cast<const char*>(data + 1);
  state.record_length = static_cast<std::int32_t>(size - 1);
  state.value = value.data();
  state.undelimited_allowed = (data[0] & 1) != 0;
  for (int item = 0; item < 8; ++item) {
    ListToken token = ListToken::Null;
    const StatusCode status = scan_character_token(state, &token);
    require(one_of(status, {kSuccess, msg::kEndOfFile, msg::kListSyntaxError}),
            "a token, the end, or a syntax error");
    if (status != kSuccess) break;
    require(state.value_length >= 0 && state.value_length <= kMaxListValue,
            "a value within its limit");
    for (std::size_t k = kListValueBufferBytes; k < value.size(); ++k) {
      require(value[k] == '\x5a', "nothing written past the value buffer");
    }
    std::vector<char> target(static_cast<std::size_t>(length) + 32, '\x33');
    assign_character_item(state, token, target.data() + 16, length);
    for (std::size_t k = 0; k < 16; ++k) {
      require(target[k] == '\x33' && target[target.size() - 1 - k] == '\x33',
              "an item receives no more than its length");
    }
    if (token == ListToken::Slash) break;
  }
  return 0;
}

// The four numeric size variables set to the bytes between NULs: each value
// is unset (-1), erroneous (-2) or within its range, a block size a multiple
// of 512; the sizes of a connection with them settle or fail with a status of
// the size rules.
inline int read_size_settings(const std::uint8_t* data, std::size_t size) {
  static const char* const kNames[] = {"FORT_BLOCKSIZE", "FORT_BUFFERCOUNT", "FORT_FMT_RECL",
                                       "FORT_UFMT_RECL"};
  // setenv keeps every value it was ever given, which millions of runs turn
  // into gigabytes; putenv takes these strings themselves.
  static std::string entries[std::size(kNames)];
  std::size_t at = 0;
  for (std::size_t i = 0; i < std::size(kNames); ++i) {
    if (at >= size) {
      ::unsetenv(kNames[i]);
      continue;
    }
    const auto* begin = reinterpret_cast<const char*>(data + at);
    const std::size_t n = strnlen(begin, size - at);
    entries[i] = std::string(kNames[i]) + "=" + std::string(begin, n);
    ::putenv(entries[i].data());
    at += n + 1;
  }
  const IoSizeSettings sizes = io_size_settings_from_environment();
  const auto valid = [](std::int32_t value, std::int64_t high) {
    return value == kSizeUnset || value == kSizeErroneous || (value >= 0 && value <= high);
  };
  require(valid(sizes.block_size, 0x7FFFC000) &&
              (sizes.block_size < 0 || sizes.block_size % 512 == 0),
          "a block size unset, erroneous, or a multiple of 512 in range");
  require(valid(sizes.buffer_count, 127), "a buffer count unset, erroneous, or 0 to 127");
  require(valid(sizes.formatted_recl, INT32_MAX) && valid(sizes.unformatted_recl, INT32_MAX),
          "record lengths unset, erroneous, or positive");
  for (bool formatted : {true, false}) {
    OpenSpecifiers specifiers;
    LogicalUnitBlock unit;
    unit.formatted_form = formatted;
    unit.unformatted_form = !formatted;
    unit.record_type = formatted ? record_type::kStreamCrLf : record_type::kVariable;
    unit.carriage_control = formatted ? carriage_control::kList : carriage_control::kNone;
    unit.access = access_code::kSequential;
    const StatusCode status = settle_sizes(specifiers, sizes, &unit);
    require(one_of(status, {kSuccess, 37, 41, 99, 100, 106, 107, 112}),
            "the sizes settle or fail as the rules say");
    if (status == kSuccess)
      require(unit.buffer.capacity >= unit.buffer.record_room, "the buffer holds a record");
  }
  return 0;
}

// An OPEN's specifier list made of the bytes: each specifier is a code byte,
// a kind byte (even: an integer of the next four bytes; odd: a text of the
// length in the next byte). Parsing fills the OPEN's specifier record or gives 45 / 48.
inline int parse_open_list(const std::uint8_t* data, std::size_t size) {
  testing::SpecifierList list;
  std::size_t at = 0;
  for (int count = 0; count < 24 && at + 2 <= size; ++count) {
    const int code = data[at];
    const bool text = (data[at + 1] & 1) != 0;
    at += 2;
    if (text) {
      const std::size_t n = at < size ? std::min<std::size_t>(data[at], size - at - 1) : 0;
      list.text(code, std::string(reinterpret_cast<const char*>(data + at + 1), at < size ? n : 0));
      at += n + 1;
    } else {
      std::int32_t value = 0;
      std::memcpy(&value, data + at, std::min<std::size_t>(4, size - at));
      list.integer(code, value);
      at += 4;
    }
  }
  OpenSpecifiers specifiers;
  const StatusCode status = parse_open_specifiers(list.specifiers(), list.values(), &specifiers);
  require(one_of(status, {kSuccess, msg::kOpenKeywordValue, msg::kInvalidArgument}),
          "the list parses or fails with 45 or 48");
  return 0;
}

// A value of F_UFMTENDIAN (first byte even) or FOR_FMT_TERMINATOR (odd):
// it gives settings that keep the grammar's limits, or none at all.
inline int parse_unit_modes(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool endian = (data[0] & 1) == 0;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  UnitModeSettings settings;
  const bool parsed = endian ? parse_endian_settings(text.c_str(), &settings)
                             : parse_terminator_settings(text.c_str(), &settings);
  if (!parsed) {
    require(settings.general == 0 && settings.listed == 0 && settings.range_count == 0,
            "a rejected value leaves no settings");
    return 0;
  }
  const auto mode_known = [endian](std::uint8_t mode) {
    return mode == 0 ||
           (endian ? mode == convert_code::kBigEndian || mode == convert_code::kLittleEndian
                   : mode == record_type::kStreamCr || mode == record_type::kStreamLf ||
                         mode == record_type::kStreamCrLf);
  };
  require(mode_known(settings.general) && mode_known(settings.listed), "modes of the grammar only");
  require(settings.listed == 0 || settings.listed != settings.general,
          "a listed mode equal to the general one is dropped");
  require(settings.range_count <= kMaxUnitRanges, "at most 64 ranges");
  for (std::size_t k = 0; k < settings.range_count; ++k) {
    require(settings.ranges[k].low <= settings.ranges[k].high, "ranges run upwards");
  }
  return 0;
}

// Reals of a foreign format (first byte: size 4, 8 or 16, format, byte
// order) converted in place: nothing is written outside them, and a 4-byte
// result edits into its 15 columns and no further.
inline int convert_foreign_reals(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const std::size_t kSizes[] = {4, 8, 16};
  const std::size_t element = kSizes[(data[0] & 3) % 3];
  const std::uint8_t kind = static_cast<std::uint8_t>(1 + (data[0] >> 2) % foreign_kind::kLast);
  const bool reversed = (data[0] & 0x80) != 0;
  const RealConversion convert = real_conversion(element, kind);
  if (convert == nullptr) return 0;
  const std::size_t count = (size - 1) / element;
  std::vector<char> values(count * element + 32, '\x5a');
  std::memcpy(values.data() + 16, data + 1, count * element);
  convert(values.data() + 16, count, reversed);
  for (std::size_t k = 0; k < 16; ++k) {
    require(values[k] == '\x5a' && values[values.size() - 1 - k] == '\x5a',
            "nothing converted outside the reals");
  }
  if (element != 4) return 0;
  for (std::size_t k = 0; k < count; ++k) {
    float value;
    std::memcpy(&value, values.data() + 16 + 4 * k, 4);
    char field[15 + 32];
    std::memset(field, '\x33', sizeof field);
    edit_real4(value, 15, 1, 7, 2, edit_flag::kGeneral, field + 16, EditModes{});
    for (std::size_t g = 0; g < 16; ++g) {
      require(field[g] == '\x33' && field[sizeof field - 1 - g] == '\x33',
              "a converted value edits within its field");
    }
  }
  return 0;
}

}  // namespace outfield::fuzz

// The targets, the one list of them: the corpus test expands it, and the
// build (OUTFIELD_FUZZ) and scripts/fuzz.sh read the names from its X(...)
// lines, one target to a line.
#define OUTFIELD_FUZZ_TARGETS(X) \
  X(read_field_file)             \
  X(read_free_form)              \
  X(read_size_settings)          \
  X(parse_open_list)             \
  X(parse_unit_modes)            \
  X(convert_foreign_reals)
