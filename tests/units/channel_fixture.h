// A unit connected to a scratch file for the channel's tests, and records
// like the text table's.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "runtime/platform/platform.h"
#include "runtime/units/channel.h"
#include "support/text_unit.h"

namespace outfield::testing {

// ---- a unit opened on a scratch file ---------------------------------------

class ChannelTest : public ::testing::Test {
 protected:
  // Builds one record at the place a writer would (after the held output)
  // and hands it to the channel, as the record writer does.
  int put_record(const std::string& text) {
    char* start = unit_.buffer.held_end != nullptr ? unit_.buffer.held_end : unit_.buffer.start;
    std::memcpy(start, text.data(), text.size());
    unit_.buffer.current = start + text.size();
    return write_bytes(&unit_, start, text.size());
  }

  // Bytes written through the unit's handle, behind the channel's back.
  bool write_to_file(const std::string& bytes) {
    std::size_t written = 0;
    return platform::write_all(unit_.handle, bytes.data(), bytes.size(), &written) &&
           written == bytes.size();
  }

  // A formatted sequential unit with the program's record sizes, unbuffered.
  testing_support::ScratchTextUnit scratch_{testing_support::TextUnitShape{}};
  LogicalUnitBlock& unit_ = scratch_.unit;
  const std::string path_ = scratch_.path();
};

// A 41-byte record like the ones of the text table.
inline std::string record(int n) {
  char text[64];
  std::snprintf(text, sizeof text, "%12d%12d%15d\r\n", n, n + 1, n * 7);
  return text;
}

}  // namespace outfield::testing
