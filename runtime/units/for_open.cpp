// OPEN, CLOSE, the implicit open, re-OPEN and the disconnection of a unit.
#include "runtime/units/for_open.h"

#include <cstddef>
#include <cstring>

#include "runtime/diagnostics/catalog.h"
#include "runtime/diagnostics/memory.h"
#include "runtime/diagnostics/message.h"
#include "runtime/diagnostics/run_state.h"
#include "runtime/io_api.h"
#include "runtime/units/channel.h"
#include "runtime/units/console_input.h"
#include "runtime/units/conversion_settings.h"
#include "runtime/units/for_lub_mgt.h"
#include "runtime/units/for_nt_open_proc.h"
#include "runtime/units/open_options.h"
#include "runtime/units/shared_files.h"

namespace outfield {

namespace {

// ---- the block ---------------------------------------------------------------

// Clears the connection state in place. The lock is left alone (another
// thread may be waiting at it), and so is what places the block in the table
// and ties it to the statement in progress.
void clear_in_place(LogicalUnitBlock* block, PreconnectState state) {
  reset_connection(block);
  block->preconnect = state;
}

void free_connection_storage(LogicalUnitBlock* block) {
  free_record_buffer(block);
  detach_formatted_state(block);
}

bool is_disk_file(const LogicalUnitBlock& block) { return block.device_kind == device_kind::kDisk; }

// ---- close actions --------------------------------------------------------------

// DELETE, PRINT and SUBMIT on the closed file. 0, 28, or 5 when a print
// failed and the deletion was called off.
StatusCode carry_out_disposition(int disposition, LogicalUnitBlock* block) {
  if (!is_disk_file(*block) || block->file_name == nullptr) return kSuccess;
  const char* name = block->file_name;
  bool remove = disposition == dispose_code::kDelete || disposition == dispose_code::kPrintDelete;
  StatusCode status = kSuccess;
  if (disposition == dispose_code::kSubmit || disposition == dispose_code::kSubmitDelete) {
    if (!platform::submit_file(name, disposition == dispose_code::kSubmitDelete)) {
      block->os_error = platform::last_error();
      status = msg::kCloseError;
    }
  }
  if (disposition == dispose_code::kPrint || disposition == dispose_code::kPrintDelete) {
    if (!platform::print_file(name, platform::get_env("FOR_DEFAULT_PRINT_DEVICE"))) {
      block->os_error = platform::last_error();
      status = remove ? msg::kDispositionModified : msg::kCloseError;
      remove = false;
    }
  }
  // A scratch file has no directory entry left: it went with its handle.
  if (remove && !block->scratch && !platform::delete_file(name)) {
    block->os_error = platform::last_error();
    status = msg::kCloseError;
  }
  return status;
}

// The disposition CLOSE may ask for on this unit: 0, 46 or 48.
StatusCode check_disposition(int disposition, const LogicalUnitBlock& block) {
  switch (disposition) {
    case 0: return kSuccess;
    case dispose_code::kDelete: return block.read_only ? msg::kInconsistentOpenClose : kSuccess;
    case dispose_code::kKeep:
    case dispose_code::kPrint:
    case dispose_code::kSubmit:
    case dispose_code::kPrintDelete:
    case dispose_code::kSubmitDelete: return block.scratch ? msg::kInconsistentOpenClose : kSuccess;
    default: return msg::kInvalidArgument;
  }
}

// ---- statements without a unit ------------------------------------------------------

// A statement whose unit could not be taken: the status goes back as it is,
// through a block made for the message when the statement named a message
// variable, or is reported with the file part "unknown".
StatusCode fail_without_unit(std::int32_t unit, std::uint32_t flags, StatusCode status,
                             char* message, std::int32_t message_length) {
  bool handled = (flags & handling::kError) != 0;
  if (!handled) {
    emit_message(static_cast<std::uint32_t>(status), 2, unit, "unknown");
    return status;
  }
  if (message == nullptr) return status;
  LogicalUnitBlock* carrier = create_unit_block(unit);
  if (carrier == nullptr) return msg::kNoMemory;
  carrier->handling = static_cast<std::uint8_t>(flags & handling::kMask);
  carrier->message_variable = message;
  carrier->message_variable_length = message_length;
  StatusCode result = resolve_io_error(CleanupKind::None, status, status_value_of(status), carrier);
  discard_unit_block(carrier);
  return result;
}

// Takes the statement's flags and message variable into the unit.
void begin_statement(LogicalUnitBlock* block, std::uint32_t flags, char* message,
                     std::int32_t message_length) {
  block->handling = static_cast<std::uint8_t>(flags & handling::kMask);
  block->message_variable = message;
  block->message_variable_length = message_length;
}

StatusCode end_statement(LogicalUnitBlock* block) {
  block->handling = 0;
  block->message_variable = nullptr;
  block->message_variable_length = 0;
  release_unit(block->unit);
  return kSuccess;
}

StatusCode fail(CleanupKind cleanup, StatusCode status, LogicalUnitBlock* block) {
  return resolve_io_error(cleanup, status, status_value_of(status), block);
}

// ---- re-OPEN ----------------------------------------------------------------------

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Device names compare without regard to case, "CON" standing for "CONOUT$".
bool same_device_name(const char* a, const char* b) {
  auto canonical = [](const char* name) {
    bool con = std::strlen(name) == 3 && upper(name[0]) == 'C' && upper(name[1]) == 'O' &&
               upper(name[2]) == 'N';
    return con ? "CONOUT$" : name;
  };
  a = canonical(a);
  b = canonical(b);
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    if (upper(*a) != upper(*b)) return false;
  }
  return *a == *b;
}

bool same_connection(const LogicalUnitBlock& block, const FileName& name) {
  if (block.file_name == nullptr) return false;
  if (name.device_kind != device_kind::kDisk || block.device_kind != device_kind::kDisk) {
    return same_device_name(block.file_name, name.text);
  }
  return platform::same_file(name.text, block.handle);
}

// The name of the first specifier that disagrees with the connection (104),
// or nullptr.
const char* disagreeing_specifier(const OpenSpecifiers& specifiers, const LogicalUnitBlock& block) {
  auto action_agrees = [&](int action) {
    switch (action) {
      case action_code::kRead: return block.read_only && !block.write_only;
      case action_code::kWrite: return block.write_only;
      case action_code::kReadWrite: return !block.read_only && !block.write_only;
      default: return true;
    }
  };
  if (specifiers.access != 0 &&
      !(specifiers.access == access_code::kAppend ? block.access == access_code::kSequential
                                                  : specifiers.access == block.access)) {
    return "ACCESS=";
  }
  if (!action_agrees(specifiers.action)) return "ACTION=";
  if (specifiers.associate_variable != nullptr &&
      specifiers.associate_variable != block.associated_variable) {
    return "ASSOCIATEVARIABLE=";
  }
  if (specifiers.asynchronous == yes_no_code::kYes) return "ASYNCHRONOUS=";
  if (specifiers.buffered != 0 && (specifiers.buffered == yes_no_code::kYes) != block.buffered)
    return "BUFFERED=";
  if (specifiers.dispose != 0) {
    int chosen = block.disposition;
    if (chosen == 0) chosen = block.scratch ? dispose_code::kDelete : dispose_code::kKeep;
    if (specifiers.dispose != chosen) return "DISPOSE=";
  }
  if (specifiers.form != 0 && specifiers.form != block.form) return "FORM=";
  if (specifiers.io_focus_given != 0 && specifiers.io_focus != 0) return "IOFOCUS=";
  if (specifiers.max_record != 0 &&
      static_cast<std::uint64_t>(specifiers.max_record) != block.max_record) {
    return "MAXREC=";
  }
  if (!action_agrees(specifiers.mode)) return "MODE=";
  if (specifiers.organization != 0 && specifiers.organization != block.organization)
    return "ORGANIZATION=";
  if (specifiers.position != 0 && specifiers.position != position_code::kAsIs) return "POSITION=";
  if (specifiers.record_length != 0) {
    std::int64_t given = specifiers.record_length;
    std::int64_t held = block.record_length;
    if (specifiers.record_length_in_bytes != 0 && block.record_length_in_words) held *= 4;
    if (given != held) return "RECL=";
  }
  if (specifiers.record_type != 0) {
    int type = specifiers.record_type == record_type_code::kVariable ? record_type::kVariable
                                                                     : specifiers.record_type;
    if (type != block.record_type) return "RECORDTYPE=";
  }
  if (specifiers.share != 0) {
    unsigned bits = specifiers.share == share_code::kDenyRead        ? platform::kShareWrite
                    : specifiers.share == share_code::kDenyReadWrite ? platform::kShareNone
                    : specifiers.share == share_code::kDenyWrite
                        ? platform::kShareRead
                        : platform::kShareRead | platform::kShareWrite;
    if (bits != block.share) return "SHARE=";
  }
  switch (specifiers.status) {
    case 0:
    case status_code::kOld:
    case status_code::kUnknown: break;
    case status_code::kScratch:
      if (!block.scratch) return "STATUS=";
      break;
    default: return "STATUS=";
  }
  if (specifiers.title.given()) return "TITLE=";
  return nullptr;
}

// The modes a re-OPEN may change on a connected unit.
void apply_changeable_modes(const OpenSpecifiers& specifiers, LogicalUnitBlock* block) {
  if (specifiers.blank != 0)
    block->modes.blank = block->modes.saved_blank = static_cast<std::uint8_t>(specifiers.blank);
  if (specifiers.carriage_control != 0)
    block->carriage_control = static_cast<std::uint8_t>(specifiers.carriage_control);
  if (specifiers.delim != 0) {
    char delimiter = specifiers.delim == delim_code::kApostrophe ? '\''
                     : specifiers.delim == delim_code::kQuote    ? '"'
                                                                 : '\0';
    block->modes.delimiter = block->modes.saved_delimiter = delimiter;
  }
  if (specifiers.pad != 0) {
    block->blank_padding =
        specifiers.pad == yes_no_code::kYes && (block->options & open_option::kPaddingAllowed) != 0;
    block->modes.pad = block->modes.saved_pad =
        block->blank_padding ? yes_no_code::kYes : yes_no_code::kNo;
  }
  if (specifiers.round != 0)
    block->modes.round = block->modes.saved_round = static_cast<std::uint8_t>(specifiers.round);
  if (specifiers.decimal != 0) {
    block->modes.decimal = block->modes.saved_decimal =
        static_cast<std::uint8_t>(specifiers.decimal);
  }
  if (specifiers.sign != 0)
    block->modes.sign = block->modes.saved_sign = static_cast<std::uint8_t>(specifiers.sign);
  if (specifiers.encoding != 0)
    block->modes.encoding = static_cast<std::uint8_t>(specifiers.encoding);
}

void copy_options(LogicalUnitBlock* block, std::uint32_t flags, std::uint8_t option_byte) {
  block->options = flags;
  block->option_byte = option_byte;
}

StatusCode reopen(const OpenSpecifiers& specifiers, LogicalUnitBlock* block, std::uint32_t flags,
                  std::uint8_t option_byte) {
  if (flush_output(block) == kBytesFailed)
    return fail(CleanupKind::ReleaseUnit, msg::kWriteError, block);
  FileName name;
  bool same = build_file_name(block, specifiers.status, specifiers.file, specifiers.default_path,
                              &name) == kSuccess &&
              same_connection(*block, name);
  // A scratch file lost its name when it was created, so no probe can find
  // it; an OPEN that names no file means the one the unit holds.
  if (block->scratch && !specifiers.file.given()) same = true;
  if (!same) {
    // Another file: the first connection ends as a CLOSE would end it.
    StatusCode status = disconnect_unit(0, block);
    if (status != kSuccess) {
      status = fail(CleanupKind::ReleaseUnit, status, block);
      release_file_name(block);
      return status;
    }
    copy_options(block, flags, option_byte);
    status = connect_unit(specifiers, block);
    if (status != kSuccess) return fail(CleanupKind::ResetUnit, status, block);
    return end_statement(block);
  }

  if (const char* name_of = disagreeing_specifier(specifiers, *block)) {
    block->offending_specifier = name_of;
    return fail(CleanupKind::ReleaseUnit, msg::kIncorrectSpecifierValue, block);
  }
  const char* refused = specifiers.no_shared != 0   ? "NOSHARED"
                        : specifiers.read_only != 0 ? "READONLY"
                        : specifiers.shared != 0    ? "SHARED"
                                                    : nullptr;
  if (refused != nullptr) {
    block->offending_specifier = refused;
    return fail(CleanupKind::ReleaseUnit, msg::kIncorrectSpecifier, block);
  }
  if (specifiers.convert != 0 && !block->formatted_form) {
    // The data format is settled again in its full order, so that the
    // environment still overrides CONVERT=; a failure changes nothing.
    StatusCode status = settle_unit_format(block, specifiers);
    if (status != kSuccess) return fail(CleanupKind::ReleaseUnit, status, block);
  }
  if (specifiers.access == access_code::kAppend && block->channel.seekable &&
      block->access == access_code::kSequential) {
    std::int64_t end = platform::seek(block->handle, 0, platform::SeekFrom::End);
    if (end < 0) {
      block->os_error = platform::last_error();
      return fail(CleanupKind::ReleaseUnit, msg::kNeedsSeek, block);
    }
    block->record_number = kUnknownRecordNumber;
    block->channel.physical_position = block->channel.logical_position =
        static_cast<std::uint64_t>(end);
  }
  apply_changeable_modes(specifiers, block);
  return end_statement(block);
}

// ---- CLOSE's specifiers -----------------------------------------------------------------

struct CloseSpecifiers {
  int disposition = 0;
  char* message = nullptr;
  std::int32_t message_length = 0;
};

// Code 12 (STATUS, DISPOSE, DISP) and 78 (IOMSG) only. 0, 115, or 48.
StatusCode parse_close_specifiers(const std::uint8_t* descriptors, const std::intptr_t* values,
                                  CloseSpecifiers* out) {
  StatusCode status = kSuccess;
  if (descriptors == nullptr) return status;
  for (const std::uint8_t* list = descriptors; list[0] != specifier_type::kEnd; list += 4) {
    const bool character = list[0] == specifier_type::kCharacter;
    std::intptr_t first = 0;
    const char* text = nullptr;
    if (character) {
      first = *values++;
      text = reinterpret_cast<const char*>(*values++);
      if (first < 0) first = text != nullptr ? static_cast<std::intptr_t>(std::strlen(text)) : 0;
    } else if (list[0] == specifier_type::kInteger) {
      first = *values++;
    }
    const int code = list[2];
    if (code == specifier::kIoMsg && character) {
      out->message = const_cast<char*>(text);
      out->message_length = static_cast<std::int32_t>(first);
      continue;
    }
    if (status != kSuccess) continue;
    if (code == specifier::kDispose && character) {
      out->disposition = lookup_keyword(specifier::kDispose, text, static_cast<std::size_t>(first));
      if (out->disposition == 0) status = msg::kCloseKeywordValue;
    } else if (code == specifier::kDispose && list[0] == specifier_type::kInteger) {
      out->disposition = static_cast<int>(first);  // checked against the unit
    } else {
      status = msg::kInvalidArgument;
    }
  }
  return status;
}

}  // namespace

