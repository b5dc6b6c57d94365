// A unit of the table connected by the program's own OPEN statement, so that
// a test's unit is set up exactly as the program's is; the test then adjusts
// only what it tests. CLOSE takes it down when the object goes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "runtime/io_api.h"
#include "runtime/units/channel.h"
#include "runtime/units/for_lub_mgt.h"
#include "units/keyword_list.h"

namespace outfield::testing {

// The program's OPEN: no status variable, but an error branch, so that a
// refused OPEN comes back instead of ending the test program; its option byte.
inline constexpr std::uint32_t kOpenFlags = 0x8384FF00 | handling::kError;
inline constexpr std::uint8_t kOpenOptionByte = 0x20;

class OpenedUnit {
 public:
  OpenedUnit(std::int32_t number, SpecifierList& specifiers, std::uint32_t flags = kOpenFlags)
      : number_(number) {
    IoStatement statement{};
    status_ = open_unit(&statement, number, flags, specifiers.specifiers(), specifiers.values(),
                        kOpenOptionByte);
  }
  ~OpenedUnit() {
    SpecifierList none;
    IoStatement statement{};
    close_unit(&statement, number_, kOpenFlags, none.specifiers(), none.values());
  }
  OpenedUnit(const OpenedUnit&) = delete;
  OpenedUnit& operator=(const OpenedUnit&) = delete;

  StatusCode status() const { return status_; }
  std::int32_t number() const { return number_; }

  // The unit's block, looked at between statements (taken with a statement
  // kind that changes nothing on it); nullptr when the table refuses it.
  LogicalUnitBlock* block() const {
    LogicalUnitBlock* found = nullptr;
    if (acquire_unit(number_, statement_kind::kInspect, nullptr, &found) != kSuccess)
      return nullptr;
    release_unit(number_);
    return found;
  }

  // The block of a unit that must be connected for the test to mean
  // anything: a refused OPEN ends the test program with the reason.
  LogicalUnitBlock& connected_block() const {
    LogicalUnitBlock* found = status_ == kSuccess ? block() : nullptr;
    if (found == nullptr || !found->connected) {
      std::fprintf(stderr, "OPEN of unit %d failed with status %d\n", static_cast<int>(number_),
                   static_cast<int>(status_));
      std::abort();
    }
    return *found;
  }

 private:
  std::int32_t number_;
  StatusCode status_ = -1;
};

// Gives a connected unit a record buffer of another capacity, which no OPEN
// asks for: the small buffers that make records come in parts.
inline bool give_capacity(LogicalUnitBlock& unit, std::uint32_t capacity) {
  free_record_buffer(&unit);
  unit.buffer.capacity = capacity;
  return allocate_record_buffer(&unit);
}

}  // namespace outfield::testing
