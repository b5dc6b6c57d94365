// OPEN specifiers: keyword tables, the specifier-list parser, and the rules
// for the sizes a connection gets.
#include "runtime/units/open_options.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "runtime/diagnostics/catalog.h"
#include "runtime/platform/busy_flag.h"
#include "runtime/platform/environment.h"
#include "runtime/platform/platform.h"

namespace outfield {

namespace {

// Decodes an OPEN statement's specifier list into an OpenSpecifiers and then settles the record
// length, line width and buffer sizes of the unit being connected. parse_open_specifiers walks the
// descriptors, read_specifier takes the values belonging to one, and store_specifier checks and
// files them, using keyword tables that end at a row with null text. settle_sizes combines the
// result with the environment's sizes and what the unit already holds, so access, form, record
// type and carriage control must be set first. The environment's sizes sit in one shared copy
// behind a guard, and read_io_size_settings has to fill it before io_size_settings can return
// them.
struct Keyword {
  const char* text;
  // Zero is kept out of the real rows, because lookup_keyword returns 0 for no match and a zero
  // field means not given.
  int code;
};

constexpr Keyword kAccessWords[] = {{"SEQUENTIAL", 1}, {"DIRECT", 2}, {"APPEND", 3},
                                    {"KEYED", 4},      {"STREAM", 5}, {nullptr, 0}};
constexpr Keyword kBlankWords[] = {{"ZERO", 1}, {"NULL", 2}, {nullptr, 0}};
constexpr Keyword kCarriageWords[] = {{"FORTRAN", 1}, {"LIST", 2}, {"NONE", 3}, {nullptr, 0}};
// SAVE and KEEP share code 1. Both are accepted as input, but keyword_text stops at the first
// match, so code 1 reads back as SAVE.
constexpr Keyword kDisposeWords[] = {{"SAVE", 1},          {"KEEP", 1},   {"DELETE", 2},
                                     {"PRINT", 3},         {"SUBMIT", 4}, {"PRINT/DELETE", 5},
                                     {"SUBMIT/DELETE", 6}, {nullptr, 0}};
// Code 3 is a gap. A numeric value of 3 lies below the highest code, 4, and is refused because
// keyword_text finds no row for it.
constexpr Keyword kFormWords[] = {{"FORMATTED", 1},
                                  {"UNFORMATTED", 2},
                                  {"BINARY", 4},
                                  {nullptr, 0}};
constexpr Keyword kOrganizationWords[] = {{"SEQUENTIAL", 1},
                                          {"RELATIVE", 2},
                                          {"INDEXED", 3},
                                          {nullptr, 0}};
// Code 4 has no row here, so the range check alone would not reject it.
constexpr Keyword kRecordTypeWords[] = {{"FIXED", 1},       {"VARIABLE", 2},  {"SEGMENTED", 3},
                                        {"STREAM", 5},      {"STREAM_LF", 6}, {"STREAM_CR", 7},
                                        {"STREAM_CRLF", 8}, {nullptr, 0}};
constexpr Keyword kStatusWords[] = {{"OLD", 1},     {"NEW", 2},     {"SCRATCH", 3},
                                    {"UNKNOWN", 4}, {"REPLACE", 5}, {nullptr, 0}};
constexpr Keyword kConvertWords[] = {{"BIG_ENDIAN", 1}, {"LITTLE_ENDIAN", 2}, {"VAXD", 3},
                                     {"VAXG", 4},       {"IBM", 5},           {"CRAY", 6},
                                     {"FDX", 7},        {"FGX", 8},           {"NATIVE", 9},
                                     {nullptr, 0}};
constexpr Keyword kActionWords[] = {{"READ", 1}, {"READWRITE", 2}, {"WRITE", 3}, {nullptr, 0}};
constexpr Keyword kDelimWords[] = {{"APOSTROPHE", 1}, {"NONE", 2}, {"QUOTE", 3}, {nullptr, 0}};
constexpr Keyword kYesNoWords[] = {{"NO", 1}, {"YES", 2}, {nullptr, 0}};
constexpr Keyword kPositionWords[] = {{"APPEND", 1}, {"ASIS", 2}, {"REWIND", 3}, {nullptr, 0}};
constexpr Keyword kShareWords[] = {{"COMPAT", 1}, {"DENYNONE", 2}, {"DENYRD", 3},
                                   {"DENYRW", 4}, {"DENYWR", 5},   {nullptr, 0}};
constexpr Keyword kRoundWords[] = {{"UP", 1},      {"DOWN", 2},       {"ZERO", 3},
                                   {"NEAREST", 4}, {"COMPATIBLE", 5}, {"PROCESSOR_DEFINED", 6},
                                   {nullptr, 0}};
constexpr Keyword kDecimalWords[] = {{"POINT", 1}, {"COMMA", 2}, {nullptr, 0}};
constexpr Keyword kSignWords[] = {{"PROCESSOR_DEFINED", 1},
                                  {"PLUS", 2},
                                  {"SUPPRESS", 3},
                                  {nullptr, 0}};
constexpr Keyword kEncodingWords[] = {{"DEFAULT", 1}, {"UTF-8", 2}, {nullptr, 0}};

// The keyword table of a specifier, or nullptr when it takes no keyword.
const Keyword* table_of(int code) {
  // This switch and the one in keyword_field must cover the same codes. A code with a table but no
  // field ends as an invalid argument in store_specifier, and one with a field but no table has
  // its keywords refused.
  switch (code) {
    case specifier::kAccess: return kAccessWords;
    case specifier::kBlank: return kBlankWords;
    case specifier::kCarriageControl: return kCarriageWords;
    case specifier::kDispose: return kDisposeWords;
    case specifier::kForm: return kFormWords;
    case specifier::kOrganization: return kOrganizationWords;
    case specifier::kRecordType: return kRecordTypeWords;
    case specifier::kStatus: return kStatusWords;
    case specifier::kConvert: return kConvertWords;
    case specifier::kAction:
    // ACTION and MODE accept the same words but are stored in separate fields, so giving one does
    // not overwrite the other.
    case specifier::kMode: return kActionWords;
    case specifier::kDelim: return kDelimWords;
    case specifier::kPad:
    case specifier::kBuffered:
    case specifier::kAsynchronous: return kYesNoWords;
    case specifier::kPosition: return kPositionWords;
    case specifier::kShare: return kShareWords;
    case specifier::kRound: return kRoundWords;
    case specifier::kDecimal: return kDecimalWords;
    case specifier::kSign: return kSignWords;
    case specifier::kEncoding: return kEncodingWords;
    default: return nullptr;
  }
}

// The OpenSpecifiers field that holds a keyword specifier's code.
std::int32_t* keyword_field(int code, OpenSpecifiers* specifiers) {
  switch (code) {
    case specifier::kAccess: return &specifiers->access;
    case specifier::kBlank: return &specifiers->blank;
    case specifier::kCarriageControl: return &specifiers->carriage_control;
    case specifier::kDispose: return &specifiers->dispose;
    case specifier::kForm: return &specifiers->form;
    case specifier::kOrganization: return &specifiers->organization;
    case specifier::kRecordType: return &specifiers->record_type;
    case specifier::kStatus: return &specifiers->status;
    case specifier::kConvert: return &specifiers->convert;
    case specifier::kAction: return &specifiers->action;
    case specifier::kMode: return &specifiers->mode;
    case specifier::kDelim: return &specifiers->delim;
    case specifier::kPad: return &specifiers->pad;
    case specifier::kBuffered: return &specifiers->buffered;
    case specifier::kAsynchronous: return &specifiers->asynchronous;
    case specifier::kPosition: return &specifiers->position;
    case specifier::kShare: return &specifiers->share;
    case specifier::kRound: return &specifiers->round;
    case specifier::kDecimal: return &specifiers->decimal;
    case specifier::kSign: return &specifiers->sign;
    case specifier::kEncoding: return &specifiers->encoding;
    default: return nullptr;
  }
}

// Changes ASCII letters only and ignores the locale, so digits and the hyphen in UTF-8 compare as
// they stand.
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// One descriptor of a specifier list and the value entries it takes.
struct Specifier {
  std::uint8_t type;
  int code;
  // Kept at pointer width because some specifiers pass an address here; store_specifier narrows it
  // to 32 bits for the plain numbers.
  std::intptr_t integer;
  const char* text;
  std::int32_t length;
};

// Reads the descriptor at list and its values at *values (advanced).
Specifier read_specifier(const std::uint8_t* list, const std::intptr_t** values) {
  // Byte 0 is the value type and byte 2 the specifier code. The other two bytes of the descriptor
  // are not used here.
  Specifier s{list[0], list[2], 0, nullptr, 0};
  if (s.type == specifier_type::kCharacter) {
    // The length entry comes before the address entry, and both must be consumed even if the value
    // turns out to be useless, or later specifiers would read the wrong entries.
    std::intptr_t length = *(*values)++;
    s.text = reinterpret_cast<const char*>(*(*values)++);
    if (length < 0)
      length = s.text != nullptr ? static_cast<std::intptr_t>(std::strlen(s.text)) : 0;
    // The length field has 32 bits, so a longer text is cut to INT32_MAX instead of wrapping to a
    // negative length.
    s.length = static_cast<std::int32_t>(std::min<std::intptr_t>(length, INT32_MAX));
  } else if (s.type == specifier_type::kInteger) {
    s.integer = *(*values)++;
  }
  // Other types consume no value entry and leave integer at 0, which suits flags such as READONLY
  // whose presence is the whole message.
  return s;
}

// Stores one specifier in specifiers: 0, 45 or 48.
StatusCode store_specifier(const Specifier& s, OpenSpecifiers* specifiers) {
  if (s.code < specifier::kLowest || s.code > specifier::kHighest) return msg::kInvalidArgument;
  bool character = s.type == specifier_type::kCharacter;
  auto integer = static_cast<std::int32_t>(s.integer);
  // Keyword specifiers are finished inside this block, whether they came as text or as a code.
  // What follows handles free text, numbers, addresses and flags.
  if (std::int32_t* field = keyword_field(s.code, specifiers)) {
    if (character) {
      int value = lookup_keyword(s.code, s.text, static_cast<std::size_t>(s.length));
      if (value == 0) return msg::kOpenKeywordValue;
      *field = value;
      return kSuccess;
    }
    // For CONVERT a numeric 0 selects NATIVE, code 9. For the other keyword specifiers 0 fails the
    // range check below.
    if (s.code == specifier::kConvert && integer == 0) integer = convert_code::kNative;
    // The upper bound rejects codes past the table and the text lookup rejects gaps within it:
    // FORM accepts 1, 2 and 4, but neither 3 nor 5.
    if (integer < 1 || integer > highest_keyword(s.code) ||
        keyword_text(s.code, integer) == nullptr) {
      return msg::kInvalidArgument;
    }
    *field = integer;
    return kSuccess;
  }
  // A character value where a number belongs, or the reverse, is no argument
  // this statement can use.
  bool wants_text = s.code == specifier::kFile || s.code == specifier::kName ||
                    s.code == specifier::kDefaultPath || s.code == specifier::kTitle ||
                    s.code == specifier::kIoMsg;
  bool flag = s.code == specifier::kReadOnly || s.code == specifier::kShared ||
              s.code == specifier::kNoShared;
  // Flags skip this test since their value is not looked at. A FILE given as an integer or a RECL
  // given as text stops here.
  if (!flag && wants_text != character) return msg::kInvalidArgument;
  auto text = TextValue{s.text, s.length};
  switch (s.code) {
    case specifier::kFile:
    // FILE and NAME fill the same field, so if both appear the later one in the list wins.
    case specifier::kName: specifiers->file = text; break;
    case specifier::kDefaultPath: specifiers->default_path = text; break;
    case specifier::kTitle: specifiers->title = text; break;
    case specifier::kIoMsg:
      specifiers->io_message = const_cast<char*>(s.text);
      specifiers->io_message_length = s.length;
      break;
    case specifier::kAssociateVariable:
      // Uses the full-width value, not the narrowed copy, because an address may not fit in 32
      // bits.
      specifiers->associate_variable = reinterpret_cast<void*>(s.integer);
      break;
    case specifier::kAssociateSize: specifiers->associate_size = integer; break;
    case specifier::kUserOpen: specifiers->user_open = reinterpret_cast<void*>(s.integer); break;
    case specifier::kMaxRec: specifiers->max_record = integer; break;
    case specifier::kBlockSize: specifiers->block_size = integer; break;
    case specifier::kBufferCount: specifiers->buffer_count = integer; break;
    case specifier::kRecl: specifiers->record_length = integer; break;
    case specifier::kReclInBytes:
      specifiers->record_length = integer;
      // Records the unit of the length, so that settle_record_length does not multiply it by four
      // for an unformatted file.
      specifiers->record_length_in_bytes = 1;
      break;
    case specifier::kReadOnly: specifiers->read_only = 1; break;
    case specifier::kShared: specifiers->shared = 1; break;
    case specifier::kNoShared: specifiers->no_shared = 1; break;
    case specifier::kIoFocus:
      // The separate flag lets an explicit false be told from IOFOCUS being absent, since both
      // leave io_focus at 0.
      specifiers->io_focus_given = 1;
      specifiers->io_focus = integer != 0 ? 1 : 0;
      break;
    // Reached by codes inside the valid range that have no case, such as 3 or 85.
    default: return msg::kInvalidArgument;
  }
  return kSuccess;
}

}  // namespace

bool takes_keyword(int code) { return table_of(code) != nullptr; }

// Takes the maximum instead of counting rows, because codes can have gaps or repeat: FORM has
// three rows and a highest code of 4.
int highest_keyword(int code) {
  int highest = 0;
  if (const Keyword* table = table_of(code)) {
    for (; table->text != nullptr; ++table) highest = std::max(highest, table->code);
  }
  return highest;
}

// Returns the first row with this code, and nullptr for a gap in the codes as well as for a
// specifier without a table.
const char* keyword_text(int code, int value) {
  if (const Keyword* table = table_of(code)) {
    for (; table->text != nullptr; ++table) {
      if (table->code == value) return table->text;
    }
  }
  return nullptr;
}

int lookup_keyword(int code, const char* text, std::size_t length) {
  const Keyword* table = table_of(code);
  // A null text is simply no match, so a character value without an address is reported as a bad
  // keyword.
  if (table == nullptr || text == nullptr) return 0;
  while (length > 1 && text[length - 1] == ' ') --length;
  for (; table->text != nullptr; ++table) {
    std::size_t size = std::strlen(table->text);
    // Lengths must agree exactly, so abbreviations fail. The text "old  " is trimmed to three
    // characters and matches OLD, while "UNK" does not match UNKNOWN.
    if (size != length) continue;
    std::size_t i = 0;
    while (i < size && upper(text[i]) == table->text[i]) ++i;
    if (i == size) return table->code;
  }
  return 0;
}

StatusCode parse_open_specifiers(const std::uint8_t* descriptors, const std::intptr_t* values,
                                 OpenSpecifiers* specifiers) {
  *specifiers = OpenSpecifiers{};
  // No list is a valid OPEN: the fields were just reset, so everything reads as not given.
  if (descriptors == nullptr) return kSuccess;
  StatusCode status = kSuccess;
  for (const std::uint8_t* list = descriptors; list[0] != specifier_type::kEnd; list += 4) {
    // Runs even after a failure, because values has to advance with the descriptors for a later
    // IOMSG to get its own length and address.
    Specifier s = read_specifier(list, &values);
    // The first failure is the one returned. Fields stored before it keep their values, and
    // nothing but IOMSG is stored after it.
    if (status == kSuccess) {
      status = store_specifier(s, specifiers);
    } else if (s.code == specifier::kIoMsg && s.type == specifier_type::kCharacter) {
      specifiers->io_message = const_cast<char*>(s.text);
      specifiers->io_message_length = s.length;
    }
  }
  return status;
}

namespace {

// Record length and record buffer length before the carriage control's room.
StatusCode settle_record_length(const OpenSpecifiers& specifiers, const IoSizeSettings& settings,
                                LogicalUnitBlock* unit) {
  // These are read from the unit, not from the specifiers, so defaults chosen earlier count as
  // much as what the statement said.
  bool stream_access = unit->access == access_code::kStream;
  bool formatted = unit->form == form_code::kFormatted;
  bool binary = unit->form == form_code::kBinary;
  bool compatibility = (unit->options & open_option::kCompatibility) != 0;
  std::int64_t length = specifiers.record_length;
  bool given = length != 0;

  // The environment is consulted only if the statement gave no length and access is not stream. An
  // erroneous variable therefore does no harm to an OPEN with its own RECL.
  if (!given && !stream_access) {
    std::int32_t from_environment = formatted ? settings.formatted_recl : settings.unformatted_recl;
    if (from_environment == kSizeErroneous)
      return formatted ? msg::kFmtReclSyntax : msg::kUfmtReclSyntax;
    // Both 0 and -1 fall through here as unset, leaving the built-in defaults to apply.
    if (from_environment > 0) {
      length = from_environment;
      given = true;
    }
  }

  unit->record_length_in_words = false;
  if (!given) {
    // Fixed records and direct access depend on a known length, so there is no default for them.
    if (unit->record_type == record_type::kFixed || unit->access == access_code::kDirect) {
      return msg::kInconsistentRecordLength;
    }
    // The formatted default: 132 characters plus one byte of buffer room. The branches below
    // replace it, and their order matters because binary form must be caught before the general
    // unformatted case.
    std::int32_t record = 132;
    std::uint32_t buffer = 133;
    if (binary || (stream_access && !formatted)) {
      record = 65536;
      buffer = 1024;
    } else if (formatted && compatibility) {
      record = buffer = 1024;
    } else if (!formatted) {
      // 510 is counted in four-byte words, which makes 2040 bytes; 2048 leaves 8 more, the same
      // framing that an explicit length gets with variable records.
      record = 510;
      buffer = 2048;
      unit->record_length_in_words = true;
    } else if (stream_access) {
      record = 1024;
      buffer = 1025;
    }
    unit->record_length = record;
    unit->buffer.record_room = buffer;
    unit->record_length_defaulted = true;
    return kSuccess;
  }

  if (stream_access) return msg::kReclWithStream;
  if (length < 1) return msg::kInconsistentRecordLength;
  unit->record_length = static_cast<std::int32_t>(length);
  unit->record_length_defaulted = false;
  std::int64_t bytes = length;
  // An unformatted length counts four-byte words unless it was given in bytes, so RECL=100 needs
  // 400 bytes. The arithmetic is 64-bit, so the product cannot overflow before the check below.
  if (!formatted && specifiers.record_length_in_bytes == 0) {
    bytes *= 4;
    unit->record_length_in_words = true;
  }
  // Room for framing and terminators must still fit the 32-bit fields.
  if (bytes > INT32_MAX - 16) return msg::kInconsistentRecordLength;
  std::int64_t buffer = bytes;
  switch (unit->record_type) {
    case record_type::kFixed: break;
    // Framing of 8 here plus up to 6 added by settle_sizes makes 14, within the 16 held back by
    // the check above.
    case record_type::kVariable: buffer += 8; break;
    case record_type::kSegmented: buffer += 4; break;
    case record_type::kStream:
      if (binary || (stream_access && !formatted)) {
        // Binary form with stream records does not keep the given length. It gets the same sizes
        // as the binary default and is marked as defaulted, which also steers line_width_of.
        buffer = 1024;
        unit->record_length = 65536;
        unit->record_length_defaulted = true;
        unit->record_length_in_words = false;
      }
      break;
    default:  // the stream types with a terminator
      // With carriage control NONE, settle_sizes adds no room for a line end, so the terminator's
      // byte is added here. For the other kinds it is added there, and it is not counted twice.
      if (unit->carriage_control == carriage_control::kNone) buffer += 1;
      break;
  }
  unit->buffer.record_room = static_cast<std::uint32_t>(buffer);
  return kSuccess;
}

std::uint16_t line_width_of(const LogicalUnitBlock& unit) {
  // An explicit length sets the width from record_room, which by now includes framing and carriage
  // room. The result is capped at 65535 to fit 16 bits.
  if (!unit.record_length_defaulted) {
    return static_cast<std::uint16_t>(std::min<std::uint32_t>(unit.buffer.record_room, 0xFFFF));
  }
  bool fortran = unit.carriage_control == carriage_control::kFortran;
  bool fixed = unit.record_type == record_type::kFixed;
  bool compatibility = (unit.options & open_option::kCompatibility) != 0;
  // Defaulted widths: FORTRAN control gets a few columns more than the others, and compatibility
  // mode gets one column less throughout.
  if (compatibility) return fortran ? (fixed ? 80 : 84) : 79;
  return fortran ? (fixed ? 81 : 85) : 80;
}

StatusCode settle_buffer_sizes(const OpenSpecifiers& specifiers, const IoSizeSettings& settings,
                               LogicalUnitBlock* unit) {
  bool compatibility = (unit->options & open_option::kCompatibility) != 0;
  std::uint64_t count = 1;
  // The statement wins over the environment, and an erroneous variable is reported only when it
  // would have been used. A count of 0 from either means one buffer.
  if (specifiers.buffer_count >= 1) {
    count = static_cast<std::uint64_t>(specifiers.buffer_count);
  } else if (settings.buffer_count == kSizeErroneous) {
    return msg::kBuffercountSyntax;
  } else if (settings.buffer_count > 0) {
    count = static_cast<std::uint64_t>(settings.buffer_count);
  }

  // Without a block size, the unit records the large default block but its buffer is sized in
  // steps of 8192, so two buffers give 16384 bytes.
  std::uint64_t block = compatibility ? 1024 : 131072;
  std::uint64_t sizing_unit = 8192;
  if (specifiers.block_size >= 1) {
    // Rounds up to a multiple of 512, so 1000 becomes 1024. The sum is 64-bit because 2147483647
    // rounds to 2147483648, past the signed 32-bit range.
    block = (static_cast<std::uint64_t>(specifiers.block_size) + 511) & ~std::uint64_t{511};
    // The cap is itself a multiple of 512 and the largest one that fits a signed 32-bit value.
    if (compatibility) block = std::min<std::uint64_t>(block, 2147483136);
    sizing_unit = block;
  } else if (settings.block_size == kSizeErroneous) {
    return msg::kBlocksizeSyntax;
  } else if (settings.block_size > 0) {
    block = sizing_unit = static_cast<std::uint64_t>(settings.block_size);
  }

  // The buffer must hold at least one whole record with its framing, however small the blocks are.
  // Otherwise count times unit decides, so 4 buffers of 1024 give 4096.
  std::uint64_t capacity =
      std::max<std::uint64_t>(unit->buffer.record_room + std::uint64_t{kRecordFramingRoom},
                              count * sizing_unit);
  bool segmented_unformatted =
      unit->record_type == record_type::kSegmented && !unit->formatted_form;
  if (segmented_unformatted)
    capacity = std::max<std::uint64_t>(capacity, unit->buffer.record_room + 8ull);
  // Checked before anything is stored, so a failure leaves the unit's block size and capacity as
  // they were.
  if (capacity > UINT32_MAX || block > UINT32_MAX) return msg::kNoMemory;
  unit->block_size = static_cast<std::uint32_t>(block);
  unit->buffer.capacity = static_cast<std::uint32_t>(capacity);
  return kSuccess;
}

}  // namespace

StatusCode settle_sizes(const OpenSpecifiers& specifiers, const IoSizeSettings& settings,
                        LogicalUnitBlock* unit) {
  // Record length comes first, then carriage room, then line width and buffers, because the later
  // steps read record_room. On failure the unit may already hold some new values.
  StatusCode status = settle_record_length(specifiers, settings, unit);
  if (status != kSuccess) return status;
  // Room for the line end the carriage control adds.
  if (unit->carriage_control != carriage_control::kNone &&
      unit->record_type != record_type::kFixed) {
    // Fixed records keep their exact size. A default formatted record of 133 bytes grows to 134,
    // or to 139 with FORTRAN control.
    unit->buffer.record_room += 1;
    if (unit->carriage_control == carriage_control::kFortran) unit->buffer.record_room += 5;
  }
  unit->line_width = line_width_of(*unit);
  return settle_buffer_sizes(specifiers, settings, unit);
}

void settle_buffered_output(const OpenSpecifiers& specifiers, LogicalUnitBlock* unit) {
  bool wanted = false;
  if (specifiers.buffered == yes_no_code::kYes) {
    // An explicit NO matches neither branch, so it overrides both the option byte and the
    // environment.
    wanted = true;
  } else if (specifiers.buffered == 0) {
    wanted = (unit->option_byte & open_option::kBufferedByDefault) != 0 ||
             environment_flag("FORT_BUFFERED");
  }
  // Devices other than disks stay unbuffered even if the statement says YES.
  unit->buffered = wanted && unit->device_kind == device_kind::kDisk;
}

// ---- default I/O sizes --------------------------------------------------------------

namespace {

// All zeros means not read yet. Both functions that touch it take sizes_guard first.
IoSizeSettings stored_sizes;
std::atomic<std::int32_t> sizes_guard{0};

// A decimal integer over the whole text (an optional sign, then digits), in
// [low, high]; kSizeErroneous otherwise.
std::int32_t parse_size(const char* text, std::int64_t low, std::int64_t high) {
  const char* p = text;
  bool negative = false;
  // One sign is allowed and the digits must follow directly. An empty text, a lone sign or a
  // leading blank is erroneous.
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  if (*p == '\0') return kSizeErroneous;
  std::int64_t value = 0;
  for (; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return kSizeErroneous;
    value = value * 10 + (*p - '0');
    // Stopping as soon as the value passes INT32_MAX keeps the 64-bit accumulator from overflowing
    // on a long run of digits.
    if (value > INT32_MAX) return kSizeErroneous;
  }
  if (negative) value = -value;
  if (value < low || value > high) return kSizeErroneous;
  return static_cast<std::int32_t>(value);
}

std::int32_t size_from_environment(const char* name, std::int64_t high) {
  const char* text = platform::get_env(name);
  // Unset and erroneous stay distinct, since the first leads to a default and the second to an
  // error at connection time.
  if (text == nullptr) return kSizeUnset;
  return parse_size(text, 0, high);
}

}  // namespace

IoSizeSettings io_size_settings_from_environment() {
  IoSizeSettings sizes;
  sizes.block_size = size_from_environment("FORT_BLOCKSIZE", 0x7FFFC000);
  // The test for a positive value protects the markers: -2 would round to 0 and the error would be
  // lost. The limit passed above leaves room for adding 511.
  if (sizes.block_size > 0) sizes.block_size = (sizes.block_size + 511) & ~511;
  sizes.buffer_count = size_from_environment("FORT_BUFFERCOUNT", 127);
  sizes.formatted_recl = size_from_environment("FORT_FMT_RECL", INT32_MAX);
  sizes.unformatted_recl = size_from_environment("FORT_UFMT_RECL", INT32_MAX);
  return sizes;
}

void read_io_size_settings() {
  if (!take_busy_flag(sizes_guard)) return;
  // After a read, unset variables are stored as -1, so this test normally fails from then on. If
  // all four variables are 0, the next call reads them again.
  if (stored_sizes.block_size == 0 && stored_sizes.buffer_count == 0 &&
      stored_sizes.formatted_recl == 0 && stored_sizes.unformatted_recl == 0) {
    stored_sizes = io_size_settings_from_environment();
  }
  // Release order makes the stored sizes visible to a thread that next acquires the guard.
  sizes_guard.store(0, std::memory_order_release);
}

IoSizeSettings io_size_settings() {
  // Without the guard the caller gets zeros, which settle_sizes treats as unset.
  if (!take_busy_flag(sizes_guard)) return IoSizeSettings{};
  // Copied while the guard is held, so the four values belong to the same read.
  const IoSizeSettings sizes = stored_sizes;
  sizes_guard.store(0, std::memory_order_release);
  return sizes;
}

}  // namespace outfield
