// Environment, process, floating point and memory of the platform layer on
// POSIX systems.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cfenv>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include "runtime/platform/platform.h"
#include "runtime/platform/platform_calls.h"
#include "runtime/platform/platform_posix.h"
#include "runtime/platform/platform_signals.h"

namespace outfield::platform {

// ---- child processes ---------------------------------------------------------

namespace {

// Starts argv and, when asked, waits for it; the exit status, or 128 plus the
// signal that ended it, as a shell reports it.
int start_child(const char* path, char* const* argv, bool search_path, bool wait) {
  const SystemCalls& calls = system_calls();
  int pid = 0;
  if (calls.spawn(&pid, path, argv, search_path) != 0) {
    posix::fail(errno, true);
    return -1;
  }
  if (!wait) {
    // Nobody waits for the child: a thread of its own does, so that it does
    // not linger as a zombie until the run ends.
    const auto wait_child = calls.wait_child;
    try {
      std::thread([wait_child, pid] {
        int ignored = 0;
        posix::retry_interrupted([&] { return wait_child(pid, &ignored); });
      }).detach();
    } catch (const std::system_error&) {
      // Without a thread the child is reaped when the run ends.
    }
    return 0;
  }
  int status = 0;
  if (posix::retry_interrupted([&] { return calls.wait_child(pid, &status); }) == -1) {
    posix::fail(errno);
    return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

int run_command_line(const char* line) {
  if (line == nullptr) return -1;
  const char* argv[] = {"sh", "-c", line, nullptr};
  return start_child("/bin/sh", const_cast<char* const*>(argv), false, true);
}

int spawn_program(const char* const* argv, bool wait) {
  if (argv == nullptr || argv[0] == nullptr) {
    posix::fail(EINVAL, true);
    return -1;
  }
  return start_child(argv[0], const_cast<char* const*>(argv), true, wait);
}

void set_startup_arguments(int argc, char** argv) { set_arguments(argc, argv); }

bool submit_file(const char* name, bool remove) {
  if (remove) {
    const char* argv[] = {"/bin/sh", "-c", "/bin/sh -- \"$1\" && rm -f -- \"$1\"",
                          "sh",      name, nullptr};
    return spawn_program(argv, false) == 0;
  }
  const char* argv[] = {"/bin/sh", "--", name, nullptr};
  return spawn_program(argv, false) == 0;
}

bool print_file(const char* name, const char* device) {
  if (device != nullptr && device[0] != '\0') {
    const char* argv[] = {"lp", "-d", device, "--", name, nullptr};
    return spawn_program(argv, true) == 0;
  }
  const char* argv[] = {"lp", "--", name, nullptr};
  return spawn_program(argv, true) == 0;
}

// ---- process -----------------------------------------------------------------

int exit_status_of(std::int64_t value) {
  return value >= 0 && value <= 255 ? static_cast<int>(value) : 255;
}

void abort_process() { std::abort(); }

bool ensure_standard_handles() {
  bool all_open = true;
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is taken, and every lower one is open by
    // now, so the null device lands on fd itself.
    int opened = posix::retry_interrupted([] { return ::open("/dev/null", O_RDWR | O_NOCTTY); });
    if (opened == -1) {
      all_open = false;
    } else if (opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
  return all_open;
}

// No dialog ever comes up here.
void turn_off_error_dialogs() {}

void ignore_write_signals() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  sigaction(SIGPIPE, &action, nullptr);
  sigaction(SIGXFSZ, &action, nullptr);
}

namespace {

// Flush-to-zero and denormals-are-zero live in the SSE control register,
// outside what <cfenv> reaches.
void set_flush_to_zero(bool flush) {
#if defined(__x86_64__) || defined(__i386__)
  constexpr unsigned kFlushToZero = 1u << 15, kDenormalsAreZero = 1u << 6,
                     kUnderflowMask = 1u << 11;
  unsigned csr = 0;
  __asm__ volatile("stmxcsr %0" : "=m"(csr));
  if (flush) {
    csr |= kFlushToZero | kDenormalsAreZero | kUnderflowMask;
  } else {
    csr &= ~(kFlushToZero | kDenormalsAreZero);
  }
  __asm__ volatile("ldmxcsr %0" : : "m"(csr));
#else
  static_cast<void>(flush);
#endif
}

}  // namespace

void set_floating_point_defaults() { set_floating_point_environment(0); }

void set_floating_point_environment(std::uint32_t trap_flags) {
  static constexpr int kTraps[] = {FE_UNDERFLOW, FE_OVERFLOW, FE_DIVBYZERO, FE_INVALID, FE_INEXACT};
  int enabled = 0;
  for (int bit = 0; bit < 5; ++bit) {
    if ((trap_flags >> bit & 1) != 0) enabled |= kTraps[bit];
  }
  fedisableexcept(FE_ALL_EXCEPT);
  std::feclearexcept(FE_ALL_EXCEPT);
  std::fesetround(FE_TONEAREST);
  if (enabled != 0) feenableexcept(enabled);
  set_flush_to_zero((trap_flags >> 16 & 1) != 0);
}

// Every statement asks twice (take and give back its unit): the id is asked
// of the system once per thread, not once per statement.
std::uint32_t current_thread_id() {
  thread_local const std::uint32_t id = static_cast<std::uint32_t>(gettid());
  return id;
}

void sleep_milliseconds(unsigned ms) {
  struct timespec left;
  left.tv_sec = static_cast<time_t>(ms / 1000);
  left.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
  while (nanosleep(&left, &left) == -1 && errno == EINTR) {
  }
}

bool debugger_attached() {
  const SystemCalls& calls = system_calls();
  int fd = posix::retry_interrupted(
      [&] { return calls.open("/proc/self/status", O_RDONLY | O_CLOEXEC, 0); });
  if (fd == -1) return false;
  char text[4096];
  std::size_t size = 0;
  for (;;) {
    long got = posix::retry_interrupted(
        [&] { return calls.read(fd, text + size, sizeof text - 1 - size); });
    if (got <= 0) break;
    size += static_cast<std::size_t>(got);
    if (size == sizeof text - 1) break;
  }
  calls.close(fd);
  text[size] = '\0';
  static constexpr char kTracer[] = "\nTracerPid:";
  const char* field = std::strstr(text, kTracer);
  if (field == nullptr) return false;
  field += sizeof kTracer - 1;
  while (*field == ' ' || *field == '\t') ++field;
  return *field >= '1' && *field <= '9';
}

std::size_t executable_path(char* out, std::size_t room) {
  if (room == 0) return 0;
  long length = system_calls().readlink("/proc/self/exe", out, room);
  if (length == -1) {
    posix::fail(errno);
    return 0;
  }
  if (static_cast<std::size_t>(length) >= room) {  // cut short: no room for the NUL
    posix::fail(ENAMETOOLONG, true);
    return 0;
  }
  out[length] = '\0';
  return static_cast<std::size_t>(length);
}

// ---- memory --------------------------------------------------------------------

void* allocate_block(std::size_t bytes, std::size_t alignment) {
  if (alignment <= alignof(std::max_align_t)) return std::malloc(bytes);
  // aligned_alloc wants a size that is a whole number of alignments.
  std::size_t rounded = (bytes + alignment - 1) & ~(alignment - 1);
  if (rounded < bytes) return nullptr;
  return std::aligned_alloc(alignment, rounded);
}

// The C library's realloc keeps the alignment of an aligned_alloc block.
void* reallocate_block(void* address, std::size_t bytes) { return std::realloc(address, bytes); }

void release_block(void* address) { std::free(address); }

void* reserve_pages(std::size_t bytes) {
  if (bytes == 0) {
    posix::fail(EINVAL);
    return nullptr;
  }
  void* address = system_calls().map_pages(bytes);
  if (address == nullptr) posix::fail(errno);
  return address;
}

void release_pages(void* address, std::size_t bytes) {
  if (address == nullptr) return;
  if (system_calls().unmap_pages(address, bytes) != 0) posix::fail(errno);
}

std::size_t page_size() {
  static const std::size_t size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return size;
}

}  // namespace outfield::platform
