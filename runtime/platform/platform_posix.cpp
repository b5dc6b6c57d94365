// Files, names and errors of the platform layer on POSIX systems.
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "runtime/platform/platform.h"
#include "runtime/platform/platform_calls.h"
#include "runtime/platform/platform_posix.h"

extern char** environ;

namespace outfield::platform {

// ---- the native table ------------------------------------------------------

namespace {

FileStatus to_status(const struct stat& st) {
  FileStatus out;
  out.directory = S_ISDIR(st.st_mode);
  if (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)) {
    out.kind = FileKind::Disk;
  } else if (S_ISCHR(st.st_mode)) {
    out.kind = FileKind::Character;
  } else if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) {
    out.kind = FileKind::Pipe;
  }
  out.device = static_cast<std::uint64_t>(st.st_dev);
  out.inode = static_cast<std::uint64_t>(st.st_ino);
  out.size = static_cast<std::int64_t>(st.st_size);
  return out;
}

int native_open(const char* path, int flags, unsigned mode) {
  return ::open(path, flags, static_cast<mode_t>(mode));
}
int native_close(int fd) { return ::close(fd); }
long native_read(int fd, void* destination, std::size_t count) {
  return ::read(fd, destination, count);
}
std::int64_t native_lseek(int fd, std::int64_t offset, int whence) {
  return ::lseek(fd, static_cast<off_t>(offset), whence);
}
int native_ftruncate(int fd, std::int64_t length) {
  return ::ftruncate(fd, static_cast<off_t>(length));
}
int native_fstat(int fd, FileStatus* out) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return -1;
  *out = to_status(st);
  return 0;
}
int native_stat(const char* path, FileStatus* out) {
  struct stat st;
  if (::stat(path, &st) != 0) return -1;
  *out = to_status(st);
  return 0;
}
int native_unlink(const char* path) { return ::unlink(path); }
char* native_getcwd(char* buffer, std::size_t size) { return ::getcwd(buffer, size); }
int native_mkostemp(char* name_template, int flags) { return ::mkostemp(name_template, flags); }
long native_readlink(const char* path, char* buffer, std::size_t size) {
  return ::readlink(path, buffer, size);
}
void* native_map_pages(std::size_t bytes) {
  void* address =
      ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return address == MAP_FAILED ? nullptr : address;
}
int native_unmap_pages(void* address, std::size_t bytes) { return ::munmap(address, bytes); }

int native_spawn(int* pid, const char* path, char* const* argv, bool search_path) {
  // The run-time ignores the write signals and blocks the console events; a
  // child must start with every signal at its default disposition and none
  // blocked, or it would inherit them.
  posix_spawnattr_t attributes;
  int rc = posix_spawnattr_init(&attributes);
  if (rc != 0) {
    errno = rc;
    return -1;
  }
  sigset_t defaults;
  sigset_t empty;
  sigfillset(&defaults);
  sigemptyset(&empty);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &empty);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t child = 0;
  rc = search_path ? posix_spawnp(&child, path, nullptr, &attributes, argv, environ)
                   : posix_spawn(&child, path, nullptr, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  if (rc != 0) {
    errno = rc;
    return -1;
  }
  *pid = static_cast<int>(child);
  return 0;
}

int native_wait_child(int pid, int* status) {
  int raw = 0;
  if (::waitpid(static_cast<pid_t>(pid), &raw, 0) == -1) return -1;
  *status = raw;
  return 0;
}

}  // namespace

constinit const SystemCalls posix::kNativeCalls = {
    native_open,      native_close,       native_read,     posix::native_write,
    native_lseek,     native_ftruncate,   native_fstat,    native_stat,
    native_unlink,    native_getcwd,      native_mkostemp, native_readlink,
    native_map_pages, native_unmap_pages, native_spawn,    native_wait_child,
};

constinit std::atomic<const SystemCalls*> posix::active_calls{&posix::kNativeCalls};

using posix::active_calls;
using posix::kNativeCalls;

