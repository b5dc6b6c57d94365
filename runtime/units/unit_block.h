// A unit's connection state (LogicalUnitBlock), its link with the statement
// that holds it while the statement runs (the statement's own record,
// IoStatement, is public: runtime/io_items.h), and the small codes they
// carry.
#pragma once

#include <atomic>
#include <cstdint>

#include "runtime/io_items.h"
#include "runtime/platform/device_names.h"
#include "runtime/platform/platform.h"
#include "runtime/status.h"
#include "runtime/units/record_buffer.h"

namespace outfield {

struct SharedFileEntry;
struct LogicalUnitBlock;

// What a statement passes when it takes its unit.
namespace statement_kind {
inline constexpr int kUnformattedRead = 1;
inline constexpr int kFormattedRead = 2;  // also free-form and internal reads
inline constexpr int kUnformattedWrite = 4;
inline constexpr int kFormattedWrite = 5;    // also free-form writes
inline constexpr int kOpenAsynchronous = 6;  // recorded as kOpen
inline constexpr int kOpen = 8;
inline constexpr int kClose = 9;     // CLOSE and shutdown
inline constexpr int kInspect = 13;  // error reports, flush services
inline constexpr int kFree = 28;
inline constexpr int kPause = 34;
}  // namespace statement_kind

namespace record_type {
inline constexpr std::uint8_t kFixed = 1;
inline constexpr std::uint8_t kSegmented = 3;
inline constexpr std::uint8_t kVariable = 4;
inline constexpr std::uint8_t kStream = 5;
inline constexpr std::uint8_t kStreamLf = 6;
inline constexpr std::uint8_t kStreamCr = 7;
inline constexpr std::uint8_t kStreamCrLf = 8;
}  // namespace record_type

namespace carriage_control {
inline constexpr std::uint8_t kFortran = 1;  // first column controls the line
inline constexpr std::uint8_t kList = 2;
inline constexpr std::uint8_t kNone = 3;
}  // namespace carriage_control

// A unit's foreign_kind: which foreign floating-point family its reals use.
namespace foreign_kind {
inline constexpr std::uint8_t kNone = 0;
inline constexpr std::uint8_t kVaxG = 1;
inline constexpr std::uint8_t kVaxD = 2;
inline constexpr std::uint8_t kIbm = 3;
inline constexpr std::uint8_t kCray = 4;
inline constexpr std::uint8_t kFdx = 5;
inline constexpr std::uint8_t kFgx = 6;
inline constexpr std::uint8_t kLast = kFgx;
}  // namespace foreign_kind

enum class PreconnectState : std::uint8_t { None = 0, Console = 1, Named = 2 };

// Lock fields shared by unit slots, hashed blocks and shared-file buckets.
// The mutex is made on first contended use.
struct UnitLock {
  void* mutex = nullptr;
  std::atomic<std::int32_t> busy{0};
  std::int32_t owner = -1;
  std::int32_t held = 0;
};

// Statement-override bits: the statement changed that mode for itself.
namespace override_bit {
inline constexpr std::uint8_t kBlank = 0x01;
inline constexpr std::uint8_t kDecimal = 0x02;
inline constexpr std::uint8_t kDelim = 0x04;
inline constexpr std::uint8_t kPad = 0x08;
inline constexpr std::uint8_t kRound = 0x10;
inline constexpr std::uint8_t kSign = 0x20;
}  // namespace override_bit

// Per-unit state of formatted transfers; allocated for formatted units and
// for every internal-file block.
struct FormattedState {
  LogicalUnitBlock* unit = nullptr;
  std::uint8_t last_item_kind = 0;  // item kind last placed in the record
};

// ---- the parts of a unit ------------------------------------------------------

// Where the file stands for the program and for the system, and what the
// first transfer must still settle (file channel, channel.h).
struct ChannelState {
  std::uint64_t logical_position = 0;   // as the program sees it
  std::uint64_t physical_position = 0;  // what reached the system
  bool seekable = false;
  // The first record written settles the file: a seekable one is cut after
  // it, a pipe opened both ways keeps only writing before it (see
  // pipe_both_ways). Either way the first record takes the slow path.
  bool truncate_pending = false;
  // A pipe or FIFO opened for reading and writing because the statement left
  // the rights to the run-time; its first transfer narrows it to its own
  // direction.
  bool pipe_both_ways = false;
};

// The modes a statement may change for itself, with the connection's values
// they are put back to when it ends (codes of the OPEN keyword tables, 0 =
// not set).
struct ConnectionModes {
  char delimiter = 0, saved_delimiter = 0;
  std::uint8_t round = 0, saved_round = 0;
  std::uint8_t decimal = 0, saved_decimal = 0;
  std::uint8_t sign = 0, saved_sign = 0;
  std::uint8_t blank = 0, saved_blank = 0;
  std::uint8_t pad = 0, saved_pad = 0;
  std::uint8_t encoding = 0;
  std::uint8_t overrides = 0;  // override_bit: the statement changed that mode
};

// Where the binary reader stands in the record it frames.
struct BinaryReaderState {
  // A subrecord longer than the buffer is framed in part: its data bytes
  // still in the file, then the bytes of its trailing length still there.
  std::uint64_t record_remaining = 0;
  std::uint8_t trailer_remaining = 0;
  bool tail_brought = false;  // bytes of the rest have arrived since the framing
  bool continued = false;     // the current subrecord's leading length was negative
  bool deferred = false;      // record framed, data fetched with the first item
  bool direct = false;        // data went straight into the item's storage
  std::int64_t buffer_file_position = 0;
  std::uint32_t transfer_chunk = 0;  // 0: the default of 131072
};

// What OPEN sets up and CLOSE takes down: everything about the connection
// that is not one of the parts above. A reset gives the block a fresh one.
struct UnitConnection {
  void* associated_variable = nullptr;
  std::int32_t associated_size = 0;

