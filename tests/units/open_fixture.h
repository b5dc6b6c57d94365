// A scratch directory for OPEN and CLOSE tests, with helpers that run the
// statements the way compiled code does and look at a unit afterwards.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/io_api.h"
#include "runtime/output/for_put.h"
#include "runtime/units/channel.h"
#include "runtime/units/for_lub_mgt.h"
#include "runtime/units/for_open.h"
#include "support/fake_calls.h"
#include "support/read_file.h"
#include "units/keyword_list.h"

namespace outfield::testing {

// The program's flag words: with a status variable (bit 0) and without.
inline constexpr std::uint32_t kHandled = 0x8384FF01;
inline constexpr std::uint32_t kUnhandled = 0x8384FF00;
inline constexpr std::uint8_t kOptionByte = 0x20;

// A message variable's text without its padding.
inline std::string trimmed(const char* text, std::size_t length) {
  std::string value(text, length);
  value.erase(value.find_last_not_of(' ') + 1);
  return value;
}

class OpenTest : public ::testing::Test {
 protected:
  static constexpr const char* kSharedDirectory = "OUTFIELD_OPEN_TEST_DIRECTORY";

  void SetUp() override {
    // A child that re-runs the test for a death test works in its parent's
    // directory.
    if (const char* shared = ::getenv(kSharedDirectory)) {
      dir_ = shared;
      return;
    }
    char pattern[] = "/tmp/outfield_openXXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    for (int unit : units_) close_statement(unit);
    for (const std::string& name : variables_) ::unsetenv(name.c_str());
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  // Death tests that start a fresh process see this test's directory.
  void share_directory_with_children() { set_env(kSharedDirectory, dir_.c_str()); }

  std::string path(std::string_view name) const { return dir_ + "/" + std::string(name); }

  void make_file(std::string_view name, std::string_view contents) {
    int fd = ::open(path(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, contents.data(), contents.size()), static_cast<long>(contents.size()));
    ::close(fd);
  }

  void set_env(const char* name, const char* value) {
    ::setenv(name, value, 1);
    variables_.push_back(name);
  }

  StatusCode open_statement(std::int32_t unit, SpecifierList& list,
                            std::uint32_t flags = kHandled) {
    if (std::find(units_.begin(), units_.end(), unit) == units_.end()) units_.push_back(unit);
    IoStatement statement{};
    return open_unit(&statement, unit, flags, list.specifiers(), list.values(), kOptionByte);
  }

  StatusCode close_statement(std::int32_t unit) {
    SpecifierList none;
    return close_statement(unit, none);
  }
  StatusCode close_statement(std::int32_t unit, SpecifierList& list,
                             std::uint32_t flags = kHandled) {
    IoStatement statement{};
    return close_unit(&statement, unit, flags, list.specifiers(), list.values());
  }

  // OPEN (unit, FILE=name, STATUS=status) with a status variable.
  StatusCode open_file(std::int32_t unit, const std::string& name, const char* status = "UNKNOWN") {
    SpecifierList list;
    list.text(specifier::kFile, name).text(specifier::kStatus, status);
    return open_statement(unit, list);
  }

  // One text record, built in the unit's buffer and ended as the record
  // writer ends it.
  StatusCode write_record(std::int32_t unit, std::string_view text) {
    IoStatement statement{};
    LogicalUnitBlock* block = nullptr;
    StatusCode status = acquire_unit(unit, statement_kind::kFormattedWrite, &statement, &block);
    if (status != kSuccess) return status;
    status = discard_read_ahead(block, 0);
    if (status == kSuccess) status = start_text_record(block);
    if (status == kSuccess) {
      std::memcpy(block->buffer.current, text.data(), text.size());
      block->buffer.current += text.size();
      status = put_text_record(block);
    }
    release_unit(unit);
    return status;
  }

  // The unit's block, looked at between statements (taken with a statement
  // kind that changes nothing on it).
  LogicalUnitBlock* block_of(std::int32_t unit) {
    constexpr int kLooksOnly = 14;
    IoStatement statement{};
    LogicalUnitBlock* block = nullptr;
    if (acquire_unit(unit, kLooksOnly, &statement, &block) != kSuccess) return nullptr;
    release_unit(unit);
    return block;
  }

  std::string dir_;
  std::vector<std::int32_t> units_;
  std::vector<std::string> variables_;
};

}  // namespace outfield::testing
