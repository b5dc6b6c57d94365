// Child processes, floating point, threads and memory of the platform layer
// on Windows.
#include <float.h>
#include <malloc.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/platform/platform.h"
#include "runtime/platform/platform_windows.h"

namespace outfield::platform {

// ---- arguments ---------------------------------------------------------------

// Initialisers get no arguments here; the C run-time has split the command
// line before it runs them.
void set_startup_arguments(int, char**) { set_arguments(__argc, __argv); }

// ---- child processes ---------------------------------------------------------

namespace {

// Appends one argument as the C run-time of the child splits its command line
// back into arguments: quoted when it holds a blank, a tab or a quotation
// mark or is empty; a quotation mark, and the backslashes before one, are
// escaped with backslashes. Nothing in an argument can end it early.
void append_argument(std::string& line, const char* argument) {
  if (!line.empty()) line += ' ';
  if (argument[0] != '\0' && std::strpbrk(argument, " \t\n\v\"") == nullptr) {
    line += argument;
    return;
  }
  line += '"';
  std::size_t backslashes = 0;
  for (const char* p = argument;; ++p) {
    if (*p == '\\') {
      ++backslashes;
      continue;
    }
    if (*p == '\0') {
      line.append(backslashes * 2, '\\');  // doubled before the closing quote
      break;
    }
    if (*p == '"') {
      line.append(backslashes * 2 + 1, '\\');
    } else {
      line.append(backslashes, '\\');
    }
    backslashes = 0;
    line += *p;
  }
  line += '"';
}

// The program file for a name: a name with a directory is taken as it is,
// a bare name is looked for as the system looks for programs.
bool program_path(const char* name, char* out, DWORD room) {
  if (std::strpbrk(name, "\\/:") != nullptr) {
    const DWORD length = GetFullPathNameA(name, room, out, nullptr);
    return length != 0 && length < room;
  }
  const DWORD length = SearchPathA(nullptr, name, ".exe", room, out, nullptr);
  return length != 0 && length < room;
}

// Starts the program (a file, never looked for in the command line) with the
// command line; with wait, waits and gives its exit status. -1 when it could
// not be started.
int start_child(const char* program, std::string line, bool wait) {
  STARTUPINFOA startup;
  std::memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process;
  if (!CreateProcessA(program, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    windows::fail_with_last_error();
    return -1;
  }
  CloseHandle(process.hThread);
  if (!wait) {
    CloseHandle(process.hProcess);
    return 0;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 0;
  const bool known = GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hProcess);
  return known ? static_cast<int>(status) : -1;
}

// The command interpreter: its path, and the start of its command line.
bool interpreter(char* path, DWORD room) {
  const DWORD length = GetEnvironmentVariableA("ComSpec", path, room);
  if (length != 0 && length < room) return true;
  const UINT system = GetSystemDirectoryA(path, room);
  if (system == 0 || system + sizeof "\\cmd.exe" > room) return false;
  std::strcat(path, "\\cmd.exe");
  return true;
}

}  // namespace

int run_command_line(const char* line) {
  if (line == nullptr) return -1;
  char shell[MAX_PATH + 1];
  if (!interpreter(shell, sizeof shell)) {
    windows::fail_with_last_error();
    return -1;
  }
  // As the C run-time's system() runs it: the operator's line is the
  // command, which its line end ends.
  const std::size_t length = std::strcspn(line, "\r\n");
  return start_child(shell, std::string("cmd.exe /c ") + std::string(line, length), true);
}

int spawn_program(const char* const* argv, bool wait) {
  if (argv == nullptr || argv[0] == nullptr) {
    windows::fail(ERROR_INVALID_PARAMETER);
    return -1;
  }
  char program[MAX_PATH + 1];
  if (!program_path(argv[0], program, sizeof program)) {
    windows::fail(ERROR_FILE_NOT_FOUND);
    return -1;
  }
  std::string line;
  for (const char* const* argument = argv; *argument != nullptr; ++argument)
    append_argument(line, *argument);
  return start_child(program, line, wait);
}

bool submit_file(const char* name, bool remove) {
  char shell[MAX_PATH + 1];
  if (!interpreter(shell, sizeof shell)) {
    windows::fail_with_last_error();
    return false;
  }
  // The interpreter reads the name as command text, with rules of its own
  // that quotation marks do not stop (variables in percent or exclamation
  // signs are put in even inside them): a name with any character it gives a
  // meaning to is refused rather than run as something else.
  if (std::strpbrk(name, "%!^&|<>()\"\r\n") != nullptr) {
    windows::fail(ERROR_INVALID_NAME);
    return false;
  }
  const std::string quoted = std::string("\"") + name + "\"";
  std::string command = "cmd.exe /d /s /c \"" + quoted;
  if (remove) command += " && del /f /q " + quoted;
  command += '"';
  return start_child(shell, command, false) == 0;
}

bool print_file(const char* name, const char* device) {
  if (device != nullptr && device[0] != '\0') {
    const std::string target = std::string("/D:") + device;
    const char* argv[] = {"print", target.c_str(), name, nullptr};
    return spawn_program(argv, true) == 0;
  }
  const char* argv[] = {"print", name, nullptr};
  return spawn_program(argv, true) == 0;
}

// ---- process -----------------------------------------------------------------

int exit_status_of(std::int64_t value) { return static_cast<int>(value); }

// At once, and without the C run-time's words about an unusual end: the
// status is the one its abort gives.
void abort_process() {
  TerminateProcess(GetCurrentProcess(), 3);
  for (;;) Sleep(INFINITE);  // the termination is under way
}

void turn_off_error_dialogs() {
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
}

// Writes to a closed pipe or a full disk fail with an error code here; no
// signal ends the process.
void ignore_write_signals() {}

void set_floating_point_defaults() { set_floating_point_environment(0); }

void set_floating_point_environment(std::uint32_t trap_flags) {
  static constexpr unsigned kMasks[] = {_EM_UNDERFLOW, _EM_OVERFLOW, _EM_ZERODIVIDE, _EM_INVALID,
                                        _EM_INEXACT};
  unsigned masked =
      _EM_UNDERFLOW | _EM_OVERFLOW | _EM_ZERODIVIDE | _EM_INVALID | _EM_INEXACT | _EM_DENORMAL;
  for (int bit = 0; bit < 5; ++bit) {
    if ((trap_flags >> bit & 1) != 0) masked &= ~kMasks[bit];
  }
  _clearfp();
  _control87(masked | _RC_NEAR, _MCW_EM | _MCW_RC);
  // Flush-to-zero and denormals-are-zero live in the SSE control register.
  constexpr unsigned kFlushToZero = 1u << 15, kDenormalsAreZero = 1u << 6,
                     kUnderflowMask = 1u << 11;
  unsigned csr = 0;
  __asm__ volatile("stmxcsr %0" : "=m"(csr));
  if ((trap_flags >> 16 & 1) != 0) {
    csr |= kFlushToZero | kDenormalsAreZero | kUnderflowMask;
  } else {
    csr &= ~(kFlushToZero | kDenormalsAreZero);
  }
  __asm__ volatile("ldmxcsr %0" : : "m"(csr));
}

std::uint32_t current_thread_id() { return GetCurrentThreadId(); }

void sleep_milliseconds(unsigned ms) { Sleep(ms); }

bool debugger_attached() { return IsDebuggerPresent() != FALSE; }

std::size_t executable_path(char* out, std::size_t room) {
  if (room == 0) return 0;
  const DWORD length = GetModuleFileNameA(nullptr, out, static_cast<DWORD>(room));
  if (length == 0 || length >= room) {
    windows::fail(length == 0 ? GetLastError() : ERROR_INSUFFICIENT_BUFFER);
    out[0] = '\0';
    return 0;
  }
  return length;
}

// ---- memory --------------------------------------------------------------------

// The C run-time here frees an aligned block only with its aligned free, and
// reallocates it only with its alignment: every block is an aligned one,
// with its alignment kept in a word before it.
namespace {
constexpr std::size_t kBlockHeader = 16;  // keeps the block itself aligned
}  // namespace

void* allocate_block(std::size_t bytes, std::size_t alignment) {
  if (alignment < kBlockHeader) alignment = kBlockHeader;
  if (bytes > SIZE_MAX - kBlockHeader) return nullptr;
  auto* start = static_cast<unsigned char*>(
      _aligned_offset_malloc(bytes + kBlockHeader, alignment, kBlockHeader));
  if (start == nullptr) return nullptr;
  std::memcpy(start, &alignment, sizeof alignment);
  return start + kBlockHeader;
}

void* reallocate_block(void* address, std::size_t bytes) {
  if (address == nullptr) return allocate_block(bytes, kBlockHeader);
  if (bytes > SIZE_MAX - kBlockHeader) return nullptr;
  auto* start = static_cast<unsigned char*>(address) - kBlockHeader;
  std::size_t alignment = 0;
  std::memcpy(&alignment, start, sizeof alignment);
  auto* moved = static_cast<unsigned char*>(
      _aligned_offset_realloc(start, bytes + kBlockHeader, alignment, kBlockHeader));
  return moved != nullptr ? moved + kBlockHeader : nullptr;
}

void release_block(void* address) {
  if (address != nullptr) _aligned_free(static_cast<unsigned char*>(address) - kBlockHeader);
}

void* reserve_pages(std::size_t bytes) {
  if (bytes == 0) {
    windows::fail(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  void* address = VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (address == nullptr) windows::fail_with_last_error();
  return address;
}

void release_pages(void* address, std::size_t) {
  if (address == nullptr) return;
  if (!VirtualFree(address, 0, MEM_RELEASE)) windows::fail_with_last_error();
}

std::size_t page_size() {
  static const std::size_t size = [] {
    SYSTEM_INFO information;
    GetSystemInfo(&information);
    return static_cast<std::size_t>(information.dwPageSize);
  }();
  return size;
}

}  // namespace outfield::platform
