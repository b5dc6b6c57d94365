// The unformatted sequential READ statement: its begin, its items and its end
// (the entry points are declared in runtime/io_api.h).
#pragma once

#include <cstdint>

#include "runtime/input/for_get.h"
#include "runtime/status.h"
#include "runtime/units/unit_block.h"

namespace outfield {

// Bits of a READ's flag word and option word beyond the HandlingFlags.
inline constexpr std::uint32_t kFlagOptionWordFollows = 0x80000000;
inline constexpr std::uint32_t kOptionKeywordList = 0x10;

// Takes the statement's record: frames it (or, on a FIXED unit or for a
// single item that takes a large record whole, only marks it deferred until
// that item arrives) and counts it. The first item's descriptor and argument
// decide the deferral. 0 or a message number.
StatusCode start_record(LogicalUnitBlock* unit, const std::uint8_t* descriptor,
                        const void* argument);

// Ends the statement's record: steps over what its items left, continuation
// subrecords included, and notes the file position of the next record.
StatusCode finish_record(LogicalUnitBlock* unit);

// Takes one item's bytes from the unit's current record (taking continuation
// subrecords as needed, a large remainder straight into the item) and brings
// them into the machine's form (convert_item_in). 0 or a message number.
StatusCode take_input_item(LogicalUnitBlock* unit, const InputItem& item);

}  // namespace outfield
