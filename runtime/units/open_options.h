// What an OPEN says and what a connection gets when it says nothing: the
// parsed specifiers, their codes and keyword tables, the option bits of the
// statement's flag word, and the rules that settle record lengths, line width,
// buffer sizes and buffered output.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/io_items.h"
#include "runtime/status.h"
#include "runtime/units/unit_block.h"

namespace outfield {

// Specifier codes, as the third byte of a specifier descriptor.
namespace specifier {
inline constexpr int kAccess = 2;
inline constexpr int kAssociateVariable = 4;
inline constexpr int kAssociateSize = 5;
inline constexpr int kBlank = 6;
inline constexpr int kCarriageControl = 8;
inline constexpr int kDefaultPath = 10;  // a directory or prefix put before FILE
inline constexpr int kDispose = 12;      // also CLOSE's STATUS, DISPOSE and DISP
inline constexpr int kFile = 13;
inline constexpr int kForm = 15;
inline constexpr int kOrganization = 18;
inline constexpr int kReadOnly = 20;
inline constexpr int kRecl = 21;
inline constexpr int kRecordType = 23;
inline constexpr int kShared = 25;
inline constexpr int kStatus = 26;
inline constexpr int kName = 43;
inline constexpr int kMaxRec = 49;
inline constexpr int kBlockSize = 50;
inline constexpr int kBufferCount = 51;
inline constexpr int kConvert = 52;
inline constexpr int kUserOpen = 57;
inline constexpr int kAction = 58;
inline constexpr int kDelim = 59;
inline constexpr int kPad = 60;
inline constexpr int kPosition = 61;
inline constexpr int kReclInBytes = 65;
inline constexpr int kIoFocus = 66;
inline constexpr int kMode = 67;
inline constexpr int kShare = 68;
inline constexpr int kTitle = 69;
inline constexpr int kBuffered = 71;
inline constexpr int kNoShared = 72;
inline constexpr int kAsynchronous = 75;
inline constexpr int kIoMsg = 78;
inline constexpr int kRound = 81;
inline constexpr int kDecimal = 82;
inline constexpr int kSign = 83;
inline constexpr int kEncoding = 84;
inline constexpr int kLowest = 2;
inline constexpr int kHighest = 85;
}  // namespace specifier

// Keyword codes stored in an OpenSpecifiers (0 = not given).
namespace access_code {
inline constexpr int kSequential = 1, kDirect = 2, kAppend = 3, kKeyed = 4, kStream = 5;
}
namespace blank_code {
inline constexpr int kZero = 1, kNull = 2;
}
namespace carriage_code {
inline constexpr int kFortran = 1, kList = 2, kNone = 3;
}
namespace dispose_code {
inline constexpr int kKeep = 1, kDelete = 2, kPrint = 3, kSubmit = 4, kPrintDelete = 5,
                     kSubmitDelete = 6;
}
namespace form_code {
inline constexpr int kFormatted = 1, kUnformatted = 2, kBinary = 4;
}
namespace organization_code {
inline constexpr int kSequential = 1, kRelative = 2, kIndexed = 3;
}
namespace record_type_code {
inline constexpr int kFixed = 1, kVariable = 2, kSegmented = 3, kStream = 5, kStreamLf = 6,
                     kStreamCr = 7, kStreamCrLf = 8;
}
namespace status_code {
inline constexpr int kOld = 1, kNew = 2, kScratch = 3, kUnknown = 4, kReplace = 5;
}
namespace convert_code {
inline constexpr int kBigEndian = 1, kLittleEndian = 2, kVaxD = 3, kVaxG = 4, kIbm = 5, kCray = 6,
                     kFdx = 7, kFgx = 8, kNative = 9;
}
namespace action_code {
inline constexpr int kRead = 1, kReadWrite = 2, kWrite = 3;
}
namespace delim_code {
inline constexpr int kApostrophe = 1, kNone = 2, kQuote = 3;
}
namespace yes_no_code {  // PAD, BUFFERED, ASYNCHRONOUS
inline constexpr int kNo = 1, kYes = 2;
}
namespace position_code {
inline constexpr int kAppend = 1, kAsIs = 2, kRewind = 3;
}
namespace share_code {
inline constexpr int kCompat = 1, kDenyNone = 2, kDenyRead = 3, kDenyReadWrite = 4, kDenyWrite = 5;
}

// Option bits of the statement's flag word that OPEN uses.
namespace open_option {
inline constexpr std::uint32_t kNoReadOnlyFallback =
    1u << 7;  // also first-column control on a terminal
inline constexpr std::uint32_t kConversionKindMask = 0xFFu << 8;
inline constexpr std::uint32_t kBigEndianData = 1u << 16;
inline constexpr std::uint32_t kPaddingAllowed = 1u << 18;
inline constexpr std::uint32_t kCompatibility = 1u << 27;
inline constexpr std::uint32_t kPromptForNames = 1u << 28;
inline constexpr std::uint32_t kOptionByte = 1u << 31;
// Bits of the option byte.
inline constexpr std::uint8_t kBufferedByDefault = 0x02;
inline constexpr int kConsoleCarriageShift = 2;  // bits 2-3: 1 FORTRAN, 2 LIST, 3 NONE
}  // namespace open_option

// A character value: address and length (a variable's full length, blanks
// and all).
struct TextValue {
  const char* address = nullptr;
  std::int32_t length = 0;
  bool given() const { return address != nullptr; }
};

// The parsed OPEN specifiers, zero-filled before parsing; 0 means "not
// given". Keyword-valued fields hold the codes above.
struct OpenSpecifiers {
  std::int32_t access = 0;
  void* associate_variable = nullptr;
  std::int32_t associate_size = 0;
  std::int32_t blank = 0;
  std::int32_t block_size = 0;
  std::int32_t buffer_count = 0;
  std::int32_t carriage_control = 0;
  std::int32_t convert = 0;
  TextValue default_path;
  std::int32_t dispose = 0;
  TextValue file;
  std::int32_t form = 0;
  std::int32_t unused = 0;
  std::int32_t max_record = 0;
  std::int32_t organization = 0;
  std::int32_t read_only = 0;
  std::int32_t record_length = 0;
  std::int32_t record_type = 0;
  std::int32_t no_shared = 0;
  std::int32_t shared = 0;
  std::int32_t status = 0;
  std::int32_t reserved[3] = {0, 0, 0};
  void* user_open = nullptr;
  std::int32_t action = 0;
  std::int32_t delim = 0;
  std::int32_t pad = 0;
  std::int32_t position = 0;
  std::int32_t record_length_in_bytes = 0;
  std::int32_t implicit = 0;  // set by the implicit open
  std::int32_t io_focus_given = 0;
  std::int32_t io_focus = 0;
  std::int32_t mode = 0;
  std::int32_t share = 0;
  TextValue title;
  std::int32_t buffered = 0;
  std::int32_t asynchronous = 0;
  std::int32_t descriptor_given = 0;  // connect to an existing C run-time descriptor
  std::int32_t descriptor = 0;
  char* io_message = nullptr;  // IOMSG variable
  std::int32_t io_message_length = 0;
  std::int32_t round = 0;
  std::int32_t decimal = 0;
  std::int32_t sign = 0;
  std::int32_t encoding = 0;
};

// The keyword's code in the table of specifier `code`, comparing text in upper
// case without its trailing blanks (at least one character kept); 0 when the
// text is not in the table or the specifier takes no keyword.
int lookup_keyword(int code, const char* text, std::size_t length);

// True when specifier `code` takes a keyword value.
bool takes_keyword(int code);

// Highest keyword code of specifier `code` (0 when it takes no keyword).
int highest_keyword(int code);

// The keyword text of a code, for messages and tests; nullptr when unknown.
const char* keyword_text(int code, int value);

// Reads one specifier list (4-byte descriptors: value type, passing form,
// specifier code, 0; type 1 ends the list) with its value list (an integer
// takes one entry, a character value two: length, then address; a negative
// length marks a zero-terminated text). Fills specifiers; 0, 45 for a keyword not in
// its table, 48 for a code OPEN does not take or an out-of-range keyword code.
// When parsing fails before IOMSG was seen the rest of the list is still
// scanned for IOMSG, so that the message can be delivered.
StatusCode parse_open_specifiers(const std::uint8_t* descriptors, const std::intptr_t* values,
                                 OpenSpecifiers* specifiers);

// The descriptor value types of specifier lists: the type codes of transfer
// items, and 1 for the end of the list.
namespace specifier_type {
inline constexpr std::uint8_t kEnd = 1;
inline constexpr std::uint8_t kInteger = item_type::kInteger4;
inline constexpr std::uint8_t kCharacter = item_type::kCharacter;
}  // namespace specifier_type

// ---- default I/O sizes ---------------------------------------------------------

// -1: the variable is unset; -2: set but erroneous (reported when a unit is
// connected: 106, 107, 99, 100).
inline constexpr std::int32_t kSizeUnset = -1;
inline constexpr std::int32_t kSizeErroneous = -2;

struct IoSizeSettings {
  std::int32_t block_size = 0;        // FORT_BLOCKSIZE, rounded up to 512
  std::int32_t buffer_count = 0;      // FORT_BUFFERCOUNT, 0 to 127
  std::int32_t formatted_recl = 0;    // FORT_FMT_RECL
  std::int32_t unformatted_recl = 0;  // FORT_UFMT_RECL
};

// The four values as the environment gives them now.
IoSizeSettings io_size_settings_from_environment();

// Stores io_size_settings_from_environment() once: does nothing when any
// stored value is already non-zero.
void read_io_size_settings();

// The stored values.
IoSizeSettings io_size_settings();

// Record length, record buffer length (with room for the carriage control),
// line width, block size, buffer count and capacity of a unit whose access,
// form, record type, carriage control and device kind are settled, with the
// environment's size settings (0 or -1: unset, -2: erroneous). 0, or 37, 41
// (a capacity beyond 32 bits), 99, 100, 106, 107, 112.
StatusCode settle_sizes(const OpenSpecifiers& specifiers, const IoSizeSettings& settings,
                        LogicalUnitBlock* unit);

// Buffered output: on for an ordinary file when BUFFERED="YES", or when it is
// not given and the option byte or FORT_BUFFERED asks for it.
void settle_buffered_output(const OpenSpecifiers& specifiers, LogicalUnitBlock* unit);

}  // namespace outfield
