// The system calls beneath the platform layer, gathered in one table that
// tests replace to inject short writes, interrupted calls and failures.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/platform/platform.h"

namespace outfield::platform {

// What a status query on a file or name tells the layer.
struct FileStatus {
  FileKind kind = FileKind::Unknown;  // block devices count as disk files
  bool directory = false;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
};

// Each entry behaves like the system call it is named after: on failure it
// returns -1 (nullptr for the pointer results) and leaves the reason in errno.
// Flags, modes and whence values are the system's own. The layer retries
// EINTR around these calls itself, so a replacement may return it freely.
struct SystemCalls {
  int (*open)(const char* path, int flags, unsigned mode);
  int (*close)(int fd);
  long (*read)(int fd, void* destination, std::size_t count);
  long (*write)(int fd, const void* bytes, std::size_t count);
  std::int64_t (*lseek)(int fd, std::int64_t offset, int whence);
  int (*ftruncate)(int fd, std::int64_t length);
  int (*fstat)(int fd, FileStatus* out);
  int (*stat)(const char* path, FileStatus* out);
  int (*unlink)(const char* path);
  char* (*getcwd)(char* buffer, std::size_t size);
  // Replaces the trailing XXXXXX of name_template and creates the file with
  // O_EXCL; flags are added to the open (O_CLOEXEC).
  int (*mkostemp)(char* name_template, int flags);
  long (*readlink)(const char* path, char* buffer, std::size_t size);
  // Anonymous, zeroed, read/write pages.
  void* (*map_pages)(std::size_t bytes);
  int (*unmap_pages)(void* address, std::size_t bytes);
  // Starts argv[0] (searched on PATH when search_path) with argv; the child
  // gets default dispositions for the signals the run-time ignores.
  int (*spawn)(int* pid, const char* path, char* const* argv, bool search_path);
  // Waits for the child; *status is the raw wait status.
  int (*wait_child)(int pid, int* status);
};

// The table in force, and the operating system's own.
const SystemCalls& system_calls();
const SystemCalls& native_system_calls();

// Makes table the one in force (nullptr brings back the native table) and
// returns the table it replaced. The table must outlive its use.
const SystemCalls* install_system_calls(const SystemCalls* table);

// Puts a copy of a table in force for the lifetime of the object, then brings
// back the one that was in force before.
class ScopedSystemCalls {
 public:
  explicit ScopedSystemCalls(const SystemCalls& table)
      : table_(table), previous_(install_system_calls(&table_)) {}
  ~ScopedSystemCalls() { install_system_calls(previous_); }
  ScopedSystemCalls(const ScopedSystemCalls&) = delete;
  ScopedSystemCalls& operator=(const ScopedSystemCalls&) = delete;

 private:
  SystemCalls table_;
  const SystemCalls* previous_;
};

}  // namespace outfield::platform
