// The items of an unformatted READ as compiled code passes them, and a READ
// of them on a unit's block, below the statement layer.
#pragma once

#include <cstdint>
#include <vector>

#include "runtime/input/for_rseq.h"
#include "runtime/io_items.h"

namespace outfield::testing {

// One input item of a statement.
struct Item {
  std::uint8_t descriptor[4];
  const void* argument;
};

inline Item integer4(std::int32_t* where, bool last) {
  return Item{{item_type::kInteger4, item_form::kAddress, last ? item_end::kLast : item_end::kMore,
               0},
              where};
}

inline Item real4_block(const BlockArg* block, bool last = true) {
  return Item{{item_type::kReal4, item_form::kBlock, last ? item_end::kLast : item_end::kMore, 0},
              block};
}

// A READ of the given items on a unit's block, without the statement.
inline StatusCode read_on(LogicalUnitBlock* unit, const std::vector<Item>& items) {
  StatusCode status = start_record(unit, items[0].descriptor, items[0].argument);
  for (std::size_t i = 0; status == kSuccess && i < items.size(); ++i) {
    InputItem item;
    status = decode_input_item(items[i].descriptor, items[i].argument, &item);
    if (status == kSuccess && item.present) status = take_input_item(unit, item);
  }
  return status == kSuccess ? finish_record(unit) : status;
}

}  // namespace outfield::testing