// ---- OPEN -------------------------------------------------------------------------------

StatusCode open_unit(IoStatement* statement, std::int32_t unit, std::uint32_t flags,
                     const std::uint8_t* descriptors, const std::intptr_t* values,
                     std::uint8_t option_byte) {
  OpenSpecifiers specifiers;
  const StatusCode parsed = parse_open_specifiers(descriptors, values, &specifiers);
  const int kind = parsed == kSuccess && specifiers.asynchronous == yes_no_code::kYes
                       ? statement_kind::kOpenAsynchronous
                       : statement_kind::kOpen;

  LogicalUnitBlock* block = nullptr;
  StatusCode status = acquire_unit(unit, kind, statement, &block);
  if (status != kSuccess) {
    return fail_without_unit(unit, flags, status, specifiers.io_message,
                             specifiers.io_message_length);
  }
  copy_options(block, flags, option_byte);
  begin_statement(block, flags, specifiers.io_message, specifiers.io_message_length);
  if (parsed != kSuccess) return fail(CleanupKind::ReleaseUnit, parsed, block);

  if ((flags & open_option::kPromptForNames) != 0 && block->is_static && (unit == 5 || unit == 6)) {
    block->preconnect = PreconnectState::Named;
  }
  if (block->connected) return reopen(specifiers, block, flags, option_byte);

  status = connect_unit(specifiers, block);
  if (status != kSuccess) return fail(CleanupKind::ResetUnit, status, block);
  return end_statement(block);
}

