/*
 * Builds the argument lists of the run-time's OPEN and list-directed WRITE by hand and calls them,
 * turning a return other than kSuccess into a fatal failure that leaves only the helper, not the
 * test that called it.
 */
#include "support/buffered_units.h"

#include <gtest/gtest.h>

#include "runtime/io_api.h"
#include "support/scoped_env.h"
#include "units/keyword_list.h"

namespace outfield::testing {

void open_buffered(std::int32_t unit, const std::string& path) {
  SpecifierList list;
  list.text(specifier::kFile, path)
      .text(specifier::kStatus, "REPLACE")
      .text(specifier::kBuffered, "YES");
  IoStatement statement;
  ASSERT_EQ(open_unit(&statement, unit, 0x8384FF01, list.specifiers(), list.values(), 0), kSuccess);
}

void write_text(std::int32_t unit, const std::string& text) {
  static const std::uint8_t descriptor[] = {item_type::kCharacter, item_form::kCharacter,
                                            item_end::kLast, 0};
  // The item points into text and carries its length, so a zero byte inside does not end it early.
  const CharacterArg item{static_cast<std::int32_t>(text.size()), text.data()};
  IoStatement statement;
  ASSERT_EQ(begin_list_write(&statement, unit, 0, descriptor, &item, 0), kSuccess);
}

void write_held_record(std::int32_t unit, const std::string& path, const std::string& text) {
  // Unit 7 gives FORT7.
  const std::string variable = "FORT" + std::to_string(unit);
  ScopedEnv name(variable.c_str(), path.c_str());
  ScopedEnv buffered("FORT_BUFFERED", "yes");
  write_text(unit, text);
}

}  // namespace outfield::testing
