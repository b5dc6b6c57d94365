// The data format of unformatted units and the record terminator of
// formatted ones, from the statement, OPEN and the environment.
#include "runtime/units/conversion_settings.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <span>
#include <string_view>

#include "runtime/diagnostics/catalog.h"
#include "runtime/diagnostics/message.h"
#include "runtime/platform/platform.h"

namespace outfield {

namespace {

// ---- the grammar of F_UFMTENDIAN and FOR_FMT_TERMINATOR ------------------------------

struct ModeWord {
  std::string_view word;  // compared case-sensitively
  std::uint8_t mode;
};

constexpr ModeWord kEndianWords[] = {{"big", convert_code::kBigEndian},
                                     {"little", convert_code::kLittleEndian}};
constexpr ModeWord kTerminatorWords[] = {{"CR", record_type::kStreamCr},
                                         {"LF", record_type::kStreamLf},
                                         {"CRLF", record_type::kStreamCrLf}};

std::uint8_t mode_of_word(std::span<const ModeWord> words, std::string_view text) {
  for (const ModeWord& w : words) {
    if (w.word == text) return w.mode;
  }
  return 0;
}

// A unit number: one or more digits, at most the largest unit number.
bool take_unit_number(std::string_view list, std::size_t* at, std::int32_t* out) {
  std::int64_t value = 0;
  std::size_t start = *at;
  while (*at < list.size() && list[*at] >= '0' && list[*at] <= '9') {
    value = value * 10 + (list[*at] - '0');
    if (value > INT32_MAX) return false;
    ++*at;
  }
  *out = static_cast<std::int32_t>(value);
  return *at > start;
}

// "n" or "n-m" (m >= n) entries separated by commas; nothing else.
bool take_ranges(std::string_view list, UnitModeSettings* out) {
  std::size_t at = 0;
  for (;;) {
    if (out->range_count == kMaxUnitRanges) return false;
    UnitRange range;
    if (!take_unit_number(list, &at, &range.low)) return false;
    range.high = range.low;
    if (at < list.size() && list[at] == '-') {
      ++at;
      if (!take_unit_number(list, &at, &range.high) || range.high < range.low) return false;
    }
    out->ranges[out->range_count++] = range;
    if (at == list.size()) return true;
    if (list[at++] != ',') return false;
  }
}

// [general;][listed:]ranges, or a general word alone.
bool parse_unit_modes(const char* text, std::span<const ModeWord> words,
                      std::uint8_t default_listed, UnitModeSettings* out) {
  *out = UnitModeSettings{};
  if (text == nullptr || text[0] == '\0') return true;
  std::string_view rest(text);
  if (std::uint8_t alone = mode_of_word(words, rest); alone != 0) {
    out->general = alone;
    return true;
  }
  UnitModeSettings settings;
  if (std::size_t semicolon = rest.find(';'); semicolon != std::string_view::npos) {
    settings.general = mode_of_word(words, rest.substr(0, semicolon));
    if (settings.general == 0) return false;
    rest.remove_prefix(semicolon + 1);
  }
  settings.listed = default_listed;
  if (std::size_t colon = rest.find(':'); colon != std::string_view::npos) {
    settings.listed = mode_of_word(words, rest.substr(0, colon));
    if (settings.listed == 0) return false;
    rest.remove_prefix(colon + 1);
  }
  if (!take_ranges(rest, &settings)) return false;
  if (settings.listed == settings.general) settings.listed = 0;
  *out = settings;
  return true;
}

// ---- the settings of the run -------------------------------------------------------

// Units may be connected on several threads at once; the first connection
// that needs a variable parses it, the others wait for it.
std::mutex settings_lock;

struct StoredSettings {
  bool parsed = false;
  UnitModeSettings settings;
};
StoredSettings stored_endian;
StoredSettings stored_terminator;

UnitModeSettings settings_of_run(StoredSettings* stored, const char* variable,
                                 bool (*parse)(const char*, UnitModeSettings*)) {
  bool erroneous = false;
  UnitModeSettings settings;
  {
    std::lock_guard<std::mutex> guard(settings_lock);
    if (!stored->parsed) {
      erroneous = !parse(platform::get_env(variable), &stored->settings);
      stored->parsed = true;
    }
    settings = stored->settings;
  }
  if (erroneous) emit_message(msg::kEndianSyntax, 0);
  return settings;
}

// ---- data formats ----------------------------------------------------------------------

struct DataFormat {
  bool conversion_active = false;
  bool big_endian = false;
  std::uint8_t foreign_kind = foreign_kind::kNone;
};

// The format a CONVERT= code names (codes 1 to 9).
DataFormat format_of_code(int code) {
  switch (code) {
    case convert_code::kBigEndian: return {true, true, foreign_kind::kNone};
    case convert_code::kVaxD: return {true, false, foreign_kind::kVaxD};
    case convert_code::kVaxG: return {true, false, foreign_kind::kVaxG};
    case convert_code::kIbm: return {true, true, foreign_kind::kIbm};
    case convert_code::kCray: return {true, true, foreign_kind::kCray};
    case convert_code::kFdx: return {true, false, foreign_kind::kFdx};
    case convert_code::kFgx: return {true, false, foreign_kind::kFgx};
    default: return {};  // LITTLE_ENDIAN, NATIVE
  }
}

// The compile-time option: bit 16 big-endian data, bits 8-15 a foreign kind
// (0 and 255 none). IBM and Cray data are big-endian whatever bit 16 says.
DataFormat format_of_options(std::uint32_t options) {
  DataFormat format;
  std::uint32_t kind = (options & open_option::kConversionKindMask) >> 8;
  if (kind > foreign_kind::kLast) kind = foreign_kind::kNone;
  format.foreign_kind = static_cast<std::uint8_t>(kind);
  format.big_endian = (options & open_option::kBigEndianData) != 0 || kind == foreign_kind::kIbm ||
                      kind == foreign_kind::kCray;
  format.conversion_active = format.big_endian || kind != foreign_kind::kNone;
  return format;
}

// The code of a format name: its first 20 characters, any case; 0 unknown.
int code_of_name(const char* text) {
  constexpr std::size_t kNameRoom = 20;
  return lookup_keyword(specifier::kConvert, text, strnlen(text, kNameRoom));
}

// The extension of the stored file name: what follows the last "." of its
// final component; none when there is no "." or the name ends in one.
std::string_view extension_of(const LogicalUnitBlock& unit) {
  if (unit.file_name == nullptr) return {};
  std::string_view name(unit.file_name, static_cast<std::size_t>(unit.file_name_length));
  for (std::size_t i = name.size(); i > 0; --i) {
    if (platform::is_path_separator(name[i - 1])) {
      name.remove_prefix(i);
      break;
    }
  }
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == name.size()) return {};
  return name.substr(dot + 1);
}

// The format a name gives; false for a name no format has.
bool format_of_name(const char* text, DataFormat* format) {
  int code = code_of_name(text);
  if (code == 0) return false;
  *format = format_of_code(code);
  return true;
}

// Applies the format named by a variable, when it is set: false for a name
// no format has.
bool apply_variable(const char* variable, DataFormat* format) {
  const char* value = platform::get_env(variable);
  return value == nullptr || format_of_name(value, format);
}

void store_format(LogicalUnitBlock* unit, const DataFormat& format) {
  unit->conversion_active = format.conversion_active;
  unit->big_endian = format.big_endian;
  unit->foreign_kind = format.foreign_kind;
}

}  // namespace

