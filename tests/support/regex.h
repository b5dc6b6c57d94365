// <regex> for tests. GCC 12 warns about its own std::function internals
// (-Wmaybe-uninitialized) when they are inlined under the sanitizers; the
// warning is about the library, not our code.
#pragma once

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop
