// The unformatted sequential READ: takes the unit, frames the record, hands
// its bytes to the items in order and ends the statement at the last item.
#include "runtime/input/for_rseq.h"

#include <algorithm>
#include <cstring>

#include "runtime/diagnostics/catalog.h"
#include "runtime/diagnostics/message.h"
#include "runtime/input/foreign_formats.h"
#include "runtime/io_api.h"
#include "runtime/units/channel.h"
#include "runtime/units/for_lub_mgt.h"
#include "runtime/units/for_open.h"
#include "runtime/units/open_options.h"

namespace outfield {

namespace {

// The statement ends with a failure: the unit is released on the way out.
StatusCode fail(IoStatement* statement, LogicalUnitBlock* unit, StatusCode message,
                CleanupKind cleanup = CleanupKind::ReleaseUnit) {
  statement->ended = true;
  statement->unit = nullptr;
  statement->deferred_status = resolve_io_error(cleanup, message, status_value_of(message), unit);
  return statement->deferred_status;
}

// The last item has been taken: whatever the record still holds is passed
// over, the position is noted and the unit released.
StatusCode end_statement(IoStatement* statement, LogicalUnitBlock* unit) {
  StatusCode status = finish_record(unit);
  if (status != kSuccess) return fail(statement, unit, status);
  unit->handling = 0;
  statement->ended = true;
  statement->unit = nullptr;
  release_unit(unit->unit);
  return kSuccess;
}

// One item of the statement: a terminator 2 leaves the statement open for
// the next call, a terminator 1 ends it.
StatusCode item_step(IoStatement* statement, LogicalUnitBlock* unit, const InputItem& item) {
  if (item.present) {
    StatusCode status = take_input_item(unit, item);
    if (status != kSuccess) return fail(statement, unit, status);
  }
  return item.last ? end_statement(statement, unit) : kSuccess;
}

// A deferred record is fetched when its first item arrives; a single block
// that ends the statement receives it straight from the file.
StatusCode fetch_deferred(LogicalUnitBlock* unit, const InputItem& item, char** destination,
                          std::uint64_t* need) {
  unit->reader.deferred = false;
  DirectTarget target{*destination, *need};
  const bool direct = item.last && item.form == item_form::kBlock;
  StatusCode status = fetch_record(unit, nullptr, nullptr, direct ? &target : nullptr);
  *destination = target.destination;
  *need = target.count;
  ++unit->record_count;
  unit->buffer.serve(unit->buffer.current,
                     static_cast<std::size_t>(unit->buffer.record_data_end - unit->buffer.current));
  return status;
}

}  // namespace

StatusCode start_record(LogicalUnitBlock* unit, const std::uint8_t* descriptor,
                        const void* argument) {
  unit->reader.deferred = false;
  unit->reader.direct = false;
  unit->reader.continued = false;
  if (unit->record_type == record_type::kFixed) {
    unit->reader.deferred = true;
    return kSuccess;
  }
  StatusCode status = fetch_record(unit, descriptor, argument);
  if (status != kSuccess || unit->reader.deferred) return status;
  ++unit->record_count;
  unit->buffer.serve(unit->buffer.current,
                     static_cast<std::size_t>(unit->buffer.record_data_end - unit->buffer.current));
  return kSuccess;
}

StatusCode finish_record(LogicalUnitBlock* unit) {
  if (unit->reader.deferred) {
    // A statement without items still takes its record.
    unit->reader.deferred = false;
    StatusCode status = fetch_record(unit, nullptr, nullptr);
    if (status != kSuccess) return status;
    ++unit->record_count;
  }
  // A subrecord whose data ends before its length says is this
  // statement's failure, even when its items are satisfied.
  StatusCode status = drop_subrecord_tail(unit);
  if (status != kSuccess) return status;
  status = skip_rest_of_record(unit);
  // A continued record that breaks off at the end of the file leaves nothing
  // for this statement to miss; the next READ meets the end itself.
  if (status != kSuccess && status != msg::kEndOfFile) return status;
  unit->channel.logical_position = next_record_position(unit);
  return kSuccess;
}

StatusCode take_input_item(LogicalUnitBlock* unit, const InputItem& item) {
  char* destination = item.address;
  std::uint64_t need = item.bytes;
  if (unit->reader.deferred) {
    StatusCode status = fetch_deferred(unit, item, &destination, &need);
    if (status != kSuccess) return status;
  }
  while (need > 0) {
    std::uint64_t available =
        static_cast<std::uint64_t>(unit->buffer.record_data_end - unit->buffer.current);
    if (available > 0) {
      std::uint64_t taken = std::min(available, need);
      std::memcpy(destination, unit->buffer.current, static_cast<std::size_t>(taken));
      unit->buffer.current += taken;
      destination += taken;
      need -= taken;
      continue;
    }
    if (unit->reader.record_remaining > 0) {
      // The subrecord goes on in the file.
      StatusCode status = continue_subrecord(unit, &destination, &need);
      if (status != kSuccess) return status;
      continue;
    }
    if (!unit->reader.continued) return msg::kTooMuchData;
    // The rest of a large item comes straight from the file.
    DirectTarget target{destination, need};
    StatusCode status =
        fetch_record(unit, nullptr, nullptr, need >= unit->buffer.capacity ? &target : nullptr);
    destination = target.destination;
    need = target.count;
    if (status != kSuccess) return status;
  }
  return convert_item_in(item, unit);
}

StatusCode begin_unformatted_read(IoStatement* statement, std::int32_t unit_number,
                                  std::uint32_t flags, const std::uint8_t* descriptor,
                                  const void* argument, std::uint32_t option_word) {
  statement->unit_number = unit_number;
  statement->flags = flags;
  statement->extension = (flags & kFlagOptionWordFollows) != 0 ? option_word : 0;
  statement->ended = false;
  statement->deferred_status = kSuccess;

  LogicalUnitBlock* unit = nullptr;
  StatusCode status = acquire_unit(unit_number, statement_kind::kUnformattedRead, statement, &unit);
  if (status != kSuccess) {
    statement->ended = true;
    statement->deferred_status = status;
    if ((flags & handling::kError) != 0) return status;
    emit_message(static_cast<std::uint32_t>(status), 2, unit_number, "unknown");
    return status;
  }
  statement->unit = unit;
  unit->handling = static_cast<std::uint8_t>(flags & handling::kMask);
  unit->message_variable = nullptr;
  unit->message_variable_length = 0;

  if (!unit->connected) {
    // The READ's compile-time data format goes into the unit as an OPEN's
    // would.
    constexpr std::uint32_t kCompiledFormat =
        open_option::kConversionKindMask | open_option::kBigEndianData;
    unit->options = (unit->options & ~kCompiledFormat) | (flags & kCompiledFormat);
    status =
        open_implicitly(unit, access_code::kSequential, status_code::kOld, form_code::kUnformatted);
    if (status != kSuccess) return fail(statement, unit, status, CleanupKind::ResetUnit);
  }
  if (unit->formatted_form) return fail(statement, unit, msg::kUnformattedOnFormatted);
  if (unit->access == access_code::kDirect) return fail(statement, unit, msg::kSequentialOnDirect);
  take_pipe_direction(unit, platform::kRead);
  if ((statement->extension & kOptionKeywordList) != 0) {
    // The keywords a data transfer may carry (ADVANCE=, SIZE=, EOR= and the
    // like) all belong to formatted transfers.
    return fail(statement, unit, msg::kUnformattedKeyword);
  }
  if (unit->record_type != record_type::kVariable && unit->record_type != record_type::kFixed) {
    return fail(statement, unit, msg::kInconsistentRecordType);
  }
  InputItem first;
  status = decode_input_item(descriptor, argument, &first);
  if (status != kSuccess) return fail(statement, unit, status);

  status = start_record(unit, descriptor, argument);
  if (status != kSuccess) return fail(statement, unit, status);
  return item_step(statement, unit, first);
}

StatusCode read_unformatted_item(IoStatement* statement, const std::uint8_t* descriptor,
                                 const void* argument) {
  // After a failure the program has had its status; a further item only
  // repeats it.
  if (statement->ended || statement->unit == nullptr) return statement->deferred_status;
  LogicalUnitBlock* unit = statement->unit;
  InputItem item;
  StatusCode status = decode_input_item(descriptor, argument, &item);
  if (status != kSuccess) return fail(statement, unit, status);
  return item_step(statement, unit, item);
}

}  // namespace outfield
