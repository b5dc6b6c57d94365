// One libFuzzer program per target: OUTFIELD_FUZZ_TARGET names the entry
// point of fuzz_targets.h it drives.
#include "fuzz/fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return outfield::fuzz::OUTFIELD_FUZZ_TARGET(data, size);
}
