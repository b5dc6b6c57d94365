// The built-in message catalog: number, severity and text of every message
// the run-time can raise, and the names of those numbers.
#pragma once

#include <cstdint>
#include <span>

#include "runtime/status.h"

namespace outfield {

// One message: its number, its severity and its text, a printf-style format
// whose insertions the raiser supplies in placeholder order.
struct CatalogEntry {
  std::uint32_t number;
  Severity severity;
  const char* text;
};

// The whole built-in table, sorted by number, with gaps.
std::span<const CatalogEntry> builtin_catalog();

// The built-in entry of a number, searched from the start of the table;
// nullptr when the number has none.
const CatalogEntry* find_builtin_entry(std::uint32_t number);

// The status value a statement with a status variable receives for a message:
// the message number itself, except 31 for the four access-mismatch messages.
StatusCode status_value_of(StatusCode message);

// Message numbers by name, from the message list. Raise messages through
// these names: each has its entry in the built-in table.
namespace msg {
#define MESSAGE(name, number, severity, text) inline constexpr StatusCode name = number;
#include "runtime/diagnostics/messages.def"
#undef MESSAGE
}  // namespace msg

}  // namespace outfield