const SystemCalls& native_system_calls() { return kNativeCalls; }

const SystemCalls& system_calls() { return *active_calls.load(std::memory_order_acquire); }

const SystemCalls* install_system_calls(const SystemCalls* table) {
  return active_calls.exchange(table != nullptr ? table : &kNativeCalls, std::memory_order_acq_rel);
}

// ---- errors ----------------------------------------------------------------

namespace {

thread_local SystemError current_error;

ErrorMeaning meaning_of(int native, bool naming) {
  switch (native) {
    case 0: return ErrorMeaning::None;
    case ENOENT: return ErrorMeaning::FileNotFound;
    case ENOTDIR: return ErrorMeaning::PathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR: return ErrorMeaning::AccessDenied;
    case EROFS: return ErrorMeaning::WriteProtect;
    case EEXIST: return ErrorMeaning::AlreadyExists;
    case EMFILE:
    case ENFILE: return ErrorMeaning::TooManyOpenFiles;
    case ENAMETOOLONG: return ErrorMeaning::FilenameTooLong;
    case ELOOP: return ErrorMeaning::BadPathname;
    case ETXTBSY:
    case EBUSY: return ErrorMeaning::SharingViolation;
    case ENXIO:
    case ENODEV: return ErrorMeaning::BadUnit;
    case EPIPE: return ErrorMeaning::BrokenPipe;
    case ENOSPC:
    case EDQUOT: return ErrorMeaning::DiskFull;
    case EBADF: return ErrorMeaning::InvalidHandle;
    case ENOMEM: return ErrorMeaning::NotEnoughMemory;
    case EINVAL:
    case EILSEQ: return naming ? ErrorMeaning::InvalidName : ErrorMeaning::Other;
    default: return ErrorMeaning::Other;
  }
}

// A missing name is a missing file when its directory exists, otherwise a
// missing path. native is the errno of the failed call.
void fail_missing(const char* name, int native) {
  ErrorMeaning meaning = ErrorMeaning::FileNotFound;
  const char* slash = std::strrchr(name, '/');
  if (name[0] == '\0') {
    meaning = ErrorMeaning::PathNotFound;
  } else if (slash != nullptr) {
    std::size_t length = slash == name ? 1 : static_cast<std::size_t>(slash - name);
    char parent[PATH_MAX];
    FileStatus status;
    if (length >= sizeof parent) {
      meaning = ErrorMeaning::PathNotFound;
    } else {
      std::memcpy(parent, name, length);
      parent[length] = '\0';
      if (posix::retry_interrupted([&] { return system_calls().stat(parent, &status); }) != 0 ||
          !status.directory) {
        meaning = ErrorMeaning::PathNotFound;
      }
    }
  }
  current_error = SystemError{meaning, native};
}

// Records the failure of a call about a name.
void fail_name(const char* name, int native) {
  if (native == ENOENT) {
    fail_missing(name, native);
  } else {
    posix::fail(native, true);
  }
}

}  // namespace

void posix::fail(int native, bool naming) {
  current_error = SystemError{meaning_of(native, naming), native};
}

SystemError last_error() { return current_error; }
void set_last_error(SystemError error) { current_error = error; }
void clear_last_error() { current_error = SystemError{}; }

std::size_t error_text(std::int32_t native, char* out, std::size_t room) {
  if (room == 0) return 0;
  out[0] = '\0';
  // Codes the system has no name for only get a made-up "Unknown error" text.
  if (native == 0 || strerrorname_np(native) == nullptr) return 0;
  char buffer[256];
  const char* text = strerror_r(native, buffer, sizeof buffer);
  if (text == nullptr) return 0;
  std::size_t length = std::min(std::strlen(text), room - 1);
  std::memcpy(out, text, length);
  out[length] = '\0';
  return length;
}

// ---- files -----------------------------------------------------------------

