// Builds the specifier and value lists an OPEN or CLOSE statement passes, the
// way compiled code lays them out.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/units/open_spec.h"

namespace outfield::testing {

class SpecifierList {
 public:
  SpecifierList() { values_.reserve(16); }  // data() is never null

  // A character value: its length and address (the text must outlive the
  // list).
  SpecifierList& text(int code, const char* value) {
    return text(code, value, static_cast<std::intptr_t>(std::strlen(value)));
  }
  SpecifierList& text(int code, const char* value, std::intptr_t length) {
    descriptors_.insert(descriptors_.end(),
                        {specifier_type::kCharacter, 4, static_cast<std::uint8_t>(code), 0});
    values_.push_back(length);
    values_.push_back(reinterpret_cast<std::intptr_t>(value));
    return *this;
  }
  SpecifierList& text(int code, const std::string& value) {
    return text(code, value.data(), static_cast<std::intptr_t>(value.size()));
  }
  SpecifierList& integer(int code, std::intptr_t value) {
    descriptors_.insert(descriptors_.end(),
                        {specifier_type::kInteger, 1, static_cast<std::uint8_t>(code), 0});
    values_.push_back(value);
    return *this;
  }
  SpecifierList& message(char* variable, std::int32_t length) {
    return text(specifier::kIoMsg, variable, length);
  }

  const std::uint8_t* specifiers() {
    finished_ = descriptors_;
    finished_.insert(finished_.end(), {specifier_type::kEnd, 0, 0, 0});
    return finished_.data();
  }
  const std::intptr_t* values() const { return values_.data(); }

 private:
  std::vector<std::uint8_t> descriptors_;
  std::vector<std::uint8_t> finished_;
  std::vector<std::intptr_t> values_;
};

}  // namespace outfield::testing