// ---- the implicit open --------------------------------------------------------------------

StatusCode open_implicitly(LogicalUnitBlock* block, int access, int status, int form) {
  OpenSpecifiers specifiers;
  specifiers.implicit = 1;
  if (block->preconnect != PreconnectState::None || block->is_static) {
    const std::int32_t unit = block->unit;
    static constexpr const char* kConsoleVariables[] = {"FOR_READ", "FOR_ACCEPT", "FOR_TYPE",
                                                        "FOR_PRINT"};
    bool named = block->preconnect == PreconnectState::Named;
    if (unit >= -4 && unit <= -1) {
      named = platform::get_env(kConsoleVariables[unit + 4]) != nullptr;
    } else if (unit != 0 && unit != 5 && unit != 6) {
      raise_internal_check(__FILE__, __LINE__);
    }
    if (access == -1) return named ? 1 : 0;
    if (named) {
      block->preconnect = PreconnectState::Named;
      specifiers.access = access;
      specifiers.status = status;
      specifiers.form = form;
    } else {
      // The console, as the unit number says.
      bool input = unit == -4 || unit == -3 || unit == 5;
      specifiers.access = access_code::kSequential;
      specifiers.form = form_code::kFormatted;
      specifiers.status = input ? status_code::kOld : status_code::kUnknown;
      if (unit != 0) specifiers.action = input ? action_code::kRead : action_code::kWrite;
    }
  } else {
    if (access == -1) return 0;
    specifiers.access = access;
    specifiers.status = status;
    specifiers.form = form;
  }
  if (specifiers.form == form_code::kFormatted) {
    // An implicit reopen keeps the modes the unit had.
    specifiers.blank = block->modes.blank;
    specifiers.delim = block->modes.delimiter == '\''  ? delim_code::kApostrophe
                       : block->modes.delimiter == '"' ? delim_code::kQuote
                                                       : 0;
    specifiers.pad = block->modes.pad;
    specifiers.round = block->modes.round;
    specifiers.decimal = block->modes.decimal;
    specifiers.sign = block->modes.sign;
    specifiers.encoding = block->modes.encoding;
  }
  return connect_unit(specifiers, block);
}

