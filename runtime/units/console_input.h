// Bytes of the standard input that a unit took from the system and did not
// use, where the system cannot take them back (a pipe or a terminal): the
// operator's next reply, at a pause, begins with them. Without this, what a
// unit read ahead of the console would vanish, and a pause would read past
// it.
#pragma once

#include <cstddef>

namespace outfield {

// Keeps count bytes behind any kept already. False, with nothing kept, when
// no memory could be had for them.
bool keep_console_input(const char* bytes, std::size_t count);

// Takes kept bytes, oldest first, up to room or up to and including the
// first line feed, whichever comes first. Returns the count; *line_end tells
// whether the last byte taken was a line feed.
std::size_t take_console_input(char* out, std::size_t room, bool* line_end);

}  // namespace outfield
