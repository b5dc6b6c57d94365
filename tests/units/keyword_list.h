// Builds the specifier and value lists an OPEN or CLOSE statement passes, the
// way compiled code lays them out.
#pragma once

#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "runtime/units/open_options.h"

namespace outfield::testing {

class SpecifierList {
 public:
  // data() is never null. The descriptors' room is taken at once too: GCC 12
  // warns (wrongly) about the first insert into an empty vector where it
  // inlines one.
  SpecifierList() {
    values_.reserve(16);
    descriptors_.reserve(64);
  }
  // The value list points into the list's own copies of texts.
  SpecifierList(const SpecifierList&) = delete;
  SpecifierList& operator=(const SpecifierList&) = delete;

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
  // A copy of value is kept with the list.
  SpecifierList& text(int code, const std::string& value) {
    const std::string& kept = texts_.emplace_back(value);
    return text(code, kept.data(), static_cast<std::intptr_t>(kept.size()));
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
  std::deque<std::string> texts_;  // stable addresses
};

}  // namespace outfield::testing