// ---- CLOSE ----------------------------------------------------------------------------------

StatusCode close_unit(IoStatement* statement, std::int32_t unit, std::uint32_t flags,
                      const std::uint8_t* descriptors, const std::intptr_t* values) {
  CloseSpecifiers specifiers;
  const StatusCode parsed = parse_close_specifiers(descriptors, values, &specifiers);
  LogicalUnitBlock* block = nullptr;
  StatusCode status = acquire_unit(unit, statement_kind::kClose, statement, &block);
  if (status != kSuccess)
    return fail_without_unit(unit, flags, status, specifiers.message, specifiers.message_length);
  if (!block->connected) {
    free_unit(unit);
    return kSuccess;
  }
  begin_statement(block, flags, specifiers.message, specifiers.message_length);
  if (parsed != kSuccess) return fail(CleanupKind::ReleaseUnit, parsed, block);

  block->closing = true;
  status = disconnect_unit(specifiers.disposition, block);
  if (status != kSuccess) {
    if (block->connected) {
      block->closing = false;
      return fail(CleanupKind::ReleaseUnit, status, block);
    }
    // The connection is gone all the same; the report still names the file.
    status = fail(CleanupKind::None, status, block);
    release_file_name(block);
    free_unit(unit);
    return status;
  }
  free_unit(unit);
  return kSuccess;
}

