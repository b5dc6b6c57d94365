/*
 * Answers the tests' questions about the process with direct POSIX calls and keeps no state
 * between calls. A platform handle is a file descriptor number here, so it is narrowed to int
 * before each system call.
 */
#include "support/system.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace outfield::testing {

void set_env_var(const char* name, const char* value) {
  if (value != nullptr) {
    ::setenv(name, value, 1);
  } else {
    ::unsetenv(name);
  }
}

std::string host_path(const std::string& build_path) { return build_path; }

std::string temp_root() { return std::filesystem::temp_directory_path().string(); }

bool handle_open(platform::Handle handle) {
  // F_GETFD reads the descriptor's flags and changes nothing; it gives -1 when the number is not
  // open.
  return ::fcntl(static_cast<int>(handle), F_GETFD) != -1;
}

bool handle_inherited(platform::Handle handle) {
  const int flags = ::fcntl(static_cast<int>(handle), F_GETFD);
  // A descriptor passes through exec unless FD_CLOEXEC is set; a closed one counts as not
  // inherited.
  return flags != -1 && (flags & FD_CLOEXEC) == 0;
}

void redirect_standard_streams(const std::string& in, const std::string& out,
                               const std::string& err) {
  const int in_fd = ::open(in.c_str(), O_RDONLY);
  const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::dup2(in_fd, 0);
  ::dup2(out_fd, 1);
  ::dup2(err_fd, 2);
}

int decoded_exit_status(int raw, bool* signaled) {
  *signaled = WIFSIGNALED(raw);
  // A child ended by signal 6 gives 134.
  if (*signaled) return 128 + WTERMSIG(raw);
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// GCC's coverage library: linked into coverage builds only, where the
// preset's linker flags pull this routine in (a weak reference alone would
// not take it from the library).
extern "C" void __gcov_dump() __attribute__((weak));

void write_coverage_counters() {
  if (__gcov_dump != nullptr) __gcov_dump();
}

void end_child(int status) {
  // _Exit does not flush stdio, so buffered output would be lost without this.
  std::fflush(nullptr);
  write_coverage_counters();
  std::_Exit(status);
}

bool is_image_address(std::uint64_t pc, const std::string& path) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  // A file of 1000 bytes accepts 0 to 999. One whose size cannot be read gives false, since the
  // error code overload does not throw.
  return !error && pc < size;
}

const char* null_device_name() { return "/dev/null"; }

std::string echoed_line(const std::string& text) { return text + "\n"; }

}  // namespace outfield::testing