namespace {

constexpr int kNotAPipe = -2;

// A pipe or FIFO that will be narrowed before its first transfer opens for
// reading alone, without waiting for a writer. Opened for writing too, it
// would be a writer of its own until then, and no reader opened later could
// tell a writer that came and went without writing from one not yet come:
// the system ends a FIFO reader's wait (a hang-up) once no writer is left
// of those there at the reader's open or come since, and the handle's own
// writing half would count among them. The handle, kNoHandle with the
// error, or kNotAPipe.
int open_pipe_reader(const SystemCalls& calls, const char* name, int flags) {
  FileStatus status;
  if (posix::retry_interrupted([&] { return calls.stat(name, &status); }) != 0 ||
      status.kind != FileKind::Pipe) {
    return kNotAPipe;
  }
  // Refused writing is refused at the open, as an open both ways would
  // refuse it, so that the caller's fall-back to reading stays the same.
  if (::faccessat(AT_FDCWD, name, W_OK, AT_EACCESS) != 0) {
    fail_name(name, errno);
    return static_cast<int>(kNoHandle);
  }
  const int reading = (flags & ~O_ACCMODE) | O_RDONLY | O_NONBLOCK;
  int fd = posix::retry_interrupted([&] { return calls.open(name, reading, 0666); });
  if (fd == -1) {
    fail_name(name, errno);
    return static_cast<int>(kNoHandle);
  }
  // Only the open was not to wait; reads wait for data as on any pipe.
  const int mode = ::fcntl(fd, F_GETFL);
  if (mode == -1 || ::fcntl(fd, F_SETFL, mode & ~O_NONBLOCK) == -1) {
    const int native = errno;
    calls.close(fd);
    posix::fail(native);
    return static_cast<int>(kNoHandle);
  }
  return fd;
}

}  // namespace

Handle open_file(const char* name, unsigned rights, unsigned share, Disposition disposition) {
  int flags = O_CLOEXEC | O_NOCTTY;
  switch (rights & kReadWrite) {
    case kRead: flags |= O_RDONLY; break;
    case kWrite: flags |= O_WRONLY; break;
    case kReadWrite: flags |= O_RDWR; break;
    default: flags |= O_RDONLY; break;  // a probe for identity or kind
  }
  switch (disposition) {
    case Disposition::CreateNew: flags |= O_CREAT | O_EXCL; break;
    case Disposition::CreateAlways:
      // Emptied only once the share modes let the open stand.
      flags |= (rights & kWrite) != 0 ? O_CREAT : O_CREAT | O_TRUNC;
      break;
    case Disposition::OpenAlways: flags |= O_CREAT; break;
    case Disposition::OpenExisting: break;
  }
  const SystemCalls& calls = system_calls();
  if ((rights & kNarrowedLater) != 0 && (rights & kReadWrite) == kReadWrite) {
    const int reader = open_pipe_reader(calls, name, flags);
    if (reader != kNotAPipe) return reader;
  }
  int fd = posix::retry_interrupted([&] { return calls.open(name, flags, 0666); });
  if (fd == -1) {
    fail_name(name, errno);
    return kNoHandle;
  }
  // A directory opens for reading on POSIX, but is no file to connect to.
  FileStatus status;
  const bool known = posix::retry_interrupted([&] { return calls.fstat(fd, &status); }) == 0;
  if (known && status.directory) {
    calls.close(fd);
    posix::fail(EISDIR, true);
    return kNoHandle;
  }
  const bool empty = disposition == Disposition::CreateAlways && (rights & kWrite) != 0;
  if (!posix::stand_open(fd, known ? &status : nullptr, rights, share, empty)) return kNoHandle;
  return fd;
}

bool read_file(Handle handle, void* destination, std::size_t count, std::size_t* got) {
  *got = 0;
  const SystemCalls& calls = system_calls();
  std::size_t ask = std::min<std::size_t>(count, SSIZE_MAX);
  long result = posix::retry_interrupted(
      [&] { return calls.read(static_cast<int>(handle), destination, ask); });
  if (result == -1) {
    if (errno == EPIPE) return true;  // a closed pipe on input reads as end of file
    posix::fail(errno);
    return false;
  }
  *got = static_cast<std::size_t>(result);
  return true;
}

