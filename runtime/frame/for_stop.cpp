// PAUSE waits for the operator and runs the commands the operator types;
// STOP ends the run through the exit handler so no written record is lost.
#include "runtime/frame/for_stop.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "runtime/diagnostics/catalog.h"
#include "runtime/diagnostics/message.h"
#include "runtime/frame/console_events.h"
#include "runtime/frame/startup.h"
#include "runtime/io_api.h"
#include "runtime/output/for_put.h"
#include "runtime/platform/busy_flag.h"
#include "runtime/platform/platform.h"
#include "runtime/units/channel.h"
#include "runtime/units/console_input.h"
#include "runtime/units/for_lub_mgt.h"
#include "runtime/units/for_open.h"
#include "runtime/units/shared_files.h"

namespace outfield {

namespace {

constexpr char kDefaultPrompt[] = "Fortran Pause - Enter command<CR> or <CR> to continue.\n";
constexpr char kNumericPromptHead[] = "Fortran Pause - ";
constexpr char kLineTooLong[] = "Fortran Pause - line longer than 1023 bytes not run\n";
// The text names the reply buffer's room for a line: all of it but the NUL.
static_assert(kPauseBufferSize - 1 == 1023, "the over-long line's text names the reply's room");

bool all_digits(const char* code, std::int32_t length) {
  if (length <= 0) return false;
  for (std::int32_t i = 0; i < length; ++i) {
    if (code[i] < '0' || code[i] > '9') return false;
  }
  return true;
}

// A console line left open by first-column output would run into the
// prompt: end it first, on the first console unit that owes one.
void complete_console_line() {
  const platform::Handle output = platform::standard_handle(platform::StdStream::Output);
  for (std::int32_t number : kConsoleLineUnits) {
    LogicalUnitBlock* unit = nullptr;
    if (acquire_unit(number, statement_kind::kPause, nullptr, &unit) != kSuccess) continue;
    SharedFileEntry* entry = unit->connected ? unit->shared : nullptr;
    if (entry != nullptr && entry->line_open && unit->handle == output) {
      write_bytes(unit, "\n", 1);
      entry->line_open = false;
      entry->pending = false;
      release_unit(number);
      return;
    }
    release_unit(number);
  }
}

void write_prompt(const char* prompt) {
  std::size_t written = 0;
  platform::write_all(platform::standard_handle(platform::StdStream::Output), prompt,
                      std::strlen(prompt), &written);
}

// A piece of the operator's input: bytes up to and including a line feed,
// or as many as fit, or what came before the input ended.
struct Piece {
  std::size_t bytes = 0;
  bool line_end = false;
  bool input_end = false;  // no more input, or it could not be read
};

// Reads the next piece: first from what a unit read ahead of the standard
// input and handed on, then from the standard input. A terminal hands over
// one line per read; from a pipe or a file the line is taken byte by byte
// up to its line feed, so that answers given in advance serve one pause
// each.
Piece read_piece(char* out, std::size_t room) {
  Piece piece;
  piece.bytes = take_console_input(out, room, &piece.line_end);
  if (piece.line_end || piece.bytes == room) return piece;
  const platform::Handle input = platform::standard_handle(platform::StdStream::Input);
  if (platform::file_kind(input) == platform::FileKind::Character) {
    std::size_t got = 0;
    if (!platform::read_file(input, out + piece.bytes, room - piece.bytes, &got) || got == 0) {
      piece.input_end = true;
      return piece;
    }
    piece.bytes += got;
    piece.line_end = out[piece.bytes - 1] == '\n';
    return piece;
  }
  while (piece.bytes < room) {
    std::size_t got = 0;
    if (!platform::read_file(input, out + piece.bytes, 1, &got) || got == 0) {
      piece.input_end = true;
      break;
    }
    if (out[piece.bytes++] == '\n') {
      piece.line_end = true;
      break;
    }
  }
  return piece;
}

enum class Reply { Line, TooLong, None };

// One operator line into reply, NUL-terminated with its line end. A line
// that does not fit is read to its end and thrown away whole: its head may
// be a command cut short, and its tail must not pass for a line of its own.
Reply read_operator_line(char* reply, std::size_t room) {
  std::memset(reply, 0, room);
  const Piece line = read_piece(reply, room - 1);
  if (line.line_end || line.input_end) return line.bytes == 0 ? Reply::None : Reply::Line;
  char rest[256];
  Piece more = read_piece(rest, sizeof rest);
  if (more.bytes == 0 && more.input_end) return Reply::Line;  // the input's last line, whole
  while (!more.line_end && !more.input_end) more = read_piece(rest, sizeof rest);
  return Reply::TooLong;
}

std::atomic<std::int32_t> stop_guard{0};
bool stop_in_progress = false;

// Writes STOP's record on the unit; a unit that cannot be taken ends the run
// with its report unless the statement asked for errors back.
StatusCode write_stop_record(std::int32_t number, const char* text, std::size_t length,
                             std::uint32_t options) {
  IoStatement statement;
  LogicalUnitBlock* unit = nullptr;
  StatusCode status = acquire_unit(number, statement_kind::kFormattedWrite, &statement, &unit);
  if (status != kSuccess) {
    if (options & handling::kError) return status;
    emit_message(static_cast<std::uint32_t>(status), 2, number, "unknown");
    return status;
  }
  unit->handling = static_cast<std::uint8_t>(options & handling::kMask);
  // This record is framed here, not by the list writer, and leaves no
  // record begun after it.
  unit->list_write_ready = false;
  if (!unit->connected) {
    status = open_implicitly(unit, 1, 4, 1);
    if (status != kSuccess) return resolve_io_error(CleanupKind::ReleaseUnit, status, status, unit);
  }
  if (unit->handle == platform::kNoHandle) {
    // Nothing could be written anyway; the run ends as if it had been.
    release_unit(number);
    return kSuccess;
  }
  start_text_record(unit);
  const bool first_column = unit->carriage_control == carriage_control::kFortran;
  const std::size_t needed = length + (first_column ? 1 : 0);
  if (!make_record_room(unit, needed + 8)) {
    return resolve_io_error(CleanupKind::ReleaseUnit, msg::kRecordOverflow, msg::kRecordOverflow,
                            unit);
  }
  char* at = text_record_data_start(*unit);
  if (first_column) *at++ = ' ';
  std::memcpy(at, text, length);
  unit->buffer.current = at + length;
  status = put_text_record(unit);
  if (status != kSuccess) return resolve_io_error(CleanupKind::ReleaseUnit, status, status, unit);
  release_unit(number);
  return kSuccess;
}

}  // namespace

std::size_t build_pause_prompt(const char* code, std::int32_t length, char* out) {
  std::memset(out, 0, kPauseBufferSize);
  std::size_t used = 0;
  auto append = [&](const char* text, std::size_t count) {
    count = std::min(count, kPauseBufferSize - 2 - used);  // keep the line feed and NUL
    std::memcpy(out + used, text, count);
    used += count;
  };
  if (length <= 0) {
    append(kDefaultPrompt, sizeof kDefaultPrompt - 1);
    return used;
  }
  if (all_digits(code, length)) append(kNumericPromptHead, sizeof kNumericPromptHead - 1);
  append(code, static_cast<std::size_t>(length));
  out[used++] = '\n';
  return used;
}

void for_pause(const char* code, std::int32_t length) {
  complete_console_line();
  char prompt[kPauseBufferSize];
  build_pause_prompt(code, length, prompt);
  char reply[kPauseBufferSize];
  for (;;) {
    write_prompt(prompt);
    const Reply answer = read_operator_line(reply, sizeof reply);
    if (answer == Reply::None) {
      // No line at all (input at its end, or unreadable) continues the run
      // as an empty line would: a batch run without an operator must
      // finish. A terminal that hung up has sent its event first, and an
      // event already sent ends the run before it can go on.
      platform::settle_console_events();
      return;
    }
    if (answer == Reply::TooLong) {
      write_prompt(kLineTooLong);
      continue;
    }
    if (reply[0] == '\r' || reply[0] == '\n') return;
    // Running the operator's line is what PAUSE is for. Control-C while it
    // runs ends the command, not the run.
    ConsoleLentToCommand lent;
    platform::run_command_line(reply);
  }
}

StatusCode for_stop(const char* code, std::int32_t length, std::uint32_t options,
                    std::int32_t numeric_value, bool has_numeric_value) {
  // An event sent before STOP is decided first: the end must not overtake
  // it.
  platform::settle_console_events();
  take_busy_flag(stop_guard);
  if (stop_in_progress) {
    stop_guard.store(0);
    platform::exit_process(0);
  }
  stop_in_progress = true;
  stop_guard.store(0);

  const bool message_flag = (options & kStopMessageFlag) != 0;
  if (length <= 0 && !message_flag) {
    for_exit_handler();
    platform::exit_process(has_numeric_value ? platform::exit_status_of(numeric_value) : 0);
  }

  char text[64 + kPauseBufferSize] = {};
  std::size_t used = 0;
  auto append = [&](const char* from, std::size_t count) {
    count = std::min(count, sizeof text - 1 - used);
    std::memcpy(text + used, from, count);
    used += count;
  };
  const std::size_t code_length = length > 0 ? static_cast<std::size_t>(length) : 0;
  if (!message_flag) {
    append(code, code_length);
  } else {
    char catalog_text[64];
    Severity severity;
    if (code_length == 0) {
      if (!fetch_message_text(msg::kStopTerminated, &severity, catalog_text, sizeof catalog_text)) {
        catalog_text[0] = '\0';
      }
      append(catalog_text, std::strlen(catalog_text));
    } else if (all_digits(code, length)) {
      if (!fetch_message_text(msg::kReturnCode, &severity, catalog_text, sizeof catalog_text)) {
        catalog_text[0] = '\0';
      }
      append(catalog_text, std::strlen(catalog_text));
      append(code, code_length);
    } else {
      append(code, code_length);
    }
  }
  const StatusCode status = write_stop_record(message_flag ? 6 : 0, text, used, options);
  // Only a statement that asked for errors back sees its unit refused here.
  if (status != kSuccess) return status;
  for_exit_handler();
  platform::exit_process(has_numeric_value ? platform::exit_status_of(numeric_value) : 0);
}

}  // namespace outfield
