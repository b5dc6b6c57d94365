// The data format's tests of sources and their order: the units' formats,
// and a scratch directory with the format variables cleared.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/input/foreign_formats.h"
#include "runtime/io_api.h"
#include "runtime/units/conversion_settings.h"
#include "support/system.h"
#include "units/open_fixture.h"

namespace outfield::testing {

// A unit's conversion flag, big-endian flag and foreign kind.
struct Format {
  bool active, big;
  std::uint8_t kind;
  bool operator==(const Format&) const = default;
};
inline constexpr Format kNative{false, false, foreign_kind::kNone};
inline constexpr Format kBig{true, true, foreign_kind::kNone};
inline constexpr Format kVaxD{true, false, foreign_kind::kVaxD};
// It has the same two flags as kBig, so only the kind tells the two apart in a comparison.
inline constexpr Format kIbm{true, true, foreign_kind::kIbm};

// A row for expect_source; name appears in the failure text of both checks.
struct SourceCase {
  const char* name;
  std::vector<std::pair<const char*, const char*>> variables;
  const char* convert;  // CONVERT= text, or nullptr
  std::uint32_t flags;
  StatusCode status;
  Format expected;
};

class FormatSettings : public OpenTest {
 protected:
  // A variable that a case sets has to be in this list for the value it had before the test to
  // come back, since expect_source only unsets it.
  static constexpr const char* kVariables[] =
      {"F_UFMTENDIAN",     "FORT_CONVERT18",     "FORT_CONVERT19", "FORT_CONVERT.bin",
       "FORT_CONVERT_bin", "FOR_FMT_TERMINATOR", "FORT19"};
  void SetUp() override {
    OpenTest::SetUp();
    // An unset variable is saved as an empty string. Saving has to finish before the next loop
    // unsets the variables.
    for (const char* name : kVariables)
      saved_.emplace_back(name, ::getenv(name) ? ::getenv(name) : "");
    for (const char* name : kVariables) set_env_var(name, nullptr);
    forget_conversion_settings();
  }
  void TearDown() override {
    OpenTest::TearDown();
    for (const auto& [name, value] : saved_) {
      // An empty saved value goes back as null, the same argument SetUp uses to unset a variable.
      set_env_var(name.c_str(), value.empty() ? nullptr : value.c_str());
    }
    forget_conversion_settings();
  }

  // OPEN (unit, FILE=name, STATUS='UNKNOWN', FORM='UNFORMATTED'[, CONVERT=convert]).
  StatusCode open_unformatted(std::int32_t unit, const std::string& name,
                              const char* convert = nullptr, std::uint32_t flags = kHandled) {
    SpecifierList list;
    list.text(specifier::kFile, path(name))
        .text(specifier::kStatus, "UNKNOWN")
        .text(specifier::kForm, "UNFORMATTED");
    // A null convert leaves the specifier out of the list altogether, so the OPEN carries no
    // CONVERT= rather than an empty one.
    if (convert != nullptr) list.text(specifier::kConvert, convert);
    return open_statement(unit, list, flags);
  }

  // READ (unit) a, b with a status variable.
  StatusCode read_two(std::int32_t unit, std::int32_t* a, std::int32_t* b,
                      std::uint32_t flags = kHandled) {
    // The item descriptors differ in their end mark alone: kMore announces that b follows, kLast
    // ends the statement with it.
    static constexpr std::uint8_t kMore[] = {item_type::kInteger4, item_form::kAddress,
                                             item_end::kMore, 0};
    static constexpr std::uint8_t kLast[] = {item_type::kInteger4, item_form::kAddress,
                                             item_end::kLast, 0};
    IoStatement statement{};
    StatusCode status = begin_unformatted_read(&statement, unit, flags, kMore, a, 0x20);
    // A READ that fails at its beginning or at the first item returns here, and b is not asked
    // for.
    if (status != kSuccess) return status;
    return read_unformatted_item(&statement, kLast, b);
  }

  Format format_of(std::int32_t unit) {
    LogicalUnitBlock* block = block_of(unit);
    // A unit without a block gives both flags false and kind 255, so a null pointer is not
    // followed.
    if (block == nullptr) return {false, false, 255};
    return {block->conversion_active, block->big_endian, block->foreign_kind};
  }

  // One source case: its variables set, the OPEN and the unit's format.
  void expect_source(const SourceCase& c) {
    make_file("in.bin", "");
    for (const auto& [name, value] : c.variables) set_env_var(name, value);
    // This comes after the variables are set and before the OPEN, so that the OPEN works from this
    // case's values and not from settings of an earlier one.
    forget_conversion_settings();
    EXPECT_EQ(open_unformatted(18, "in.bin", c.convert, c.flags), c.status) << c.name;
    // The format is compared for failing cases too, so a row with a nonzero status still has to
    // give the format its unit's block shows afterwards.
    EXPECT_EQ(format_of(18), c.expected) << c.name;
    close_statement(18);
    for (const auto& [name, value] : c.variables) set_env_var(name, nullptr);
  }

  std::vector<std::pair<std::string, std::string>> saved_;
};

}  // namespace outfield::testing