// Through the table in use; the build's write file (raw or C library) makes
// write_file of it. Never inlined into it: the raw write's common case then
// saves no registers for this one's loop.
[[gnu::noinline]] bool posix::write_file_through_table(Handle handle, const void* bytes,
                                                       std::size_t count, std::size_t* written) {
  *written = 0;
  if (count == 0) return true;
  const SystemCalls* calls = active_calls.load(std::memory_order_acquire);
  std::size_t ask = std::min<std::size_t>(count, SSIZE_MAX);
  long result = posix::retry_interrupted([&] {
    return calls == &kNativeCalls ? posix::native_write(static_cast<int>(handle), bytes, ask)
                                  : calls->write(static_cast<int>(handle), bytes, ask);
  });
  if (result == -1) {
    posix::fail(errno);
    return false;
  }
  *written = static_cast<std::size_t>(result);
  return true;
}

std::int64_t seek(Handle handle, std::int64_t offset, SeekFrom from) {
  int whence = from == SeekFrom::Begin ? SEEK_SET : from == SeekFrom::Current ? SEEK_CUR : SEEK_END;
  std::int64_t result = posix::retry_interrupted(
      [&] { return system_calls().lseek(static_cast<int>(handle), offset, whence); });
  if (result == -1) posix::fail(errno);
  return result;
}

bool truncate_here(Handle handle) {
  const SystemCalls& calls = system_calls();
  int fd = static_cast<int>(handle);
  std::int64_t here = posix::retry_interrupted([&] { return calls.lseek(fd, 0, SEEK_CUR); });
  if (here == -1) {
    posix::fail(errno);
    return false;
  }
  if (posix::retry_interrupted([&] { return calls.ftruncate(fd, here); }) == -1) {
    posix::fail(errno);
    return false;
  }
  return true;
}

FileKind file_kind(Handle handle) {
  FileStatus status;
  if (posix::retry_interrupted(
          [&] { return system_calls().fstat(static_cast<int>(handle), &status); }) != 0) {
    posix::fail(errno);
    return FileKind::Unknown;
  }
  return status.kind;
}

bool narrow_pipe(Handle handle, unsigned rights) {
  const SystemCalls& calls = system_calls();
  const int fd = static_cast<int>(handle);
  FileStatus status;
  if (posix::retry_interrupted([&] { return calls.fstat(fd, &status); }) != 0 ||
      status.kind != FileKind::Pipe) {
    return false;
  }
  // The pipe as the process's descriptor table names it: "pipe:[...]" for
  // an unnamed pipe, whose other side was there from its creation, else the
  // FIFO's path.
  char self[32];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  char target[PATH_MAX];
  long length =
      posix::retry_interrupted([&] { return calls.readlink(self, target, sizeof target - 1); });
  if (length < 0) return false;
  target[length] = '\0';
  const bool named = std::strncmp(target, "pipe:", 5) != 0;
  const int mode = ::fcntl(fd, F_GETFL);
  if (mode == -1) return false;
  int narrow = -1;
  if (rights != kWrite && (mode & O_ACCMODE) == O_RDONLY) {
    // Opened for reading alone (open_pipe_reader), so no writer of its own
    // hides the end. A read with no writer there would end at once, so a
    // named FIFO's first is held back until a writer has left bytes or has
    // come and gone again: before any writer came, neither is seen.
    if (named) {
      struct pollfd ready = {fd, POLLIN, 0};
      if (posix::retry_interrupted([&] { return ::poll(&ready, 1, -1); }) == -1) return false;
    }
    return true;
  }
  if (rights == kWrite) {
    // Opened while this handle is still a reader, the new one does not wait,
    // and a writer stays from then on (a handle opened both ways was one
    // already), so a reader never sees a false end.
    narrow = posix::retry_interrupted(
        [&] { return calls.open(self, O_WRONLY | O_CLOEXEC | O_NOCTTY, 0); });
  } else {
    if (named) {
      // This handle is a writer, so no end can be seen yet: wait for the
      // first bytes, which a writer leaves in the pipe even once it is gone.
      struct pollfd ready = {fd, POLLIN, 0};
      if (posix::retry_interrupted([&] { return ::poll(&ready, 1, -1); }) == -1) return false;
    }
    // Opened while this handle is still a writer, the new one does not wait,
    // and the pipe with its bytes lives on across the swap.
    narrow = posix::retry_interrupted(
        [&] { return calls.open(self, O_RDONLY | O_CLOEXEC | O_NOCTTY, 0); });
  }
  if (narrow == -1) return false;
  const bool moved = posix::retry_interrupted([&] { return ::dup3(narrow, fd, O_CLOEXEC); }) != -1;
  calls.close(narrow);
  if (moved && named && rights == kWrite) {
    // Now only a writer: an open for writing by name waits for a reader.
    int waited = posix::retry_interrupted(
        [&] { return calls.open(target, O_WRONLY | O_CLOEXEC | O_NOCTTY, 0); });
    if (waited != -1) calls.close(waited);
  }
  return moved;
}

