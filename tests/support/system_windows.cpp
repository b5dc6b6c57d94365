#include "support/system.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace outfield::testing {

namespace {

// Files the test program opens without saying how are binary, as on POSIX:
// GoogleTest reads back what it captured of the standard error stream (a
// death test's, CaptureStderr's) with a plain "r", and in the C run-time's
// text mode every CR LF of the run-time's messages would reach the test as a
// line feed alone.
bool files_are_binary() {
  _fmode = _O_BINARY;
  return true;
}

}  // namespace

// Named so that every test program links this file (tests/CMakeLists.txt
// asks the linker for it): a program that calls nothing here would
// otherwise leave it in the library, with its files in text mode.
extern "C" const bool outfield_test_binary_files = files_are_binary();

void set_env_var(const char* name, const char* value) {
  // _putenv_s keeps the C run-time's copy and the process's own environment
  // (which children inherit) in step; an empty value removes the variable.
  // A variable set to "" cannot be told apart from an unset one here.
  ::_putenv_s(name, value != nullptr ? value : "");
}

std::string host_path(const std::string& build_path) {
  if (build_path.empty() || build_path[0] != '/') return build_path;
  std::string path = "Z:" + build_path;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

std::string temp_root() {
  // Under the build tree, on the drive Wine maps the build machine's root
  // to, so that the names the run-time shows are Z:\ paths.
  return host_path(OUTFIELD_TEST_TEMP_ROOT);
}

bool handle_open(platform::Handle handle) {
  DWORD flags = 0;
  return ::GetHandleInformation(reinterpret_cast<HANDLE>(handle), &flags) != 0;
}

bool handle_inherited(platform::Handle handle) {
  DWORD flags = 0;
  return ::GetHandleInformation(reinterpret_cast<HANDLE>(handle), &flags) != 0 &&
         (flags & HANDLE_FLAG_INHERIT) != 0;
}

void redirect_standard_streams(const std::string& in, const std::string& out,
                               const std::string& err) {
  const struct {
    const std::string& name;
    int flags;
    int descriptor;
    DWORD handle;
  } streams[] = {
      {in, _O_RDONLY | _O_BINARY, 0, STD_INPUT_HANDLE},
      {out, _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, 1, STD_OUTPUT_HANDLE},
      {err, _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, 2, STD_ERROR_HANDLE},
  };
  for (const auto& stream : streams) {
    const int fd = ::_open(stream.name.c_str(), stream.flags, _S_IREAD | _S_IWRITE);
    ::_dup2(fd, stream.descriptor);
    ::_close(fd);
    ::SetStdHandle(stream.handle, reinterpret_cast<HANDLE>(::_get_osfhandle(stream.descriptor)));
  }
}

int decoded_exit_status(int raw, bool* signaled) {
  *signaled = false;
  return raw;
}

// The Windows build has no coverage counters.
void write_coverage_counters() {}

void end_child(int status) {
  std::fflush(nullptr);
  write_coverage_counters();
  std::_Exit(status);
}

bool is_image_address(std::uint64_t pc, const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  // The PE header's place, then in its optional header (PE32 or PE32+) the
  // image's preferred base and its size in memory.
  const auto read_at = [&file](std::streamoff offset, void* into, std::size_t bytes) {
    file.seekg(offset);
    file.read(static_cast<char*>(into), static_cast<std::streamsize>(bytes));
    return static_cast<bool>(file);
  };
  std::uint32_t header = 0, signature = 0, image_size = 0;
  std::uint16_t magic = 0;
  std::uint64_t base = 0;
  constexpr std::streamoff kOptional = 4 + 20;  // after the signature and the file header
  constexpr std::uint16_t kPe32 = 0x10B, kPe32Plus = 0x20B;
  if (!read_at(0x3C, &header, 4) || !read_at(header, &signature, 4) || signature != 0x4550 ||
      !read_at(header + kOptional, &magic, 2) || (magic != kPe32 && magic != kPe32Plus)) {
    return false;
  }
  // PE32 keeps the base in 4 bytes after the base of data, PE32+ in 8.
  const bool read = magic == kPe32Plus ? read_at(header + kOptional + 24, &base, 8)
                                       : read_at(header + kOptional + 28, &base, 4);
  if (!read || !read_at(header + kOptional + 56, &image_size, 4)) return false;
  return pc >= base && pc < base + image_size;
}

const char* null_device_name() { return "NUL"; }

std::string echoed_line(const std::string& text) { return text + "\r\n"; }

}  // namespace outfield::testing
