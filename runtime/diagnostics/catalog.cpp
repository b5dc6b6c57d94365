// The built-in message table. Numbers the run-time never raises are left out;
// a number that is not here has no entry.
#include "runtime/diagnostics/catalog.h"

#include <iterator>

namespace outfield {
namespace {

using enum Severity;

constexpr CatalogEntry kCatalog[] = {
#define MESSAGE(name, number, severity, text) {number, severity, text},
#include "runtime/diagnostics/messages.def"
#undef MESSAGE
};

// The lookup stops once past the number, so the list must stay sorted.
constexpr bool sorted_by_number() {
  for (std::size_t i = 1; i < std::size(kCatalog); ++i) {
    if (kCatalog[i].number <= kCatalog[i - 1].number) return false;
  }
  return true;
}
static_assert(sorted_by_number(), "messages.def is sorted by number, each number once");

}  // namespace

std::span<const CatalogEntry> builtin_catalog() { return kCatalog; }

const CatalogEntry* find_builtin_entry(std::uint32_t number) {
  // Linear from the start, stopping once past the number: the table is small
  // and messages are rare.
  for (const CatalogEntry& entry : kCatalog) {
    if (entry.number == number) return &entry;
    if (entry.number > number) break;
  }
  return nullptr;
}

StatusCode status_value_of(StatusCode message) {
  switch (message) {
    case msg::kStreamNotAllowed:
    case msg::kUnformattedOnFormatted:
    case msg::kFormattedOnUnformatted:
    case msg::kSequentialOnDirect: return msg::kMixedAccessModes;
    default: return message;
  }
}

}  // namespace outfield
