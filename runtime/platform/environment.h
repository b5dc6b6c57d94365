// Yes/no settings read from the environment. Many layers consult them, so
// they live beside the platform's own environment access.
#pragma once

namespace outfield {

// True when the environment variable is set to a yes: a value beginning with
// t, T, y or Y, or all decimal digits and not zero ("007" yes; "0", "1x", ""
// and an unset variable no).
bool environment_flag(const char* name);

}  // namespace outfield
