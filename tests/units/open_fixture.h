// A scratch directory for OPEN and CLOSE tests, with helpers that run the
// statements the way compiled code does and look at a unit afterwards.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/io_api.h"
#include "runtime/output/for_put.h"
#include "runtime/units/channel.h"
#include "runtime/units/for_lub_mgt.h"
#include "runtime/units/for_nt_open_proc.h"
#include "runtime/units/for_open.h"
#include "support/read_file.h"
#include "support/run_program.h"
#include "support/system.h"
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

// A name in a directory: the name's slashes become the platform's separator,
// so that the result is the full path as the run-time stores it.
inline std::string joined(const std::string& dir, std::string_view name) {
  constexpr char kSeparator = static_cast<char>(std::filesystem::path::preferred_separator);
  std::string whole = dir + kSeparator + std::string(name);
  std::replace(whole.begin() + static_cast<std::ptrdiff_t>(dir.size()), whole.end(), '/',
               kSeparator);
  return whole;
}

// A name, the DeviceKind classify_device_name gives it and the device it
// names (nullptr for a file).
struct DeviceCase {
  const char* name;
  int kind;
  const char* device;
};

inline void expect_device(const DeviceCase& c) {
  const char* device = "untouched";
  EXPECT_EQ(classify_device_name(c.name, std::strlen(c.name), &device), c.kind) << c.name;
  if (c.device == nullptr) {
    EXPECT_EQ(device, nullptr) << c.name;
  } else {
    EXPECT_STREQ(device, c.device) << c.name;
  }
}

class OpenTest : public ::testing::Test {
 protected:
  // A death test's child that runs the test again works in its parent's
  // directory (TempDir).
  void SetUp() override { dir_ = temp_.path(); }
  void TearDown() override {
    for (int unit : units_) close_statement(unit);
    for (const std::string& name : variables_) set_env_var(name.c_str(), nullptr);
  }

  std::string path(std::string_view name) const { return joined(dir_, name); }

  void make_file(std::string_view name, std::string_view contents) {
    write_file(path(name), std::string(contents));
  }

  void set_env(const char* name, const char* value) {
    set_env_var(name, value);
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

  TempDir temp_;
  std::string dir_;
  std::vector<std::int32_t> units_;
  std::vector<std::string> variables_;
};

// The suites of the OPEN and CLOSE tests, one class each whatever file
// holds their tests (GoogleTest requires it).

// build_file_name on a unit of its own, the name it gives.
class FileNames : public OpenTest {
 protected:
  FileName name_of(std::int32_t unit_number, const char* file, int status = 0,
                   const char* default_path = nullptr, StatusCode expected = kSuccess) {
    LogicalUnitBlock unit;
    unit.unit = unit_number;
    TextValue file_value;
    if (file != nullptr) file_value = TextValue{file, static_cast<std::int32_t>(std::strlen(file))};
    TextValue path_value;
    if (default_path != nullptr) {
      path_value = TextValue{default_path, static_cast<std::int32_t>(std::strlen(default_path))};
    }
    FileName name;
    EXPECT_EQ(build_file_name(&unit, status, file_value, path_value, &name), expected);
    if (name.handle != platform::kNoHandle && !platform::is_standard_handle(name.handle)) {
      platform::close_file(name.handle);
    }
    return name;
  }
  std::string cwd() const { return std::filesystem::current_path().string(); }
};

class Connect : public OpenTest {};

class OpenClose : public OpenTest {
 protected:
  // Waits up to five seconds for a file that a started program makes or
  // removes.
  bool eventually(const std::string& name, bool present) {
    for (int i = 0; i < 500; ++i) {
      if (file_exists(name) == present) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // A submitted script runs on its own: its output file exists before it
  // holds what the script writes.
  bool eventually_holds(const std::string& name, const std::string& bytes) {
    for (int i = 0; i < 500; ++i) {
      if (file_exists(name) && read_file(name) == bytes) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
};

}  // namespace outfield::testing
