// Yes/no settings read from the environment.
#include "runtime/platform/environment.h"

#include "runtime/platform/platform.h"

namespace outfield {

// Judges a letter value by its first character alone, so "yellow" is a yes.
bool environment_flag(const char* name) {
  const char* value = platform::get_env(name);
  if (value == nullptr || value[0] == '\0') return false;
  switch (value[0]) {
    case 't':
    case 'T':
    case 'y':
    case 'Y': return true;
    default: break;
  }
  bool nonzero = false;
  // Digits are checked, not converted, so a long value cannot overflow; "10x" is still a no.
  for (const char* p = value; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    if (*p != '0') nonzero = true;
  }
  return nonzero;
}

}  // namespace outfield