bool file_identity(Handle handle, FileIdentity* out) {
  FileStatus status;
  if (posix::retry_interrupted(
          [&] { return system_calls().fstat(static_cast<int>(handle), &status); }) != 0) {
    posix::fail(errno);
    return false;
  }
  out->device = status.device;
  out->inode = status.inode;
  return true;
}

bool same_file(const char* name, Handle handle) {
  FileStatus named;
  if (posix::retry_interrupted([&] { return system_calls().stat(name, &named); }) != 0) {
    fail_name(name, errno);
    return false;
  }
  FileIdentity open;
  return file_identity(handle, &open) && open.device == named.device && open.inode == named.inode;
}

bool close_file(Handle handle) {
  if (handle == kNoHandle) {
    posix::fail(EBADF);
    return false;
  }
  posix::release_share(static_cast<int>(handle));
  // Never started again: after EINTR the descriptor is already released, and
  // a second close could hit a descriptor another thread has just opened.
  if (system_calls().close(static_cast<int>(handle)) == -1 && errno != EINTR) {
    posix::fail(errno);
    return false;
  }
  return true;
}

bool delete_file(const char* name) {
  if (posix::retry_interrupted([&] { return system_calls().unlink(name); }) == -1) {
    fail_name(name, errno);
    return false;
  }
  return true;
}

// ---- names -----------------------------------------------------------------

std::size_t max_path_length() { return PATH_MAX; }

