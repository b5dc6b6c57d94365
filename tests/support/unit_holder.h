// Holds a unit on a thread of its own, as an interrupted statement would,
// until told to let go.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "runtime/units/for_lub_mgt.h"

namespace outfield::testing {

class UnitHolder {
 public:
  explicit UnitHolder(std::int32_t unit) : unit_(unit) {
    // Started in the constructor's body because the flags are declared after thread_: in the
    // initializer list the thread could run before they are initialized.
    thread_ = std::thread([this] {
      LogicalUnitBlock* block = nullptr;
      status_ = acquire_unit(unit_, statement_kind::kFormattedWrite, nullptr, &block);
      // Set after status_, which is not atomic: the constructor waits for this flag, so status()
      // reads a finished value.
      holding_ = true;
      while (!let_go_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      // Set before the release, so whoever gets the unit next already sees released() as true.
      released_ = true;
      release_unit(unit_);
    });
    while (!holding_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~UnitHolder() {
    // Without this the loop would never end and join would hang.
    let_go_ = true;
    thread_.join();
  }
  UnitHolder(const UnitHolder&) = delete;
  UnitHolder& operator=(const UnitHolder&) = delete;

  void let_go() { let_go_ = true; }
  bool released() const { return released_; }
  StatusCode status() const { return status_; }

 private:
  std::int32_t unit_;
  std::thread thread_;
  std::atomic<bool> holding_{false}, let_go_{false}, released_{false};
  StatusCode status_ = -99;
};

}  // namespace outfield::testing
