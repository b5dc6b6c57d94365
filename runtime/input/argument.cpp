// The command-line argument fetch and its twin with 2-byte index and status.
#include "runtime/input/argument.h"

#include <cstring>
#include <limits>

#include "runtime/io_api.h"
#include "runtime/platform/platform.h"

namespace outfield {

std::int64_t copy_argument(std::int64_t index, char* field, std::int32_t length) {
  std::size_t room = length > 0 ? static_cast<std::size_t>(length) : 0;
  const char* text = nullptr;
  if (index >= 0 && index < platform::argument_count()) {
    text = platform::argument(static_cast<int>(index));
  }
  if (text == nullptr) {
    std::memset(field, ' ', room);
    return -1;
  }
  std::size_t full = std::strlen(text);
  std::size_t copied = full < room ? full : room;
  std::memcpy(field, text, copied);
  std::memset(field + copied, ' ', room - copied);
  return static_cast<std::int64_t>(full);
}

namespace {

// A length beyond the status variable's range is given as the largest value
// it holds, never wrapped into a negative "no argument".
template <typename Status>
void store_length(std::int64_t full, Status* status) {
  if (status == nullptr) return;
  constexpr std::int64_t kLargest = std::numeric_limits<Status>::max();
  *status = static_cast<Status>(full > kLargest ? kLargest : full);
}

}  // namespace

void fetch_argument(const std::int32_t* index, char* field, std::int32_t* status,
                    std::int32_t length) {
  store_length(copy_argument(*index, field, length), status);
}

void fetch_argument_2(const std::int16_t* index, char* field, std::int16_t* status,
                      std::int32_t length) {
  store_length(copy_argument(*index, field, length), status);
}

}  // namespace outfield
