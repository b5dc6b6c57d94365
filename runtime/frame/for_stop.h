// PAUSE and STOP (statement entry points in io_api.h), and the pieces of
// them that tests reach directly.
#pragma once

#include <cstddef>
#include <cstdint>

namespace outfield {

// The STOP option word bit that makes STOP write its message record on
// unit 6 ("Stop - Program terminated.", "Return code...") instead of the
// bare stop code on unit 0.
inline constexpr std::uint32_t kStopMessageFlag = 1u << 27;

// The operator prompt PAUSE shows for a code (NUL-terminated in out, which
// holds kPauseBufferSize bytes); returns its length.
inline constexpr std::size_t kPauseBufferSize = 1024;
std::size_t build_pause_prompt(const char* code, std::int32_t length, char* out);

}  // namespace outfield
