// Share modes on POSIX: held among the regular files this process opens.
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "runtime/platform/busy_flag.h"
#include "runtime/platform/platform.h"
#include "runtime/platform/platform_calls.h"
#include "runtime/platform/platform_posix.h"

namespace outfield::platform {

namespace {

// Windows holds every open of a file to the share modes of its other opens;
// this system holds nobody to them. Among the regular files this process
// opens by name they are held here as Windows holds them, so that a file one
// unit writes without sharing it is not written through a second handle too
// (at a position of its own, over the first one's records), and the refusal
// takes the caller's fall-back to reading as it does there. Other processes
// are not held to them.
struct ShareHold {
  int fd;
  std::uint64_t device;
  std::uint64_t inode;
  unsigned rights;
  unsigned share;
};

ShareHold* holds = nullptr;
std::size_t hold_count = 0;
std::size_t hold_room = 0;
std::atomic<std::int32_t> holds_busy{0};

// Whether sharing lets an open with rights stand beside the open that shares.
bool lets(unsigned sharing, unsigned rights) {
  return ((rights & kRead) == 0 || (sharing & kShareRead) != 0) &&
         ((rights & kWrite) == 0 || (sharing & kShareWrite) != 0);
}

void drop_hold(std::size_t index) { holds[index] = holds[--hold_count]; }

// Holds the new open fd of a file to the share modes of the file's other
// opens, and them to its own: 0; EBUSY when they exclude each other (or the
// holds cannot be had), ENOMEM when there is no room to record it.
int hold_share(int fd, const FileStatus& file, unsigned rights, unsigned share) {
  if (!take_busy_flag(holds_busy)) return EBUSY;
  int refusal = 0;
  for (std::size_t k = 0; k < hold_count;) {
    const ShareHold& held = holds[k];
    if (held.fd == fd) {
      // Closed other than through close_file: the number is a new open now.
      drop_hold(k);
      continue;
    }
    if (held.device == file.device && held.inode == file.inode &&
        (!lets(held.share, rights) || !lets(share, held.rights))) {
      refusal = EBUSY;
    }
    ++k;
  }
  if (refusal == 0 && hold_count == hold_room) {
    const std::size_t room = hold_room == 0 ? 16 : 2 * hold_room;
    void* grown = std::realloc(holds, room * sizeof(ShareHold));
    if (grown == nullptr) {
      refusal = ENOMEM;
    } else {
      holds = static_cast<ShareHold*>(grown);
      hold_room = room;
    }
  }
  if (refusal == 0) holds[hold_count++] = ShareHold{fd, file.device, file.inode, rights, share};
  holds_busy.store(0, std::memory_order_release);
  return refusal;
}

}  // namespace

bool posix::stand_open(int fd, const FileStatus* file, unsigned rights, unsigned share,
                       bool empty) {
  const SystemCalls& calls = system_calls();
  // A probe asks for no rights, which no share mode refuses.
  const bool regular = file != nullptr && file->kind == FileKind::Disk;
  const bool held = regular && (rights & kReadWrite) != 0;
  if (held) {
    const int refusal = hold_share(fd, *file, rights, share);
    if (refusal != 0) {
      calls.close(fd);
      fail(refusal);
      return false;
    }
  }
  if (empty && regular && retry_interrupted([&] { return calls.ftruncate(fd, 0); }) != 0) {
    const int reason = errno;
    if (held) release_share(fd);
    calls.close(fd);
    fail(reason);
    return false;
  }
  return true;
}

void posix::release_share(int fd) {
  // Not to be had: the hold stays until its number is opened again.
  if (!take_busy_flag(holds_busy)) return;
  for (std::size_t k = 0; k < hold_count; ++k) {
    if (holds[k].fd == fd) {
      drop_hold(k);
      break;
    }
  }
  holds_busy.store(0, std::memory_order_release);
}

}  // namespace outfield::platform
