// Which data format an unformatted unit has, and which record terminator a
// formatted one gets, from the statement's compile-time option, CONVERT= and
// the environment (F_UFMTENDIAN, FORT_CONVERT.ext, FORT_CONVERT_ext,
// FORT_CONVERTn, FOR_FMT_TERMINATOR). Settled when a unit is connected.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/status.h"
#include "runtime/units/open_options.h"
#include "runtime/units/unit_block.h"

namespace outfield {

// A general mode for every unit and a listed mode for the units in up to 64
// ranges (inclusive, first match wins). A mode is 0 for none, else a
// convert_code (kBigEndian, kLittleEndian) in EndianSettings and a record
// type (kStreamCr, kStreamLf, kStreamCrLf) in TerminatorSettings.
struct UnitRange {
  std::int32_t low = 0;
  std::int32_t high = 0;
};

inline constexpr std::size_t kMaxUnitRanges = 64;

struct UnitModeSettings {
  std::uint8_t general = 0;
  std::uint8_t listed = 0;
  std::uint8_t range_count = 0;
  UnitRange ranges[kMaxUnitRanges];

  // The mode for a unit: the listed one when the unit is in a range, else
  // the general one.
  std::uint8_t mode_for(std::int32_t unit) const;
};

using EndianSettings = UnitModeSettings;
using TerminatorSettings = UnitModeSettings;

// Parse a value of F_UFMTENDIAN ("big", "little", "little;big:18", "10,20-30"
// ...) or FOR_FMT_TERMINATOR (the same with CR, LF, CRLF; a list without a
// "mode:" prefix takes big or CR). nullptr or "" give no settings. False on
// any violation of the grammar; *out then holds no settings.
bool parse_endian_settings(const char* text, EndianSettings* out);
bool parse_terminator_settings(const char* text, TerminatorSettings* out);

// The settings of this run, parsed from the environment the first time they
// are asked for (any thread); an erroneous value is reported once with
// warning 96 and counts as unset.
EndianSettings endian_settings();
TerminatorSettings terminator_settings();

// Makes the next request parse the variables again. For tests.
void forget_conversion_settings();

// The data format of an unformatted connection, each source overriding the
// ones before: the compile-time option in the unit's option bits, CONVERT=,
// F_UFMTENDIAN, FORT_CONVERT.ext or else FORT_CONVERT_ext (ext: the stored
// file name's extension), FORT_CONVERTn. 0, or 46 for a name that a variable
// gives and no format has (the unit unchanged then).
StatusCode settle_unit_format(LogicalUnitBlock* unit, const OpenSpecifiers& specifiers);

// The record terminator of a formatted connection made without RECORDTYPE=:
// a terminator from FOR_FMT_TERMINATOR makes the unit's record type that
// stream type with carriage control NONE.
void settle_unit_terminator(LogicalUnitBlock* unit);

}  // namespace outfield