// ---- disconnection ----------------------------------------------------------------------------

namespace {

// The standard input itself (a console unit), or the same file or pipe
// opened again by another name (/dev/stdin, /proc/self/fd/0).
bool reads_standard_input(const LogicalUnitBlock& block, platform::Handle input) {
  if (block.handle == input) return true;
  if (platform::is_standard_handle(block.handle)) return false;
  platform::FileIdentity unit_file, input_file;
  return platform::file_identity(block.handle, &unit_file) &&
         platform::file_identity(input, &input_file) && unit_file.device == input_file.device &&
         unit_file.inode == input_file.inode;
}

// A unit that read the standard input hands on what it did not use, so that
// the console's next reader (a pause) starts exactly after the unit's last
// record: never at the bytes of the records it took, which would then run
// as the operator's commands, and never past bytes the unit read ahead.
// False, with the system's error on the unit, when that cannot be done.
bool hand_on_standard_input(LogicalUnitBlock* block) {
  const platform::Handle input = platform::standard_handle(platform::StdStream::Input);
  if (!reads_standard_input(*block, input)) return true;
  const std::int64_t unread = block->buffer.read_ahead;
  const char* unread_bytes = block->buffer.next_unread();
  block->buffer.set_next_unread(block->buffer.input_end);
  if (platform::file_kind(input) != platform::FileKind::Disk) {
    // A pipe or a terminal cannot take bytes back: the run-time keeps them,
    // for a pause of this run; an ending run has none to come.
    if (run_is_exiting()) return true;
    return keep_console_input(unread_bytes, static_cast<std::size_t>(unread));
  }
  bool moved = true;
  if (block->handle == input) {
    moved = unread == 0 || platform::seek(input, -unread, platform::SeekFrom::Current) >= 0;
  } else {
    // A handle of its own, with a position of its own: the standard input's
    // moves up to the end of what the unit used, never back.
    const std::int64_t unit_at = platform::seek(block->handle, 0, platform::SeekFrom::Current);
    const std::int64_t input_at =
        unit_at < 0 ? -1 : platform::seek(input, 0, platform::SeekFrom::Current);
    moved =
        input_at >= 0 && (input_at >= unit_at - unread ||
                          platform::seek(input, unit_at - unread, platform::SeekFrom::Begin) >= 0);
  }
  if (!moved) block->os_error = platform::last_error();
  return moved;
}

}  // namespace

