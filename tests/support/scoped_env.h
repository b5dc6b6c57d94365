// Sets an environment variable for the life of the object (nullptr unsets)
// and puts the old value back afterwards.
#pragma once

#include <cstdlib>
#include <string>

#include "support/system.h"

namespace outfield::testing {

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    set_env_var(name, value);
  }
  ~ScopedEnv() { set_env_var(name_.c_str(), had_ ? old_.c_str() : nullptr); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_, old_;
  bool had_ = false;
};

}  // namespace outfield::testing
