// What the tests need of the operating system beyond the platform layer
// under test: the environment, the paths the build wrote down, handles seen
// from outside the run-time. One implementation per platform
// (system_posix.cpp, system_windows.cpp).
#pragma once

#include <cstdint>
#include <string>

#include "runtime/platform/platform.h"

namespace outfield::testing {

// Sets a variable of this process's environment, where the run-time and the
// children it starts see it; nullptr removes it.
void set_env_var(const char* name, const char* value);

// A path the build wrote down (CMake's paths are the build machine's) as the
// programs under test name it: the same path on POSIX; under Wine, which
// maps the build machine's root to drive Z:, "Z:" and the path with
// backslashes. Other paths are left as they are.
std::string host_path(const std::string& build_path);

// The directory under which the tests make their temporary directories.
std::string temp_root();

// Whether the handle is still open in this process.
bool handle_open(platform::Handle handle);

// Whether a program this process starts would inherit the handle.
bool handle_inherited(platform::Handle handle);

// For a child about to act as a program started with its standard streams
// redirected: standard input from the file `in`, standard output and error
// into the files `out` and `err` (made or emptied). In the C run-time's
// descriptors and the system's standard handles alike.
void redirect_standard_streams(const std::string& in, const std::string& out,
                               const std::string& err);

// A death test's exit status as the child reported it: POSIX's wait status
// decoded (128 + the number of a signal that ended the child, which also
// sets *signaled), Windows's exit code whole.
int decoded_exit_status(int raw, bool* signaled);

// A child that ends with _Exit (or in a signal handler with _exit) writes no
// coverage counters: in a coverage build this writes them first. Nothing
// elsewhere.
void write_coverage_counters();

// Ends a death test's child at once with `status`, as _Exit does (no
// exit-time routine of the parent's runs in it), its standard streams
// flushed and its coverage counters written.
[[noreturn]] void end_child(int status);

// Whether pc is an address of the program image in the file at path as the
// image is laid out in the file, as the traceback shows program counters
// (not an address of the running process): an offset into the
// position-independent file on POSIX; on Windows an address from the
// image's preferred base to its end.
bool is_image_address(std::uint64_t pc, const std::string& path);

// The name under which the system opens its null device.
const char* null_device_name();

// The line the system's command interpreter writes for `echo text`.
std::string echoed_line(const std::string& text);

}  // namespace outfield::testing