StatusCode disconnect_unit(int disposition, LogicalUnitBlock* block) {
  StatusCode status = check_disposition(disposition, *block);
  if (status != kSuccess) return status;
  if (disposition == 0) disposition = block->disposition;

  block->blank_padding = false;
  StatusCode first_failure = kSuccess;
  auto note = [&](StatusCode failure) {
    if (first_failure == kSuccess) first_failure = failure;
  };

  SharedFileEntry* entry = block->shared;
  if (block->carriage_control == carriage_control::kFortran && entry != nullptr &&
      entry->line_open) {
    static const char kLineFeed[] = "\n";
    if (write_bytes(block, kLineFeed, 1) == kBytesFailed) note(msg::kCloseError);
  }
  if (entry != nullptr) {
    entry->pending = false;
    entry->pending_unit = nullptr;
    entry->line_open = false;
    if (remove_from_shared_file_table(block) != kSuccess) note(msg::kCloseError);
  }

  if (block->handle != platform::kNoHandle) {
    if (!hand_on_standard_input(block)) note(msg::kCloseError);
    if (!platform::is_standard_handle(block->handle)) {
      if (flush_output(block) == kBytesFailed) note(msg::kWriteError);
      if (!platform::close_file(block->handle)) {
        block->os_error = platform::last_error();
        note(msg::kCloseError);
      }
    }
    block->handle = platform::kNoHandle;
  }

  StatusCode action = carry_out_disposition(disposition, block);
  if (action != kSuccess) note(action);

  free_connection_storage(block);
  if (first_failure == kSuccess) release_file_name(block);
  if (block->closing) {
    block->connected = false;
  } else {
    // A name kept for the message survives the clearing.
    char* name = block->file_name;
    std::int16_t length = block->file_name_length;
    clear_in_place(block, block->is_static ? PreconnectState::Console : PreconnectState::None);
    block->file_name = name;
    block->file_name_length = length;
  }
  return first_failure;
}

