// The list-directed WRITE statement: begin, items, end.
#include "runtime/output/for_wseq_lis.h"

#include <algorithm>
#include <bit>
#include <cstring>
#ifdef OUTFIELD_CHECK_INVARIANTS
#include <cstdio>
#include <cstdlib>
#endif

#include "runtime/diagnostics/catalog.h"
#include "runtime/diagnostics/memory.h"
#include "runtime/diagnostics/message.h"
#include "runtime/io_api.h"
#include "runtime/output/for_put.h"
#include "runtime/units/channel.h"
#include "runtime/units/for_lub_mgt.h"
#include "runtime/units/for_open.h"
#include "runtime/units/open_options.h"
#include "runtime/units/shared_files.h"

namespace outfield {

namespace {

constexpr std::uint8_t kNoItem = 0;

// The list fields by type code, looked up once per numeric item; the codes
// without a row keep width 0.
constexpr int kFieldTypeCodes = item_type::kReal4 + 1;

struct ListFieldTable {
  ListField normal[kFieldTypeCodes];
  ListField alternate[kFieldTypeCodes];
};

constexpr ListFieldTable make_list_field_table() {
  ListFieldTable table{};
  auto row = [&table](std::uint8_t code, ListField normal, ListField alternate) {
    table.normal[code] = normal;
    table.alternate[code] = alternate;
  };
  row(item_type::kInteger1, {5, 1, 0, 0, EditKind::Integer}, {12, 1, 0, 0, EditKind::Integer});
  row(item_type::kInteger2, {7, 1, 0, 0, EditKind::Integer}, {12, 1, 0, 0, EditKind::Integer});
  constexpr auto kI4 = static_cast<std::uint8_t>(list_fields::kIntegerWidth);
  constexpr auto kI4Digits = static_cast<std::uint8_t>(list_fields::kIntegerDigits);
  row(item_type::kInteger4, {kI4, kI4Digits, 0, 0, EditKind::Integer},
      {kI4, kI4Digits, 0, 0, EditKind::Integer});
  row(item_type::kInteger8, {22, 1, 0, 0, EditKind::Integer}, {22, 1, 0, 0, EditKind::Integer});
  for (std::uint8_t code = item_type::kLogicalFirst; code <= item_type::kLogicalLast; ++code) {
    row(code, {2, 0, 0, 0, EditKind::Logical}, {2, 0, 0, 0, EditKind::Logical});
  }
  constexpr ListField kReal4Field = {static_cast<std::uint8_t>(list_fields::kRealWidth),
                                     static_cast<std::uint8_t>(list_fields::kRealDigits),
                                     static_cast<std::uint8_t>(list_fields::kRealExponent),
                                     static_cast<std::uint8_t>(list_fields::kRealScale),
                                     EditKind::General};
  row(item_type::kReal4, kReal4Field, {16, 6, 2, 1, EditKind::General});
  return table;
}

constexpr ListFieldTable kListFields = make_list_field_table();

// One item descriptor: type code and passing form, then the terminator.
struct Item {
  std::uint8_t type = 0;
  std::uint8_t form = 0;
  bool last = false;
};

bool decode_item(const std::uint8_t* descriptor, Item* item) {
  if (descriptor == nullptr || descriptor[3] != 0) return false;
  if (descriptor[2] != item_end::kLast && descriptor[2] != item_end::kMore) return false;
  item->type = descriptor[0];
  item->form = descriptor[1];
  item->last = descriptor[2] == item_end::kLast;
  return true;
}

bool first_column(const LogicalUnitBlock& unit) {
  return unit.carriage_control == carriage_control::kFortran;
}

// Characters the current record may still take: the line width less what the
// record holds (one less under first-column control), never below 0, and
// never more than the buffer holds short of the longest record framing.
std::int64_t room_left(const LogicalUnitBlock& unit) {
  std::int64_t used = unit.buffer.current - text_record_start(unit);
  std::int64_t room = std::int64_t{unit.line_width} - used - (first_column(unit) ? 1 : 0);
  std::int64_t space = unit.buffer.room_to_end() - 4;
  room = std::min(room, space);
  return room < 0 ? 0 : room;
}

// Notes where the fields of the record being built must end, so that a
// numeric item compares one address instead of working out room_left: the
// line width from the record start (one less under first-column control),
// and no nearer the buffer's end than the longest record framing.
void note_item_room(IoStatement* statement, const LogicalUnitBlock& unit, char* start,
                    std::int64_t line_room) {
  const std::int64_t room = std::min<std::int64_t>(line_room, (unit.buffer.end() - start) -
                                                                  std::int64_t{kRecordFramingRoom});
  statement->item_room_end = start + (room < 0 ? 0 : room);
}

void note_item_room(IoStatement* statement, const LogicalUnitBlock& unit) {
  note_item_room(statement, unit, text_record_start(unit),
                 std::int64_t{unit.line_width} - (first_column(unit) ? 1 : 0));
}

bool record_holds_characters(const LogicalUnitBlock& unit) {
  return unit.buffer.current > text_record_data_start(unit);
}

// Ends the record inside a statement and begins the next one.
//
// This and the other paths that the records of a table never take (failures,
// wrapping, character items) are kept out of line, so that the path of a
// numeric item stays short and saves few registers.
[[gnu::noinline]] StatusCode next_record(IoStatement* statement, LogicalUnitBlock* unit) {
  statement->leading_blank = true;
  formatted_state(*unit).last_item_kind = kNoItem;
  StatusCode put = put_text_record(unit);
  StatusCode begun = start_text_record(unit);
  note_item_room(statement, *unit);
  StatusCode status = put != kSuccess ? put : begun;
  if (status == msg::kInternalCheck) raise_internal_check("for_wseq_lis", __LINE__);
  return status;
}

// What `plain` holds while a plain statement is in progress: whether its
// unit's reals round to NEAREST with a decimal point (the defaults), which
// the field's editing then takes for granted.
constexpr std::uint8_t kNotPlain = 0;
constexpr std::uint8_t kPlain = 1;
constexpr std::uint8_t kPlainNearest = 2;

// The statement has ended: its later calls give its result, and none of
// them is plain (an item call tests `plain` alone before anything else).
void close_statement(IoStatement* statement) {
  statement->ended = true;
  statement->plain = kNotPlain;
}

// Ends a statement that failed before its record was begun: the unit is
// released through the error exit, its buffer untouched. Later calls of the
// statement give the same result.
[[gnu::noinline]] StatusCode refuse_statement(IoStatement* statement, StatusCode message,
                                              StatusCode status) {
  LogicalUnitBlock* unit = statement->unit;
  unit->list_write_ready = false;
  statement->unit = nullptr;
  close_statement(statement);
  statement->deferred_status = resolve_io_error(CleanupKind::ReleaseUnit, message, status, unit);
  return statement->deferred_status;
}

// Ends a failing statement: the record being built is dropped, so that the
// unit holds no unfinished record, and the unit is released.
[[gnu::noinline]] StatusCode fail_statement(IoStatement* statement, StatusCode message,
                                            StatusCode status) {
  LogicalUnitBlock* unit = statement->unit;
  start_text_record(unit);
  unit->text_record_ended = false;
  return refuse_statement(statement, message, status);
}

// A record this unit left unfinished on its file (a prompt without line end)
// is continued rather than begun afresh.
bool holds_own_unfinished_record(const LogicalUnitBlock& unit) {
  return unit.shared != nullptr && unit.shared->pending && unit.shared->pending_unit == &unit;
}

// Read-ahead input is rare on a unit being written; without it, and with no
// adjustment, discard_read_ahead has nothing to give back.
StatusCode give_back_read_ahead(LogicalUnitBlock* unit) {
  return unit->buffer.holds_read_ahead() ? discard_read_ahead(unit, 0) : kSuccess;
}

void put_blank(LogicalUnitBlock* unit) { *unit->buffer.current++ = ' '; }

void put_characters(LogicalUnitBlock* unit, const char*& text, std::int64_t& remaining,
                    std::int64_t count) {
  std::memcpy(unit->buffer.current, text, static_cast<std::size_t>(count));
  unit->buffer.current += count;
  text += count;
  remaining -= count;
}

// Places n characters at the current position, moving to a new record when
// they do not fit and splitting them only when they do not fit an empty line.
// A delimited copy brings its own separating blank.
[[gnu::noinline]] StatusCode place_characters(IoStatement* statement, LogicalUnitBlock* unit,
                                              const char* text, std::int64_t n, bool delimited) {
  const std::int64_t room0 = room_left(*unit);
  std::int64_t room = room0;
  if (!delimited) {
    if (statement->leading_blank && n <= room) {
      if (room >= 2) {
        put_blank(unit);
        --room;
        statement->leading_blank = false;
      } else {
        room = 0;
      }
    }
    std::uint8_t last = formatted_state(*unit).last_item_kind;
    bool separator = (unit->options & list_option::kSeparatorBlank) != 0 &&
                     (unit->options & list_option::kNoSeparator) == 0;
    if (separator && last != kNoItem && last != item_type::kCharacter && room > 0) {
      put_blank(unit);
      --room;
    }
  }
  if (unit->buffer.record_room < 2 && room < n) {
    return fail_statement(statement, msg::kRecordOverflow, msg::kRecordOverflow);
  }

  // A fresh record with no room at all would never take a character.
  auto fresh_record = [&]() -> StatusCode {
    StatusCode status = next_record(statement, unit);
    if (status != kSuccess) return status;
    room = room_left(*unit);
    return room > 0 ? kSuccess : msg::kRecordOverflow;
  };

  if (n > room0 && record_holds_characters(*unit)) {
    if (StatusCode status = fresh_record(); status != kSuccess) {
      return fail_statement(statement, status, status);
    }
  }
  while (room < n) {
    if (statement->leading_blank) {
      if (room >= 2) {
        put_blank(unit);
        --room;
      }
      statement->leading_blank = false;
    }
    put_characters(unit, text, n, room);
    if (StatusCode status = fresh_record(); status != kSuccess) {
      return fail_statement(statement, status, status);
    }
  }
  if (statement->leading_blank) {
    if (room >= 2) {
      put_blank(unit);
      --room;
    }
    statement->leading_blank = false;
    if (room < n) {
      put_characters(unit, text, n, room);
      if (StatusCode status = fresh_record(); status != kSuccess) {
        return fail_statement(statement, status, status);
      }
      if (n <= room - 1 && room >= 2) {
        put_blank(unit);
        --room;
      }
      statement->leading_blank = false;
    }
  }
  put_characters(unit, text, n, n);
  formatted_state(*unit).last_item_kind = item_type::kCharacter;
  return kSuccess;
}

// A delimited character item: a blank when the record already holds an item,
// the delimiter, the characters with each delimiter doubled, the delimiter.
[[gnu::noinline]] StatusCode place_delimited(IoStatement* statement, LogicalUnitBlock* unit,
                                             const char* text, std::int64_t n) {
  const char delimiter = unit->modes.delimiter;
  std::int64_t length = n + 2 + (formatted_state(*unit).last_item_kind != kNoItem ? 1 : 0);
  for (std::int64_t i = 0; i < n; ++i) length += text[i] == delimiter ? 1 : 0;
  if (length >= std::int64_t{unit->buffer.record_room}) {
    return fail_statement(statement, msg::kWriteExceedsRecordLength,
                          msg::kWriteExceedsRecordLength);
  }
  void* room = nullptr;
  if (get_memory(static_cast<std::size_t>(length), &room) != kSuccess) {
    return fail_statement(statement, msg::kNoMemory, msg::kNoMemory);
  }
  char* copy = static_cast<char*>(room);
  char* out = copy;
  if (formatted_state(*unit).last_item_kind != kNoItem) *out++ = ' ';
  *out++ = delimiter;
  for (std::int64_t i = 0; i < n; ++i) {
    *out++ = text[i];
    if (text[i] == delimiter) *out++ = delimiter;
  }
  *out++ = delimiter;
  StatusCode status = place_characters(statement, unit, copy, length, true);
  release_memory(copy);
  return status;
}

EditModes edit_modes(const LogicalUnitBlock& unit) {
  return {static_cast<RoundingMode>(unit.modes.round),
          static_cast<DecimalSymbolMode>(unit.modes.decimal),
          static_cast<SignMode>(unit.modes.sign)};
}

// The kinds the program never writes, through the general editing entry.
[[gnu::noinline]] StatusCode edit_by_request(const ListField& field, std::uint8_t type,
                                             const void* value, const LogicalUnitBlock& unit,
                                             char* out) {
  FieldRequest request;
  request.value = value;
  request.type_code = type;
  request.editing = field.editing;
  request.w = field.width;
  request.d = field.digits;
  request.e = field.exponent;
  request.k = field.scale;
  request.modes = edit_modes(unit);
  return edit_list_field(request, out);
}

// Edits the item into the field's w characters at out, with the results of
// edit_list_field. The program's two kinds go straight to their editing
// routine: every record of a table passes here once per number.
StatusCode edit_field(const ListField& field, std::uint8_t type, const void* value,
                      const LogicalUnitBlock& unit, char* out) {
  const std::uint32_t plus =
      static_cast<SignMode>(unit.modes.sign) == SignMode::Plus ? edit_flag::kPlusSign : 0;
  if (type == item_type::kInteger4 && field.editing == EditKind::Integer) {
    std::int32_t integer;
    std::memcpy(&integer, value, sizeof integer);
    return edit_integer(integer, field.width, field.digits, plus, out) == edit_result::kWritten
               ? kSuccess
               : msg::kOutputConversion;
  }
  if (type == item_type::kReal4 && field.editing == EditKind::General) {
    float real;
    std::memcpy(&real, value, sizeof real);
    const EditModes modes = edit_modes(unit);
    return edit_real4(real, field.width, field.scale, field.digits, field.exponent,
                      edit_flag::kGeneral | plus, out, modes) == edit_result::kNoFit
               ? msg::kOutputConversion
               : kSuccess;
  }
  return edit_by_request(field, type, value, unit, out);
}

// Whether a field of width characters fits the record, as room_left being at
// least width.
bool field_fits(const IoStatement& statement, const LogicalUnitBlock& unit, std::int64_t width) {
  return width <= statement.item_room_end - unit.buffer.current;
}

// A numeric field that does not fit goes to a new record, even when the
// record is still empty. A failed write of the ended record is noted as the
// deferred status and the item is still placed. A field wider than the
// whole line still needs the memory for it and room for the record's framing
// after it; without that the statement fails.
[[gnu::noinline]] void move_field_to_new_record(IoStatement* statement, LogicalUnitBlock* unit,
                                                std::int64_t width) {
  StatusCode status = next_record(statement, unit);
  if (status != kSuccess && statement->deferred_status == kSuccess) {
    statement->deferred_status = status;
  }
  if (unit->buffer.room_to_end() < width + kRecordFramingRoom) {
    std::size_t needed = static_cast<std::size_t>(unit->buffer.current - text_record_start(*unit) +
                                                  width + kRecordFramingRoom);
    if (!make_record_room(unit, needed)) {
      fail_statement(statement, msg::kRecordOverflow, msg::kRecordOverflow);
      return;
    }
    note_item_room(statement, *unit);
  }
}

// A field the editing did not fill as asked: asterisks are a conversion
// error, deferred to the end of the statement unless the unit ignores them;
// a kind the editing cannot take ends the statement.
[[gnu::noinline]] StatusCode field_not_edited(IoStatement* statement, StatusCode edited) {
  if (edited != msg::kOutputConversion) return fail_statement(statement, edited, edited);
  if (!statement->ignore_conversion_errors && statement->deferred_status == kSuccess) {
    statement->deferred_status = msg::kOutputConversion;
  }
  return kSuccess;
}

// Places a numeric item in its list field; it is never split. The record's
// state moves on before the editing, so that little has to outlive the call.
StatusCode place_number(IoStatement* statement, const Item& item, const void* value) {
  LogicalUnitBlock* unit = statement->unit;
  const ListField field =
      list_field(item.type, (unit->options & list_option::kAlternateFields) != 0);
  if (field.width == 0 || (item.form != item_form::kValue && item.form != item_form::kAddress) ||
      value == nullptr) {
    return fail_statement(statement, msg::kInvalidArgument, msg::kInvalidArgument);
  }
  const std::int64_t width = field.width;
  if (!field_fits(*statement, *unit, width)) {
    move_field_to_new_record(statement, unit, width);
    if (statement->ended) return statement->deferred_status;
  }
  char* out = unit->buffer.current;
  unit->buffer.current = out + width;
  formatted_state(*unit).last_item_kind = item.type;
  statement->leading_blank = false;
  const StatusCode edited = edit_field(field, item.type, value, *unit, out);
  return edited == kSuccess ? kSuccess : field_not_edited(statement, edited);
}

[[gnu::noinline]] StatusCode place_character_item(IoStatement* statement, const Item& item,
                                                  const void* argument) {
  LogicalUnitBlock* unit = statement->unit;
  const auto* text = static_cast<const CharacterArg*>(argument);
  if (item.form != item_form::kCharacter || text == nullptr || text->length < 0 ||
      (text->length > 0 && text->address == nullptr)) {
    return fail_statement(statement, msg::kInvalidArgument, msg::kInvalidArgument);
  }
  return unit->modes.delimiter != 0
             ? place_delimited(statement, unit, text->address, text->length)
             : place_characters(statement, unit, text->address, text->length, false);
}

// Refuses the units this writer cannot serve.
StatusCode refusal(const LogicalUnitBlock& unit, StatusCode* status) {
  if (unit.read_only) return *status = msg::kWriteToReadOnly;
  if (unit.access == access_code::kKeyed || unit.organization == organization_code::kIndexed) {
    return *status = msg::kMixedAccessModes;
  }
  if (!unit.formatted_form || unit.formatted == nullptr) {
    *status = msg::kMixedAccessModes;
    return msg::kFormattedOnUnformatted;
  }
  if (unit.access == access_code::kDirect && (unit.options & list_option::kCompatibility) == 0) {
    *status = msg::kMixedAccessModes;
    return msg::kSequentialOnDirect;
  }
  return *status = kSuccess;
}

// ---- the plain statement and the ready unit ----------------------------------
//
// A list-directed WRITE is plain when its unit edits numbers in the list's
// normal fields (no alternate fields) without a plus sign: the program's
// every statement. begin_list_write decides it once per statement (the
// statement cannot change a mode: this entry point takes no specifiers), and
// an INTEGER(4) or REAL(4) item of a plain statement, passed by value or
// address, goes straight to its field's editing (edit_list_integer,
// edit_list_real4), which always fills the field. It relies on list_field
// giving those fields for the two kinds (checked below) and on the general
// path doing nothing more for them: every other item and a field that does
// not fit the record take the general path, which gives the same text.
bool plain_statement(const LogicalUnitBlock& unit) {
  return (unit.options & list_option::kAlternateFields) == 0 &&
         static_cast<SignMode>(unit.modes.sign) != SignMode::Plus;
}

static_assert(kListFields.normal[item_type::kInteger4].width == list_fields::kIntegerWidth &&
              kListFields.normal[item_type::kInteger4].digits == list_fields::kIntegerDigits &&
              kListFields.normal[item_type::kInteger4].editing == EditKind::Integer);
static_assert(kListFields.normal[item_type::kReal4].width == list_fields::kRealWidth &&
              kListFields.normal[item_type::kReal4].digits == list_fields::kRealDigits &&
              kListFields.normal[item_type::kReal4].exponent == list_fields::kRealExponent &&
              kListFields.normal[item_type::kReal4].scale == list_fields::kRealScale &&
              kListFields.normal[item_type::kReal4].editing == EditKind::General);

// A unit is ready for list output when the next list-directed WRITE has
// nothing to settle before its first item: it is connected and this writer
// may write it (refusal), its statements are plain with reals rounded to
// NEAREST and a decimal point (kPlainNearest), its records end in a
// line terminator without first-column control (the inline record framing of
// for_put.h), no first record must still settle the file, it is no console
// serving both directions, nothing is read ahead, no record of its own is
// left pending, and its next record is begun. end_statement leaves every
// one of these true after a record; it decides here, once, whether the
// unit's modes keep them true, and marks the unit (list_write_ready). The
// mark holds until something may change them: a statement of another kind
// (the unit table clears it), a failed statement (refuse_statement), a new
// connection, a record framed elsewhere (STOP's). begin_list_write on a
// marked unit goes straight to its items; a build with
// OUTFIELD_CHECK_INVARIANTS checks every such statement against this decision.
bool list_write_ready_now(const LogicalUnitBlock& unit) {
  StatusCode refused = kSuccess;
  const std::uint8_t type = unit.record_type;
  return unit.connected && refusal(unit, &refused) == kSuccess && plain_statement(unit) &&
         list_nearest_modes(edit_modes(unit)) &&
         (type == record_type::kStreamCrLf || type == record_type::kStreamLf) &&
         unit.carriage_control != carriage_control::kFortran && !unit.channel.truncate_pending &&
         !unit.channel.pipe_both_ways && !unit.bidirectional_console &&
         !unit.buffer.holds_read_ahead() && !holds_own_unfinished_record(unit) &&
         unit.buffer.current == text_record_start(unit) && !unit.text_record_ended;
}

#ifdef OUTFIELD_CHECK_INVARIANTS
void check_ready_unit(const LogicalUnitBlock& unit) {
  const char* room_to = text_record_start(unit) + unit.buffer.record_room - 1;
  if (!list_write_ready_now(unit) || unit.buffer.record_limit != room_to) {
    std::fprintf(stderr, "unit %d is marked ready for list output but is not\n", unit.unit);
    std::abort();
  }
}
#else
void check_ready_unit(const LogicalUnitBlock&) {}
#endif

// The statement is over and its unit goes back to the table.
inline StatusCode let_go_of_unit(IoStatement* statement, LogicalUnitBlock* unit) {
  statement->unit = nullptr;
  close_statement(statement);
  return release_held_unit(unit);
}

// end_statement for a unit that is not ready for list output: its record
// ended by its record type and carriage control, a record of its own left
// pending completed, read-ahead given back, the next record begun, and the
// unit decided again (list_write_ready_now). Not on a table's path.
[[gnu::noinline]] StatusCode end_unready_statement(IoStatement* statement, LogicalUnitBlock* unit) {
  StatusCode status = put_text_record(unit);
  if (status == msg::kInternalCheck) raise_internal_check("for_put", __LINE__);
  if (status != kSuccess) return fail_statement(statement, status, status);
  if (holds_own_unfinished_record(*unit)) {
    unit->shared->pending = false;
    unit->shared->pending_unit = nullptr;
  }
  if (give_back_read_ahead(unit) != kSuccess) {
    return fail_statement(statement, msg::kWriteError, msg::kWriteError);
  }
  status = start_text_record(unit);
  if (status != kSuccess) return fail_statement(statement, status, status);
  unit->list_write_ready = list_write_ready_now(*unit);
  return let_go_of_unit(statement, unit);
}

// end_statement's record for a ready unit that does not keep it without a
// call: the record goes out (or the channel keeps it), the next one is begun
// and the unit is released. Out of line, so that a kept record's end saves no
// registers for the write.
[[gnu::hot, gnu::noinline]] StatusCode end_written_statement(IoStatement* statement,
                                                             LogicalUnitBlock* unit) {
  // Nothing is pending or read ahead, and the record type is settled.
  const StatusCode status = put_and_start_terminated_record(unit);
  if (status != kSuccess) return fail_statement(statement, status, status);
  return let_go_of_unit(statement, unit);
}

// Ends the statement after its last item. A buffered unit ready for list
// output keeps its record here (keep_terminated_record); every other record
// is ended out of line. Flattened, so that where the optimiser sees the unit
// table too, the release of the unit is compiled into it.
[[gnu::hot, gnu::noinline, gnu::flatten]] StatusCode end_statement(IoStatement* statement) {
  LogicalUnitBlock* unit = statement->unit;
  if (statement->deferred_status != kSuccess) {
    return fail_statement(statement, statement->deferred_status, statement->deferred_status);
  }
  if (statement->leading_blank && !record_holds_characters(*unit)) {
    if (unit->buffer.record_room < 2)
      return fail_statement(statement, msg::kRecordOverflow, msg::kRecordOverflow);
    put_blank(unit);
  }
  statement->leading_blank = true;
  formatted_state(*unit).last_item_kind = kNoItem;
  if (!unit->list_write_ready) return end_unready_statement(statement, unit);
  if (!keep_terminated_record(unit)) return end_written_statement(statement, unit);
  return let_go_of_unit(statement, unit);
}

// A descriptor's bytes in memory order as a little-endian word would hold
// them.
constexpr std::uint32_t le_word(std::uint32_t word) {
  if constexpr (std::endian::native == std::endian::big) return __builtin_bswap32(word);
  return word;
}

// Out of line, so that an item keeps no room on the stack for the modes.
[[gnu::noinline]] void edit_plain_real_by_modes(float value, char* out,
                                                const LogicalUnitBlock& unit) {
  edit_list_real4(value, out, edit_modes(unit));
}

// The numeric item of a plain statement that fits the record, ended by
// `last`: the record's state moves on first, so that nothing but the
// statement (for the end) outlives the editing, which always fills its
// field.
[[gnu::always_inline]] inline StatusCode place_plain_integer(IoStatement* statement,
                                                             std::int32_t value, bool last) {
  LogicalUnitBlock* unit = statement->unit;
  char* out = unit->buffer.current;
  unit->buffer.current = out + list_fields::kIntegerWidth;
  formatted_state(*unit).last_item_kind = item_type::kInteger4;
  statement->leading_blank = false;
  edit_list_integer(value, out);
  return last ? end_statement(statement) : kSuccess;
}

[[gnu::always_inline]] inline StatusCode place_plain_real(IoStatement* statement, float value,
                                                          bool last) {
  LogicalUnitBlock* unit = statement->unit;
  char* out = unit->buffer.current;
  unit->buffer.current = out + list_fields::kRealWidth;
  formatted_state(*unit).last_item_kind = item_type::kReal4;
  statement->leading_blank = false;
  if (statement->plain == kPlainNearest) [[likely]] {
    edit_list_real4_nearest(value, out);
  } else {
    edit_plain_real_by_modes(value, out, *unit);
  }
  return last ? end_statement(statement) : kSuccess;
}

// Every item that is not a plain statement's number. Out of line, so that
// the plain path saves few registers.
[[gnu::noinline]] StatusCode transfer_any_item(IoStatement* statement,
                                               const std::uint8_t* descriptor,
                                               const void* argument) {
  Item item;
  if (!decode_item(descriptor, &item))
    return fail_statement(statement, msg::kInvalidArgument, msg::kInvalidArgument);
  const StatusCode status = item.type == item_type::kCharacter
                                ? place_character_item(statement, item, argument)
                                : place_number(statement, item, argument);
  if (statement->ended) return status;
  return item.last ? end_statement(statement) : kSuccess;
}

// A plain item's descriptor as one little-endian word (type, passing form,
// terminator, 0) with the bit set that tells the two passing forms of a
// number apart (kValue 1, kAddress 3), so that each of the four plain items
// is one compare.
static_assert((item_form::kValue | 2) == item_form::kAddress);
constexpr std::uint32_t plain_key(std::uint8_t type, std::uint8_t end) {
  return type | std::uint32_t{item_form::kAddress} << 8 | std::uint32_t{end} << 16;
}
constexpr std::uint32_t kIntegerMoreKey = plain_key(item_type::kInteger4, item_end::kMore);
constexpr std::uint32_t kIntegerLastKey = plain_key(item_type::kInteger4, item_end::kLast);
constexpr std::uint32_t kRealMoreKey = plain_key(item_type::kReal4, item_end::kMore);
constexpr std::uint32_t kRealLastKey = plain_key(item_type::kReal4, item_end::kLast);

[[gnu::hot, gnu::always_inline]] inline StatusCode transfer_item(IoStatement* statement,
                                                                 const std::uint8_t* descriptor,
                                                                 const void* argument) {
  if (statement->plain != kNotPlain && descriptor != nullptr && argument != nullptr) [[likely]] {
    std::uint32_t word;
    std::memcpy(&word, descriptor, sizeof word);
    const std::uint32_t key = le_word(word) | std::uint32_t{2} << 8;
    const std::ptrdiff_t room = statement->item_room_end - statement->unit->buffer.current;
    // In the order of a table record's items.
    if (key == kIntegerMoreKey || key == kIntegerLastKey) {
      if (room >= list_fields::kIntegerWidth) {
        std::int32_t value;
        std::memcpy(&value, argument, sizeof value);
        return place_plain_integer(statement, value, key == kIntegerLastKey);
      }
    } else if (key == kRealLastKey || key == kRealMoreKey) {
      if (room >= list_fields::kRealWidth) {
        float value;
        std::memcpy(&value, argument, sizeof value);
        return place_plain_real(statement, value, key == kRealLastKey);
      }
    }
  }
  return transfer_any_item(statement, descriptor, argument);
}

// Connects a unit the statement found unconnected; false when that failed
// and the statement has ended.
[[gnu::noinline]] bool connect_implicitly(IoStatement* statement, LogicalUnitBlock* unit) {
  unit->options =
      (unit->options & ~list_option::kUnitOptions) | (statement->flags & list_option::kUnitOptions);
  const StatusCode status =
      open_implicitly(unit, access_code::kSequential, status_code::kUnknown, form_code::kFormatted);
  if (status == kSuccess) return true;
  // The connection never came about: nothing of it stays on the unit.
  statement->unit = nullptr;
  close_statement(statement);
  statement->deferred_status = resolve_io_error(CleanupKind::ResetUnit, status, status, unit);
  return false;
}

// The statement could not take its unit: it ends with the status, reported
// unless the caller asked for errors back.
[[gnu::noinline]] StatusCode unit_not_taken(IoStatement* statement, StatusCode status) {
  close_statement(statement);
  statement->deferred_status = status & 0xFFFF;
  if ((statement->flags & handling::kError) != 0) return statement->deferred_status;
  emit_message(static_cast<std::uint32_t>(status), 2, statement->unit_number, "unknown");
  return statement->deferred_status;
}

}  // namespace

// The two kinds of a table's records get their fields as constants, so that
// a record reads no table page for them. The two first lines look redundant
// (the table holds the same fields) and are for speed.
ListField list_field(std::uint8_t type_code, bool alternate_fields) {
  if (!alternate_fields && type_code == item_type::kInteger4)
    return kListFields.normal[item_type::kInteger4];
  if (!alternate_fields && type_code == item_type::kReal4)
    return kListFields.normal[item_type::kReal4];
  if (type_code >= kFieldTypeCodes) return ListField{};
  return alternate_fields ? kListFields.alternate[type_code] : kListFields.normal[type_code];
}

namespace {

// The begin of a statement whose unit is not ready for list output (see
// list_write_ready_now): it is connected, refused or settled, and the
// statement's modes are read. false when the statement has ended. Out of
// line, so that the ready unit's begin saves no registers for it.
[[gnu::noinline]] bool settle_unit_for_list_write(IoStatement* statement, LogicalUnitBlock* unit) {
  if (!unit->connected && !connect_implicitly(statement, unit)) return false;
  StatusCode refused = kSuccess;
  StatusCode message = refusal(*unit, &refused);
  if (message != kSuccess) {
    refuse_statement(statement, message, refused);
    return false;
  }

  if (!holds_own_unfinished_record(*unit)) {
    if (give_back_read_ahead(unit) != kSuccess) {
      refuse_statement(statement, msg::kWriteError, msg::kWriteError);
      return false;
    }
    // The record is not blanked first: every character of it is written
    // by the items (a numeric field fills its whole width, the blanks
    // between items are put explicitly), so a fill would only be
    // overwritten.
    const StatusCode status = start_text_record(unit);
    if (status == msg::kInternalCheck) raise_internal_check("for_put", __LINE__);
    if (status != kSuccess) {
      refuse_statement(statement, status, status);
      return false;
    }
  }
  statement->plain = !plain_statement(*unit)                 ? kNotPlain
                     : list_nearest_modes(edit_modes(*unit)) ? kPlainNearest
                                                             : kPlain;
  formatted_state(*unit).last_item_kind = kNoItem;
  note_item_room(statement, *unit);
  return true;
}

// The statement's begin up to its first item: true when the statement is in
// progress with its unit, false when it has ended (the status is its
// deferred_status). Kept apart from the first item, so that the item's
// dispatch can be seen, like the others', where the caller's descriptor is.
// Flattened, so that where the optimiser sees the unit table too, the common
// acquire (take_existing_unit) is compiled into it and costs no call.
[[gnu::hot, gnu::noinline, gnu::flatten]] bool start_list_write(IoStatement* statement,
                                                                std::int32_t unit_number,
                                                                std::uint32_t flags,
                                                                std::uint32_t extension) {
  statement->flags = flags;
  statement->unit_number = unit_number;
  statement->extension = (flags & list_option::kExtensionWord) != 0 ? extension : 0;
  statement->deferred_status = kSuccess;
  statement->ended = false;

  LogicalUnitBlock* unit = nullptr;
  const StatusCode status =
      acquire_unit(unit_number, statement_kind::kFormattedWrite, statement, &unit);
  if (status != kSuccess) {
    unit_not_taken(statement, status);
    return false;
  }
  // acquire_unit has linked the statement with the unit and cleared the
  // unit's per-statement fields; a record another unit left unfinished on the
  // same file or device has been completed by its preparation of the unit.
  statement->ignore_conversion_errors = (flags & list_option::kIgnoreConversionErrors) != 0;
  unit->handling = static_cast<std::uint8_t>(flags & handling::kMask);
  if ((statement->extension & list_option::kSpecifierList) != 0) {
    // This entry point has no place for a list of statement specifiers.
    refuse_statement(statement, msg::kInvalidArgument, msg::kInvalidArgument);
    return false;
  }

  if (unit->list_write_ready) [[likely]] {
    check_ready_unit(*unit);
    statement->plain = kPlainNearest;
    // Its record is begun at the current position, with no first-column
    // control.
    note_item_room(statement, *unit, unit->buffer.current, unit->line_width);
  } else if (!settle_unit_for_list_write(statement, unit)) {
    return false;
  }
  statement->leading_blank = true;
  return true;
}

}  // namespace

// Hot, like every function a record of a table passes through (the list
// writer, the record framing, the channel): they are placed together, so that
// a record touches few code pages. With page-table isolation each system call
// empties the TLB, and unbuffered output makes one call per record.
// Two calls only, so that the optimiser can place it, and with it the first
// item's dispatch, in the caller, where the descriptor is known.
[[gnu::hot]] StatusCode begin_list_write(IoStatement* statement, std::int32_t unit_number,
                                         std::uint32_t flags, const std::uint8_t* descriptor,
                                         const void* item, std::uint32_t extension) {
  if (!start_list_write(statement, unit_number, flags, extension)) [[unlikely]]
    return statement->deferred_status;
  return list_write_item(statement, descriptor, item);
}

// Not hot: the optimised program places it in its cell loop (as it does
// begin_list_write), so this copy serves the other statements and stays out of
// the record's pages.
StatusCode list_write_item(IoStatement* statement, const std::uint8_t* descriptor,
                           const void* item) {
  // A plain statement is one in progress with its unit.
  if (statement->plain != kNotPlain) [[likely]]
    return transfer_item(statement, descriptor, item);
  if (statement->ended) return statement->deferred_status;
  if (statement->unit == nullptr) {
    // No statement was begun with this record.
    if ((statement->flags & handling::kError) != 0) return msg::kInvalidArgument;
    emit_message(msg::kInvalidArgument, 0);
    return msg::kInvalidArgument;
  }
  return transfer_item(statement, descriptor, item);
}

}  // namespace outfield