std::uint8_t UnitModeSettings::mode_for(std::int32_t unit) const {
  if (listed != 0) {
    for (std::size_t i = 0; i < range_count; ++i) {
      if (unit >= ranges[i].low && unit <= ranges[i].high) return listed;
    }
  }
  return general;
}

bool parse_endian_settings(const char* text, EndianSettings* out) {
  return parse_unit_modes(text, kEndianWords, convert_code::kBigEndian, out);
}

bool parse_terminator_settings(const char* text, TerminatorSettings* out) {
  return parse_unit_modes(text, kTerminatorWords, record_type::kStreamCr, out);
}

EndianSettings endian_settings() {
  return settings_of_run(&stored_endian, "F_UFMTENDIAN", parse_endian_settings);
}

TerminatorSettings terminator_settings() {
  return settings_of_run(&stored_terminator, "FOR_FMT_TERMINATOR", parse_terminator_settings);
}

void forget_conversion_settings() {
  std::lock_guard<std::mutex> guard(settings_lock);
  stored_endian.parsed = false;
  stored_terminator.parsed = false;
}

StatusCode settle_unit_format(LogicalUnitBlock* unit, const OpenSpecifiers& specifiers) {
  DataFormat format = format_of_options(unit->options);
  if (specifiers.convert != 0) format = format_of_code(specifiers.convert);

  std::uint8_t mode = endian_settings().mode_for(unit->unit);
  if (mode != 0) format = format_of_code(mode);

  // Variable names keep the extension's case. No variable can be named
  // after an extension holding "=" (looking one up would find the tail of
  // another's value) or one too long for this buffer.
  std::string_view extension = extension_of(*unit);
  char variable[300];
  if (!extension.empty() && extension.size() < sizeof variable - 16 &&
      extension.find('=') == std::string_view::npos) {
    std::snprintf(variable, sizeof variable, "FORT_CONVERT.%.*s",
                  static_cast<int>(extension.size()), extension.data());
    if (platform::get_env(variable) == nullptr) variable[12] = '_';
    if (!apply_variable(variable, &format)) return msg::kInconsistentOpenClose;
  }
  std::snprintf(variable, sizeof variable, "FORT_CONVERT%d", unit->unit);
  if (!apply_variable(variable, &format)) return msg::kInconsistentOpenClose;
  store_format(unit, format);
  return kSuccess;
}

void settle_unit_terminator(LogicalUnitBlock* unit) {
  std::uint8_t type = terminator_settings().mode_for(unit->unit);
  if (type == 0) return;
  unit->record_type = type;
  unit->carriage_control = carriage_control::kNone;
}

}  // namespace outfield
