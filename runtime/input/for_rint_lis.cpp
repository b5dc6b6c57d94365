// Internal free-form read: the statement on unit -5 and the scanning of its
// record into character items.
#include "runtime/input/for_rint_lis.h"

#include <cstring>
#include <new>

#include "runtime/diagnostics/catalog.h"
#include "runtime/diagnostics/memory.h"
#include "runtime/diagnostics/message.h"
#include "runtime/io_api.h"
#include "runtime/units/for_lub_mgt.h"
#include "runtime/units/for_open.h"

namespace outfield {

namespace {

// Messages name the internal file by this; the block only borrows it.
char internal_read_name[] = "Internal List-Directed Read";

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
// Characters that end an undelimited value.
bool ends_undelimited(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\0' || c == ',' || c == '/';
}

bool at_record_end(const ListReadState& s) { return s.position >= s.record_length; }

bool next_record(ListReadState& s) {
  if (s.records_left <= 0) return false;
  --s.records_left;
  s.record += s.record_length;
  s.position = 0;
  return true;
}

// Skips blanks, tabs and line feeds, across records; false at the end of the
// internal file.
bool skip_space(ListReadState& s) {
  for (;;) {
    while (!at_record_end(s)) {
      char c = s.record[s.position];
      if (!is_blank(c) && c != '\n') return true;
      ++s.position;
    }
    if (!next_record(s)) return false;
  }
}

bool append(ListReadState& s, char c) {
  if (s.value_length >= kMaxListValue) return false;
  s.value[s.value_length++] = c;
  return true;
}

// A delimited value: everything up to the single closing delimiter, a doubled
// delimiter standing for one. A line feed or NUL ends the record for the
// value, which goes on in the next record.
StatusCode collect_delimited(ListReadState& s) {
  const char delimiter = s.record[s.position++];
  s.delimiter = delimiter;
  s.value_length = 0;
  for (;;) {
    if (at_record_end(s)) {
      if (!next_record(s)) return msg::kListSyntaxError;
      continue;
    }
    char c = s.record[s.position];
    if (c == delimiter) {
      if (s.position + 1 < s.record_length && s.record[s.position + 1] == delimiter) {
        if (!append(s, delimiter)) return msg::kListSyntaxError;
        s.position += 2;
        continue;
      }
      ++s.position;
      return kSuccess;
    }
    if (c == '\n' || c == '\0') {
      s.position = s.record_length;
      continue;
    }
    if (!append(s, c)) return msg::kListSyntaxError;
    ++s.position;
  }
}

// An undelimited value: everything up to a blank, tab, line feed, NUL, comma,
// slash or the end of the record. A NUL where the value would begin gives an
// empty value and is passed over, so scanning always moves on.
StatusCode collect_undelimited(ListReadState& s) {
  s.delimiter = 0;
  s.value_length = 0;
  if (s.record[s.position] == '\0') {
    ++s.position;
    return kSuccess;
  }
  while (!at_record_end(s) && !ends_undelimited(s.record[s.position])) {
    if (!append(s, s.record[s.position])) return msg::kListSyntaxError;
    ++s.position;
  }
  return kSuccess;
}

// A comma stands for a null value, rather than closing the value before it,
// when no value precedes it since the last separator.
bool comma_is_null(const ListReadState& s) {
  if (s.first_token || s.separator_taken) return true;
  if (s.position > 0) {
    char before = s.record[s.position - 1];
    if (before == ',' || before == '\n') return true;
  }
  for (std::int32_t i = s.position - 1; i >= 0; --i) {
    if (!is_blank(s.record[i])) return s.record[i] == ',';
  }
  return false;
}

void value_taken(ListReadState& s) {
  s.first_token = false;
  s.separator_taken = false;
}

void null_comma_taken(ListReadState& s) {
  ++s.position;
  s.first_token = false;
  s.separator_taken = true;
}

// A string value starting at the current character; `after_repeat` when it
// follows the asterisk of a repeat count, where a comma is a null value.
StatusCode scan_value(ListReadState& s, ListToken* token, bool after_repeat) {
  char c = s.record[s.position];
  if (c == '\'' || c == '"') {
    if (StatusCode status = collect_delimited(s); status != kSuccess) return status;
    value_taken(s);
    *token = ListToken::Value;
    return kSuccess;
  }
  if (c == ',' && after_repeat) {
    null_comma_taken(s);
    *token = ListToken::Null;
    return kSuccess;
  }
  if (c == '/') {
    ++s.position;
    s.slash_met = true;
    *token = ListToken::Slash;
    return kSuccess;
  }
  if (!s.undelimited_allowed) return msg::kListSyntaxError;
  if (StatusCode status = collect_undelimited(s); status != kSuccess) return status;
  value_taken(s);
  *token = ListToken::Value;
  return kSuccess;
}

// Digits directly followed by an asterisk: r null values when a blank, a tab,
// a line feed or the end of the record follows, otherwise r copies of the
// value after it. A count of 0 or one beyond 32 bits is malformed.
StatusCode scan_repeat(ListReadState& s, std::int32_t digits_end, ListToken* token) {
  std::int64_t count = 0;
  for (std::int32_t i = s.position; i < digits_end; ++i) {
    count = count * 10 + (s.record[i] - '0');
    if (count > INT32_MAX) return msg::kListSyntaxError;
  }
  if (count == 0) return msg::kListSyntaxError;
  s.position = digits_end + 1;
  if (at_record_end(s) || is_blank(s.record[s.position]) || s.record[s.position] == '\n') {
    value_taken(s);
    *token = ListToken::Null;
  } else if (StatusCode status = scan_value(s, token, true); status != kSuccess) {
    return status;
  }
  if (*token != ListToken::Slash) {
    s.repeated = *token;
    s.repeat_pending = static_cast<std::int32_t>(count - 1);
  }
  return kSuccess;
}

}  // namespace

StatusCode scan_character_token(ListReadState& s, ListToken* token) {
  if (s.slash_met) {
    *token = ListToken::Slash;
    return kSuccess;
  }
  if (s.repeat_pending > 0) {
    --s.repeat_pending;
    *token = s.repeated;
    return kSuccess;
  }
  for (;;) {
    if (!skip_space(s)) return msg::kEndOfFile;
    char c = s.record[s.position];
    if (c == ',') {
      if (comma_is_null(s)) {
        null_comma_taken(s);
        *token = ListToken::Null;
        return kSuccess;
      }
      ++s.position;  // it only closes the value before it
      s.separator_taken = true;
      continue;
    }
    if (is_digit(c)) {
      std::int32_t end = s.position;
      while (end < s.record_length && is_digit(s.record[end])) ++end;
      if (end < s.record_length && s.record[end] == '*') return scan_repeat(s, end, token);
    }
    return scan_value(s, token, false);
  }
}

void assign_character_item(const ListReadState& s, ListToken token, char* item,
                           std::int32_t length) {
  if (token != ListToken::Value || length <= 0) return;
  std::int32_t kept = s.value_length < length ? s.value_length : length;
  std::memcpy(item, s.value, static_cast<std::size_t>(kept));
  std::memset(item + kept, ' ', static_cast<std::size_t>(length - kept));
}

// ---- the statement ------------------------------------------------------------

namespace {

// Records the statement's options on its unit and names the internal file for
// messages.
void name_internal_unit(LogicalUnitBlock* unit, std::uint32_t flags) {
  unit->options = flags;
  // A status variable takes every outcome, end of file included.
  unit->handling = (flags & list_read_option::kStatusReturn) != 0 ? handling::kMask : 0;
  unit->file_name = internal_read_name;
  unit->file_name_length = static_cast<std::int16_t>(sizeof(internal_read_name) - 1);
}

// The internal unit could not be had: a block outside the table carries the
// message, when even that can be had.
StatusCode fail_without_unit(IoStatement* statement, std::uint32_t flags, StatusCode message) {
  LogicalUnitBlock* carrier = create_unit_block(kInternalUnit);
  if (carrier != nullptr) name_internal_unit(carrier, flags);
  // Without a carrier the failure would be reported as fatal; a statement
  // with a status variable takes it all the same, as OPEN's does.
  StatusCode status = carrier == nullptr && (flags & list_read_option::kStatusReturn) != 0
                          ? message
                          : resolve_io_error(CleanupKind::None, message, message, carrier);
  if (carrier != nullptr) {
    carrier->file_name = nullptr;
    discard_unit_block(carrier);
  }
  statement->ended = true;
  statement->deferred_status = status;
  return status;
}

// The statement's end: its scratch goes, and the internal unit with it.
void end_statement(IoStatement* statement) {
  if (statement->list_read != nullptr) {
    release_memory(statement->list_read);
    statement->list_read = nullptr;
  }
  statement->internal_record = nullptr;
  statement->internal_length = 0;
  if (statement->unit != nullptr) {
    statement->unit->file_name = nullptr;  // borrowed, never the unit's to free
    statement->unit->file_name_length = 0;
    release_unit(kInternalUnit);
  }
  statement->ended = true;
}

// Every failure leaves through resolve_io_error; the statement is over
// whatever it decides, and a later item call gives the same status back.
StatusCode fail_statement(IoStatement* statement, StatusCode message) {
  StatusCode status = resolve_io_error(CleanupKind::None, message, message, statement->unit);
  end_statement(statement);
  statement->deferred_status = status;
  return status;
}

StatusCode transfer_item(IoStatement* statement, const std::uint8_t* descriptor, const void* item) {
  ListReadState& state = *statement->list_read;
  if (descriptor[0] != item_type::kCharacter || descriptor[1] != item_form::kCharacter) {
    return fail_statement(statement, msg::kInvalidArgument);
  }
  ListToken token = ListToken::Null;
  if (StatusCode status = scan_character_token(state, &token); status != kSuccess) {
    return fail_statement(statement, status);
  }
  const CharacterArg& target = *static_cast<const CharacterArg*>(item);
  // The item is the program's variable; CharacterArg names it read-only only
  // because output statements share the type.
  assign_character_item(state, token, const_cast<char*>(target.address), target.length);
  if (descriptor[2] != item_end::kMore) end_statement(statement);
  return kSuccess;
}

}  // namespace

StatusCode for_rint_lis(IoStatement* statement, std::uint32_t flags, const std::uint8_t* descriptor,
                        const CharacterArg* internal_file, const void* item) {
  statement->ended = false;
  statement->deferred_status = kSuccess;
  statement->list_read = nullptr;
  LogicalUnitBlock* unit = nullptr;
  if (StatusCode status =
          acquire_unit(kInternalUnit, statement_kind::kFormattedRead, statement, &unit);
      status != kSuccess) {
    return fail_without_unit(statement, flags, status);
  }
  name_internal_unit(unit, flags);

  // The record is scanned in a copy of its own, beside the value buffer.
  std::int32_t length = internal_file->length > 0 ? internal_file->length : 0;
  void* storage = nullptr;
  if (get_memory(sizeof(ListReadState) + kListValueBufferBytes + static_cast<std::size_t>(length),
                 &storage) != kSuccess) {
    return fail_statement(statement, msg::kNoMemory);
  }
  auto* state = new (storage) ListReadState;
  state->value = reinterpret_cast<char*>(state + 1);
  char* copy = state->value + kListValueBufferBytes;
  if (length > 0) std::memcpy(copy, internal_file->address, static_cast<std::size_t>(length));
  state->record = copy;
  state->record_length = length;
  state->undelimited_allowed = (flags & list_read_option::kUndelimitedValues) != 0;
  statement->list_read = state;
  statement->internal_record = copy;
  statement->internal_length = length;
  return transfer_item(statement, descriptor, item);
}

StatusCode rint_lis_item(IoStatement* statement, const std::uint8_t* descriptor, const void* item) {
  if (statement->list_read == nullptr) return statement->deferred_status;
  return transfer_item(statement, descriptor, item);
}

}  // namespace outfield
