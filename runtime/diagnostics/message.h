// Message lines from catalog numbers, and the single exit of every failing
// I/O statement (resolve_io_error) with the record of the last failure.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>

#include "runtime/platform/platform.h"
#include "runtime/status.h"

namespace outfield {

// A message body holds at most this many characters; longer ones are cut.
inline constexpr std::size_t kMaxMessageBody = 392;

// One insertion of a message: a number or a text, substituted for the
// placeholders of the catalog text in order. A number keeps its width, so a
// 32-bit value shown in hexadecimal has at most 8 digits whatever the
// placeholder's length modifier says.
struct Insertion {
  enum class Kind : std::uint8_t { Integer, Text };

  template <std::integral T>
  constexpr Insertion(T value)  // NOLINT: implicit by design
      : kind(Kind::Integer), wide(sizeof(T) > 4), integer(static_cast<std::int64_t>(value)) {}
  constexpr Insertion(const char* value) : kind(Kind::Text), text(value) {}  // NOLINT

  Kind kind;
  bool wide = false;
  std::int64_t integer = 0;
  const char* text = nullptr;
};

// Substitutes insertions into a printf-style format (placeholders %d %i %u
// %x %X %o %c %s with flags, width, precision, * and length modifiers). A
// placeholder without an insertion left for it stays as it stands. Writes at
// most room - 1 characters and a NUL; returns the length written.
std::size_t format_insertions(const char* format, std::span<const Insertion> insertions, char* out,
                              std::size_t room);

// A source of translated texts consulted before the built-in catalog. This
// platform has none; tests install one to check the lookup order.
struct ExternalCatalog {
  // Copies the text of message identifier id in the given language into out
  // (NUL terminated, cut to room - 1); returns its length, 0 when it has none.
  std::size_t (*text)(std::uint32_t id, std::uint32_t language, char* out, std::size_t room);
};

// Makes catalog the external catalog in use (nullptr: none) and takes the
// prefixes, short name and caption from it. For tests.
void install_external_catalog(const ExternalCatalog* catalog);

// Drops the external catalog at the end of the run; the built-in texts serve
// from then on.
void close_message_catalog();

// Severity and text of a catalog number; the text comes from the external
// catalog when it has one, else from the built-in table. False when the
// number has no entry (out then holds an empty text).
bool fetch_message_text(std::uint32_t number, Severity* severity, char* out, std::size_t room);

// The short name put in front of operating-system texts ("forrtl").
const char* message_short_name();
// The caption of a message shown in a box.
const char* message_caption();

// The text of one message: its catalog text with the insertions substituted
// (the text as it stands when there are none), cut to kMaxMessageBody, and
// the severity it is reported with. A number without a usable text gives
// "Message not found" and a line feed, Severe.
struct MessageBody {
  Severity severity = Severity::Severe;
  std::size_t length = 0;
  char text[kMaxMessageBody + 1] = {};
};
MessageBody build_message_body(std::uint32_t number, std::span<const Insertion> insertions);

// The report line of a body: the severity's prefix with the message number,
// the body and CR LF. Returns the length written (cut to room - 1, NUL
// terminated).
std::size_t build_message_line(std::uint32_t number, const MessageBody& body, char* out,
                               std::size_t room);

// A character variable that receives the body of a statement's message:
// cut to its length or padded with blanks.
struct MessageTarget {
  char* address = nullptr;
  std::int32_t length = 0;
};
void fill_message_variable(MessageTarget target, const MessageBody& body);

// Builds the message line of a catalog number (low 16 bits used) and reports
// it. Returns for severities below Severe; for Severe the run ends with the
// report. When target names a variable it receives the body first.
void emit_message_with(std::uint32_t number, std::span<const Insertion> insertions,
                       MessageTarget target = {});

// emit_message(number, count, insertions...): the first count insertions are
// substituted; with count 0 the text stands as it is.
template <typename... Args>
void emit_message(std::uint32_t number, int count, const Args&... insertions) {
  const Insertion list[] = {Insertion(insertions)..., Insertion(0)};
  const std::size_t used =
      std::min<std::size_t>(count < 0 ? 0 : static_cast<std::size_t>(count), sizeof...(Args));
  emit_message_with(number, std::span<const Insertion>(list, used));
}

// An internal consistency failure in source_file at line: message 8, which
// ends the run.
[[noreturn]] void raise_internal_check(const char* source_file, int line);

// ---- a failing I/O statement ---------------------------------------------------
// The statement's own layer (resolve_io_error, for_open.h) gathers the
// facts from its unit, asks for the decision, carries out the cleanup the
// statement needs, and then has the message reported. The decision and the
// report touch no unit.

// What a failing statement leaves for its message, taken from its unit.
struct FailedStatement {
  StatusCode message = 0;
  StatusCode status = 0;  // the value a handled error yields
  std::int32_t unit = 0;
  const char* file_name = nullptr;  // the unit's stored name, if any
  const char* specifier = nullptr;  // the keyword named by 103 and 104
  platform::SystemError os_error;
  std::uint8_t handling = 0;  // the statement's handling bits
  MessageTarget target;       // its IOMSG variable
};

// The decision, with copies of all the report needs: the cleanup that
// comes between may free the unit's name or the block itself.
struct IoErrorOutcome {
  StatusCode yields = 0;  // what the statement returns
  bool reported = false;  // its message is reported (a Severe one ends the run)
  StatusCode message = 0;
  std::int32_t unit = 0;
  MessageTarget target;
  char file_part[kMaxMessageBody + 1] = {};
  char specifier[64] = {};
};

// Records the failure as the last one and decides: a handled error yields
// status, a handled end of file or of record -1 or -2 (the IOMSG variable
// then gets the message text), anything else is reported and yields the
// message number.
IoErrorOutcome decide_io_error(const FailedStatement& failed);

// Reports the message of an outcome that calls for it; nothing otherwise.
void report_io_error(const IoErrorOutcome& outcome);

// "forrtl: <the system's text>" on the diagnostic stream for a saved
// operating-system error code; message 504's text when the system has none.
void write_system_error_text(std::int32_t native);

// The last failing I/O statement, for error-inquiry services.
struct LastIoError {
  StatusCode status = 0;
  platform::SystemError os_error;
  std::int32_t unit = 0;
  char file_part[65] = {};  // the first 64 characters
};
LastIoError last_io_error();

}  // namespace outfield
