// The standard input's bytes held back for its next reader.
#include "runtime/units/console_input.h"

#include <cstring>
#include <mutex>

#include "runtime/diagnostics/memory.h"

namespace outfield {

namespace {

// [bytes + taken, bytes + size) is still owed to the next reader.
struct KeptInput {
  char* bytes = nullptr;
  std::size_t size = 0;
  std::size_t taken = 0;
};

KeptInput kept;
// Held over every use of kept, so no thread sees bytes, size and taken out of step.
std::mutex kept_lock;

}  // namespace

bool keep_console_input(const char* bytes, std::size_t count) {
  if (count == 0) return true;
  std::lock_guard<std::mutex> hold(kept_lock);
  const std::size_t owed = kept.size - kept.taken;
  if (kept.taken > 0) {
    // With size 10 and taken 4, the six owed bytes move to the front and new ones go in at offset
    // 6. The two ranges may overlap, hence memmove.
    std::memmove(kept.bytes, kept.bytes + kept.taken, owed);
    kept.size = owed;
    kept.taken = 0;
  }
  void* storage = kept.bytes;
  if (resize_memory(owed + count, &storage, owed) != kSuccess) return false;
  kept.bytes = static_cast<char*>(storage);
  std::memcpy(kept.bytes + owed, bytes, count);
  kept.size = owed + count;
  return true;
}

std::size_t take_console_input(char* out, std::size_t room, bool* line_end) {
  *line_end = false;
  std::lock_guard<std::mutex> hold(kept_lock);
  std::size_t count = 0;
  // With "ab\ncd" kept and room 8, one call returns 3 and sets *line_end; the next returns 2 and
  // leaves it false.
  while (count < room && kept.taken < kept.size) {
    const char byte = kept.bytes[kept.taken++];
    out[count++] = byte;
    if (byte == '\n') {
      *line_end = true;
      break;
    }
  }
  if (kept.taken == kept.size) {
    release_memory(kept.bytes);
    // Clears the released pointer and both offsets, so the next keep starts from nothing.
    kept = KeptInput{};
  }
  return count;
}

}  // namespace outfield