void write_out_held_output() {
  for (std::int32_t cursor = -1;;) {
    LogicalUnitBlock* block = nullptr;
    const StatusCode status = next_unit(&cursor, statement_kind::kInspect, &block);
    if (status == kSuccess && block == nullptr) return;
    if (status != kSuccess) continue;
    // A failed write is met again, and reported, when the unit is closed.
    if (block->connected && !block->bidirectional_console) flush_output(block);
    release_unit(block->unit);
  }
}

void release_file_name(LogicalUnitBlock* block) {
  release_memory(block->file_name);
  block->file_name = nullptr;
  block->file_name_length = 0;
}

void reset_unit(LogicalUnitBlock* block) {
  if (block->shared != nullptr) remove_from_shared_file_table(block);
  if (block->handle != platform::kNoHandle && !platform::is_standard_handle(block->handle)) {
    platform::close_file(block->handle);
  }
  free_connection_storage(block);
  release_file_name(block);
  clear_in_place(block, block->preconnect);
}

// ---- the exit of a failing statement ---------------------------------------------

namespace {

// A console unit that owes the end of a line on the diagnostic stream gets
// it before the report, so the report starts on a line of its own.
void end_unfinished_console_lines() {
  const platform::Handle diagnostic = platform::standard_handle(platform::StdStream::Error);
  for (std::int32_t number : kConsoleLineUnits) {
    // Only the preconnected console blocks can owe a line; before start-up
    // has made them there is nothing to end, and nothing is created here.
    if (preconnected_block(number) == nullptr) continue;
    LogicalUnitBlock* block = nullptr;
    // A unit that cannot be taken (the failing statement's own, or one held
    // elsewhere) is passed over.
    if (acquire_unit(number, statement_kind::kInspect, nullptr, &block) != kSuccess) continue;
    SharedFileEntry* entry = block->shared;
    if (block->connected && entry != nullptr && (entry->pending || entry->line_open) &&
        block->handle == diagnostic) {
      if (write_bytes(block, "\n", 1) == kBytesFailed) {
        const platform::SystemError error =
            block->os_error.native != 0 ? block->os_error : platform::last_error();
        write_system_error_text(error.native);
      }
      entry->pending = false;
      entry->line_open = false;
    }
    release_unit(number);
  }
}

void carry_out_cleanup(CleanupKind cleanup, LogicalUnitBlock* unit, std::int32_t unit_number) {
  switch (cleanup) {
    case CleanupKind::None: return;
    case CleanupKind::ReleaseUnit:
      if (unit != nullptr) release_unit(unit_number);
      return;
    case CleanupKind::ResetUnit:
      if (unit != nullptr) {
        reset_unit(unit);
        release_unit(unit_number);
      }
      return;
    case CleanupKind::CloseUnit:
      if (unit != nullptr) {
        // A failed close still disconnects; its name, kept for a message,
        // goes too, since this message has taken what it needs.
        disconnect_unit(0, unit);
        release_file_name(unit);
        release_unit(unit_number);
      }
      return;
  }
  raise_internal_check(__FILE__, __LINE__);
}

}  // namespace

StatusCode resolve_io_error(CleanupKind cleanup, StatusCode message, StatusCode status,
                            LogicalUnitBlock* unit) {
  FailedStatement failed;
  failed.message = message;
  failed.status = status;
  if (unit != nullptr) {
    failed.unit = unit->unit;
    failed.file_name = unit->file_name;
    failed.specifier = unit->offending_specifier;
    failed.os_error = unit->os_error;
    failed.handling = unit->handling;
    failed.target = MessageTarget{unit->message_variable, unit->message_variable_length};
  }
  const IoErrorOutcome outcome = decide_io_error(failed);
  if (unit != nullptr) {
    // The IOMSG target serves this message only.
    unit->message_variable = nullptr;
    unit->message_variable_length = 0;
  }
  if (outcome.reported) {
    end_unfinished_console_lines();
    // A code without a native number has no system text to show.
    if (failed.os_error.native != 0) write_system_error_text(failed.os_error.native);
  }
  if (unit != nullptr) unit->os_error = platform::SystemError{};
  carry_out_cleanup(cleanup, unit, failed.unit);
  report_io_error(outcome);
  return outcome.yields;
}

}  // namespace outfield
