// The list-directed WRITE statements of the list writer's tests, and a unit
// of the table connected to a scratch file for them.
#pragma once

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/io_api.h"
#include "runtime/output/for_wseq_lis.h"
#include "support/child_run.h"
#include "support/system.h"
#include "support/text_unit.h"

namespace outfield::list_writes {

using testing_support::ScratchTextUnit;
using testing_support::TextUnitShape;

// The flag word and extension word of every list-directed WRITE of the
// program; the same with an error branch.
inline constexpr std::uint32_t kProgramFlags = 0x8384FF00;
inline constexpr std::uint32_t kProgramExtension = 0x20;
inline constexpr std::uint32_t kErrorBranch = kProgramFlags | handling::kError;

// ---- statements --------------------------------------------------------------

struct ListItem {
  std::uint8_t type = 0;
  std::string text;
  std::int64_t integer = 0;  // also the bits of a real
};

inline ListItem chars(std::string text) { return {item_type::kCharacter, std::move(text), 0}; }
inline ListItem int4(std::int32_t value) { return {item_type::kInteger4, {}, value}; }
inline ListItem real4(float value) {
  return {item_type::kReal4, {}, std::bit_cast<std::uint32_t>(value)};
}
inline ListItem real4_bits(std::uint32_t bits) { return {item_type::kReal4, {}, bits}; }
inline ListItem of_type(std::uint8_t type, std::int64_t value) { return {type, {}, value}; }

// Runs one WRITE statement: begin_list_write with the first item, then
// list_write_item for the others. The result of every call.
inline std::vector<StatusCode> write_statement(std::int32_t unit,
                                               const std::vector<ListItem>& items,
                                               std::uint32_t flags = kProgramFlags) {
  IoStatement statement{};
  std::vector<StatusCode> results;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const ListItem& item = items[i];
    const bool character = item.type == item_type::kCharacter;
    const std::uint8_t descriptor[4] = {item.type,
                                        character ? item_form::kCharacter : item_form::kValue,
                                        i + 1 == items.size() ? item_end::kLast : item_end::kMore,
                                        0};
    CharacterArg text{static_cast<std::int32_t>(item.text.size()), item.text.data()};
    std::int64_t value = item.integer;  // little-endian: the low bytes come first
    const void* argument =
        character ? static_cast<const void*>(&text) : static_cast<const void*>(&value);
    results.push_back(
        i == 0 ? begin_list_write(&statement, unit, flags, descriptor, argument, kProgramExtension)
               : list_write_item(&statement, descriptor, argument));
  }
  return results;
}

inline StatusCode last_result(std::int32_t unit, const std::vector<ListItem>& items,
                              std::uint32_t flags = kProgramFlags) {
  std::vector<StatusCode> results = write_statement(unit, items, flags);
  return results.back();
}

inline std::string blanks(std::size_t n) { return std::string(n, ' '); }
inline const std::string kCrLf = "\r\n";

// ---- a unit of the table connected to a scratch file ----------------------------

class TableTextUnit {
 public:
  TableTextUnit(std::int32_t number, const TextUnitShape& shape, std::string_view initial = {})
      : text_(shape, initial, number) {}
  TableTextUnit(const TableTextUnit&) = delete;
  TableTextUnit& operator=(const TableTextUnit&) = delete;

  LogicalUnitBlock& unit() { return text_.unit; }
  SharedFileEntry& entry() { return text_.entry; }
  std::string bytes() const { return text_.bytes(); }

 private:
  ScratchTextUnit text_;
};

// The table unit of a death test. A forked child (POSIX) ends without
// destroying what it made, which would leave the unit's directory behind:
// there the parent makes the unit before the death test. A child that runs
// the test again (Windows) works in the parent's directory, where a file the
// parent holds open would refuse it: there the child makes its own.
class DeathTestTableUnit {
 public:
  DeathTestTableUnit(std::int32_t number, const TextUnitShape& shape)
      : number_(number), shape_(shape) {
#ifndef _WIN32
    made_.emplace(number_, shape_);
#endif
  }
  // Called inside the death test.
  LogicalUnitBlock& unit() {
    if (!made_) made_.emplace(number_, shape_);
    return made_->unit();
  }

 private:
  // Made by the parent on both systems: a Windows child makes its unit's
  // directory inside this one, which the parent removes when the test ends.
  testing::TempDir directory_;
  std::int32_t number_;
  TextUnitShape shape_;
  std::optional<TableTextUnit> made_;
};

inline TextUnitShape width(std::uint16_t line_width, std::uint32_t record_buffer_length = 134) {
  TextUnitShape shape;
  shape.line_width = line_width;
  shape.record_buffer_length = record_buffer_length;
  return shape;
}

// Runs body in a child process after setting its environment and starting
// the run-time there; the child's exit status is 0 when every statement of
// body succeeded.
template <typename Body>
int in_fresh_run(const std::vector<std::pair<const char*, std::string>>& environment, Body body) {
  return testing::run_in_child([&] {
           for (const auto& [name, value] : environment) testing::set_env_var(name, value.c_str());
           runtime_startup();
           testing::end_child(body() ? 0 : 1);
         })
      .status;
}

// Whether every statement on the unit succeeded.
inline bool all_succeed(std::int32_t unit, const std::vector<std::vector<ListItem>>& statements) {
  for (const auto& items : statements) {
    if (last_result(unit, items) != kSuccess) return false;
  }
  return true;
}

}  // namespace outfield::list_writes