  FormattedState* formatted = nullptr;  // &formatted_storage while formatted
  FormattedState formatted_storage;

  char* file_name = nullptr;  // owned; null when the unit has no name
  std::int16_t file_name_length = 0;

  const char* offending_specifier = nullptr;  // for messages 103 and 104
  SharedFileEntry* shared = nullptr;

  std::uint64_t record_number = 0;
  std::uint64_t max_record = 0;
  std::uint64_t record_count = 0;  // records taken or ended

  platform::Handle handle = platform::kNoHandle;
  platform::SystemError os_error;  // saved for the report

  std::int32_t record_length = 0;
  std::int32_t file_structure = 0;
  std::uint32_t block_size = 0;
  std::int32_t device_kind = device_kind::kDisk;
  std::uint16_t line_width = 0;

  std::uint8_t record_type = 0;
  std::uint8_t organization = 0;
  std::uint8_t carriage_control = 0;

  bool connected = false;
  bool read_only = false;
  bool write_only = false;
  bool formatted_form = false;
  bool unformatted_form = false;
  bool closing = false;
  bool closed_at_exit = false;
  bool bidirectional_console = false;

  std::uint32_t options = 0;     // option bits copied from the flag word
  std::uint8_t option_byte = 0;  // the statement's option byte
  std::uint8_t access = 0;       // ACCESS keyword code
  std::uint8_t form = 0;         // FORM keyword code
  std::uint8_t disposition = 0;  // DISPOSE keyword code chosen at OPEN
  std::uint32_t share = 0;       // what other opens of the file may do
  bool scratch = false;
  bool append = false;
  bool rights_defaulted = false;
  bool record_length_defaulted = false;
  bool record_length_in_words = false;  // record length counts four-byte units
  bool blank_padding = false;
  bool at_initial_point = false;
  bool buffered = false;  // buffered output

  // Byte order and foreign format of unformatted data.
  bool conversion_active = false;
  bool big_endian = false;
  std::uint8_t foreign_kind = 0;

  // List writer.
  bool text_record_ended = false;  // counted when the next record is begun
  // The unit is ready for a list-directed WRITE (for_wseq_lis.cpp): the list
  // writer sets it, the unit table clears it whenever a statement of another
  // kind takes the unit, and it goes with the connection.
  bool list_write_ready = false;

  int crt_descriptor = -1;
};

// A unit: its connection, its parts, and what ties it to the table and to
// the statement in progress. Only the connection and the parts are reset
// when a connection ends; the ties stay.
//
// Aligned to its own size class so that a block never straddles two pages:
// every record of a table works on it right after a system call, when each
// page it touches must be mapped again.
struct alignas(512) LogicalUnitBlock : UnitConnection {
  UnitLock lock;  // used only for hashed units
  RecordBuffer buffer;
  ChannelState channel;
  ConnectionModes modes;
  BinaryReaderState reader;

  // The table's ties.
  void* async_record = nullptr;
  LogicalUnitBlock* next = nullptr;  // bucket chain or internal-file chain
  std::int32_t unit = 0;
  PreconnectState preconnect = PreconnectState::None;
  bool is_static = false;  // one of the seven preconnected blocks
  bool existing = false;   // set by acquire for a block found in the table

  // The statement's ties.
  IoStatement* statement = nullptr;
  std::uint8_t statement_kind = 0;
  std::uint8_t handling = 0;         // HandlingFlags of the statement in progress
  char* message_variable = nullptr;  // IOMSG target
  std::int32_t message_variable_length = 0;
};
static_assert(sizeof(LogicalUnitBlock) == 512, "a unit block fills its 512-byte size class");

// One file or device that formatted units are connected to (the shared-file
// table, shared_files.h).
struct SharedFileEntry {
  SharedFileEntry* next = nullptr;
  SharedFileEntry* previous = nullptr;
  char* name = nullptr;  // owned
  // The unit that holds an unfinished output record on this file or device.
  LogicalUnitBlock* pending_unit = nullptr;
  // The unit that last ended a line under first-column control.
  LogicalUnitBlock* last_line_unit = nullptr;
  std::int32_t bucket = 0;
  std::int32_t references = 0;  // units connected under this name
  bool pending = false;         // pending_unit's record is unfinished
  bool line_open = false;       // a first-column line still waits for its end
  std::uint8_t spare_flags[2] = {0, 0};
};

// Gives the block a fresh connection and fresh parts; its lock and its ties
// to the table and to the statement stay. The record buffer's storage must
// have been given back (free_record_buffer) first.
inline void reset_connection(LogicalUnitBlock* block) {
  static_cast<UnitConnection&>(*block) = UnitConnection{};
  block->buffer = RecordBuffer{};
  block->channel = ChannelState{};
  block->modes = ConnectionModes{};
  block->reader = BinaryReaderState{};
}

// Gives a formatted unit its formatted state, fresh, in the block itself.
inline void attach_formatted_state(LogicalUnitBlock* unit) {
  unit->formatted_storage = FormattedState{};
  unit->formatted_storage.unit = unit;
  unit->formatted = &unit->formatted_storage;
}

inline void detach_formatted_state(LogicalUnitBlock* unit) { unit->formatted = nullptr; }

// The formatted state of a unit a formatted statement has taken (its
// `formatted` is set). It lives in the block, so it is reached without the
// pointer: one load less for every item a record places.
inline FormattedState& formatted_state(LogicalUnitBlock& unit) { return unit.formatted_storage; }

}  // namespace outfield
