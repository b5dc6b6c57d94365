// Units with buffered output, for the tests of the ways a run ends: what is
// written stays in the unit's buffer until the unit is closed.
#pragma once

#include <cstdint>
#include <string>

namespace outfield::testing {

// OPEN (unit, FILE=path, STATUS='REPLACE', BUFFERED='YES'); a refused OPEN
// fails the test.
void open_buffered(std::int32_t unit, const std::string& path);

// A list-directed WRITE of one character item; a refused WRITE fails the
// test.
void write_text(std::int32_t unit, const std::string& text);

// A list-directed WRITE of one character item on a unit connected
// implicitly, through FORT<unit>, with FORT_BUFFERED set: the record stays in
// the unit's buffer until the unit is closed. A refused WRITE fails the test.
void write_held_record(std::int32_t unit, const std::string& path, const std::string& text);

}  // namespace outfield::testing
