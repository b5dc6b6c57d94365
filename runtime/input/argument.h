// The command-line argument fetch: one argument copied into a fixed-length
// character field.
#pragma once

#include <cstdint>

namespace outfield {

// Copies argument `index` (0 is the program name) into field, cut at length
// and padded with blanks; the whole field is blanks when there is no such
// argument. Returns the argument's full length, or -1 when there is none.
std::int64_t copy_argument(std::int64_t index, char* field, std::int32_t length);

}  // namespace outfield