char path_separator() { return '/'; }
bool is_path_separator(char c) { return c == '/'; }
const char* base_name(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

const char* null_device_name() { return "/dev/null"; }
bool has_port_devices() { return false; }

namespace {

// Appends the components of path to out[0, *length), folding "." and "..".
// out already holds an absolute path without trailing slash ("" is the root).
bool fold_components(const char* path, char* out, std::size_t room, std::size_t* length) {
  const char* p = path;
  while (*p != '\0') {
    while (*p == '/') ++p;
    const char* end = p;
    while (*end != '\0' && *end != '/') ++end;
    std::size_t size = static_cast<std::size_t>(end - p);
    if (size == 0 || (size == 1 && p[0] == '.')) {
      // nothing to add
    } else if (size == 2 && p[0] == '.' && p[1] == '.') {
      while (*length > 0 && out[*length - 1] != '/') --*length;
      if (*length > 0) --*length;  // the slash before the dropped component
    } else {
      if (*length + 1 + size >= room) return false;
      out[(*length)++] = '/';
      std::memcpy(out + *length, p, size);
      *length += size;
    }
    p = end;
  }
  return true;
}

}  // namespace

std::size_t full_path(const char* name, char* out, std::size_t room) {
  if (name == nullptr || name[0] == '\0') {
    posix::fail(ENOENT, true);
    return 0;
  }
  // Built in a scratch buffer so that out is untouched on failure and may
  // even be the name itself.
  char result[PATH_MAX + 1];
  std::size_t length = 0;
  if (name[0] != '/') {
    char cwd[PATH_MAX];
    char* found = nullptr;
    do {
      found = system_calls().getcwd(cwd, sizeof cwd);
    } while (found == nullptr && errno == EINTR);
    if (found == nullptr) {
      posix::fail(errno);
      return 0;
    }
    if (!fold_components(cwd, result, sizeof result, &length)) {
      posix::fail(ENAMETOOLONG, true);
      return 0;
    }
  }
  if (!fold_components(name, result, sizeof result, &length)) {
    posix::fail(ENAMETOOLONG, true);
    return 0;
  }
  std::size_t name_length = std::strlen(name);
  bool trailing_slash = name[name_length - 1] == '/';
  if (length == 0 || trailing_slash) {
    if (length + 1 >= sizeof result) {
      posix::fail(ENAMETOOLONG, true);
      return 0;
    }
    result[length++] = '/';
  }
  if (length + 1 > room) {
    posix::fail(ENAMETOOLONG, true);
    return 0;
  }
  std::memcpy(out, result, length);
  out[length] = '\0';
  return length;
}

std::size_t temp_directory(char* out, std::size_t room) {
  const char* dir = get_env("TMPDIR");
  if (dir == nullptr || dir[0] == '\0') dir = "/tmp";
  std::size_t length = std::strlen(dir);
  while (length > 1 && dir[length - 1] == '/') --length;
  if (length + 1 > room) {
    posix::fail(ENAMETOOLONG, true);
    return 0;
  }
  std::memcpy(out, dir, length);
  out[length] = '\0';
  return length;
}

Handle create_temp_file(const char* dir, const char* prefix, bool delete_on_close, char* out,
                        std::size_t room) {
  char directory[PATH_MAX];
  if (dir == nullptr || dir[0] == '\0') {
    if (temp_directory(directory, sizeof directory) == 0) return kNoHandle;
    dir = directory;
  }
  if (prefix == nullptr) prefix = "";
  std::size_t dir_length = std::strlen(dir);
  while (dir_length > 1 && dir[dir_length - 1] == '/') --dir_length;
  bool add_slash = dir[dir_length - 1] != '/';
  std::size_t prefix_length = std::strlen(prefix);
  static constexpr char kUnique[] = "XXXXXX";
  std::size_t length = dir_length + (add_slash ? 1 : 0) + prefix_length + sizeof kUnique - 1;
  if (length + 1 > room || length + 1 > PATH_MAX) {
    posix::fail(ENAMETOOLONG, true);
    return kNoHandle;
  }
  char name[PATH_MAX];
  std::size_t at = 0;
  std::memcpy(name, dir, dir_length);
  at += dir_length;
  if (add_slash) name[at++] = '/';
  std::memcpy(name + at, prefix, prefix_length);
  at += prefix_length;
  std::memcpy(name + at, kUnique, sizeof kUnique);  // with its NUL

  const SystemCalls& calls = system_calls();
  int fd = posix::retry_interrupted([&] {
    std::memcpy(name + at, kUnique, sizeof kUnique);  // mkostemp spoils the pattern
    return calls.mkostemp(name, O_CLOEXEC);
  });
  if (fd == -1) {
    // The name is made here, so a missing entry can only be the directory.
    int native = errno;
    if (native == ENOENT) {
      set_last_error(SystemError{ErrorMeaning::PathNotFound, native});
    } else {
      posix::fail(native, true);
    }
    return kNoHandle;
  }
  // Once unlinked the file lives exactly as long as its descriptor, so it goes
  // away however the process ends.
  if (delete_on_close) calls.unlink(name);
  std::memcpy(out, name, length + 1);
  return fd;
}

Handle standard_handle(StdStream which) { return static_cast<Handle>(which); }

bool is_standard_handle(Handle handle) { return handle >= 0 && handle <= 2; }

}  // namespace outfield::platform
