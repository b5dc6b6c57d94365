// One list-directed WRITE to standard output (unit 6) through the installed
// run-time: WRITE (6, *) 'consumer', 42.
#include <cstdint>

#include "runtime/io_api.h"

// Writes two items with one list-directed statement: begin_list_write takes the first, marked
// kMore, and list_write_item the second, marked kLast, on the same IoStatement, between
// runtime_startup and runtime_finish, whose result becomes the exit status.
int main() {
  using namespace outfield;
  constexpr std::uint32_t kStatementFlags = 0x8384FF00;
  constexpr std::uint32_t kExtensionWord = 0x20;
  constexpr std::uint8_t kCharacterMore[] = {item_type::kCharacter, item_form::kCharacter,
                                             item_end::kMore, 0};
  constexpr std::uint8_t kIntegerLast[] = {item_type::kInteger4, item_form::kValue, item_end::kLast,
                                           0};
  // The length 8 counts the letters without the terminating null.
  const CharacterArg text{8, "consumer"};
  const std::int32_t value = 42;

  runtime_startup();
  IoStatement statement{};
  begin_list_write(&statement, 6, kStatementFlags, kCharacterMore, &text, kExtensionWord);
  list_write_item(&statement, kIntegerLast, &value);
  return runtime_finish();
}
