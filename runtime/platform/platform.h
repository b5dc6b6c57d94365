// The operating-system services the run-time relies on. Every other module
// reaches files, the console, memory and the process only through here; the
// POSIX implementation lives in platform_posix.cpp and routes each system
// call through the replaceable table of platform_calls.h.
#pragma once

#include <cstddef>
#include <cstdint>

namespace outfield::platform {

// A handle is the system's descriptor; kNoHandle marks "none".
using Handle = std::intptr_t;
inline constexpr Handle kNoHandle = -1;

// System error codes keep the meanings the run-time relies on, whatever the
// platform's own numbering. The platform's native code travels alongside in
// SystemError so that its own text can be printed.
enum class ErrorMeaning : std::uint32_t {
  None = 0,
  FileNotFound = 2,
  PathNotFound = 3,
  TooManyOpenFiles = 4,
  AccessDenied = 5,
  InvalidHandle = 6,
  NotEnoughMemory = 8,
  InvalidDrive = 15,
  WriteProtect = 19,
  BadUnit = 20,
  SharingViolation = 32,
  HandleEndOfFile = 38,
  FileExists = 80,
  BrokenPipe = 109,
  DiskFull = 112,
  InvalidName = 123,
  BadPathname = 161,
  AlreadyExists = 183,
  FilenameTooLong = 206,
  Other = 0xFFFF,
};

// The last failure of a platform call: the meaning, and the native code
// (errno on POSIX) whose text error_text() gives. 0 native code = no error.
struct SystemError {
  ErrorMeaning meaning = ErrorMeaning::None;
  std::int32_t native = 0;
};

// Last error of the calling thread, as left by the most recent failing call.
SystemError last_error();
void set_last_error(SystemError error);
void clear_last_error();

// The platform's own text for a native error code (no trailing newline).
// Returns the length written (cut to room - 1, NUL terminated); 0 when the
// platform has no text for the code.
std::size_t error_text(std::int32_t native, char* out, std::size_t room);

// ---- files ---------------------------------------------------------------

// kNarrowedLater goes with kReadWrite from a caller that narrows the handle
// to the direction of its first transfer (narrow_pipe) before any transfer.
enum Rights : unsigned {
  kRightsNone = 0,
  kRead = 1,
  kWrite = 2,
  kReadWrite = 3,
  kNarrowedLater = 4,
};

enum class Disposition {
  CreateNew = 1,     // fails with AlreadyExists when the file exists
  CreateAlways = 2,  // truncates an existing file
  OpenExisting = 3,  // fails with FileNotFound / PathNotFound
  OpenAlways = 4,    // creates when missing, keeps contents otherwise
};

// What other opens of a file may do beside an open: read, write. An open
// that asks to read or write a file is refused as a SharingViolation when
// another open of the file does not share that, or when it does not share
// what another open does: Windows holds every open to this, POSIX only the
// opens of regular files this process makes with open_file, until
// close_file. A refused open leaves the file as it was.
enum Share : unsigned { kShareNone = 0, kShareRead = 1, kShareWrite = 2 };

// Open by name. On failure returns kNoHandle and sets last_error(). A pipe
// or FIFO asked for kReadWrite | kNarrowedLater may be opened for reading
// alone until narrow_pipe settles its direction (write permission is
// checked all the same).
Handle open_file(const char* name, unsigned rights, unsigned share, Disposition disposition);

// Read up to count bytes. Returns false on failure (last_error set); true with
// *got == 0 means end of file (a broken pipe on input also reads as end of
// file). EINTR is retried inside.
bool read_file(Handle handle, void* destination, std::size_t count, std::size_t* got);

// One write call: may accept fewer bytes than asked (*written); the caller
// continues. EINTR is retried inside. Returns false on failure.
bool write_file(Handle handle, const void* bytes, std::size_t count, std::size_t* written);

// Writes all count bytes in pieces of at most `piece` bytes (one write call
// each when the system takes the whole piece), continuing a piece the system
// took only in part from its first untaken byte. false with *written the bytes
// taken before it when a write fails, or when the system takes nothing more
// yet reports no error: the rest would be lost without a word, so that counts
// as a failure too (last error Other, code 0).
inline constexpr std::size_t kWholeCount = ~std::size_t{0};
// Inline: it is the write of every record, and a call level more costs each
// record its return.
inline bool write_all(Handle handle, const void* bytes, std::size_t count, std::size_t* written,
                      std::size_t piece = kWholeCount) {
  const char* next = static_cast<const char*>(bytes);
  std::size_t done = 0;
  bool ok = true;
  while (done < count) {
    std::size_t accepted = 0;
    ok = write_file(handle, next + done, count - done < piece ? count - done : piece, &accepted);
    done += accepted;
    if (!ok) break;
    if (accepted == 0) {
      set_last_error(SystemError{ErrorMeaning::Other, 0});
      ok = false;
      break;
    }
  }
  *written = done;
  return ok;
}

enum class SeekFrom { Begin = 0, Current = 1, End = 2 };
// 64-bit move; returns the new offset or -1 on failure.
std::int64_t seek(Handle handle, std::int64_t offset, SeekFrom from);

// The file ends at the current offset.
bool truncate_here(Handle handle);

enum class FileKind { Unknown = 0, Disk = 1, Character = 2, Pipe = 3 };
FileKind file_kind(Handle handle);

// A pipe or FIFO opened for reading and writing is its own writer, so its
// reads never see the end of the data, and its own reader, so its writes
// never see the reader go. Narrows such a handle (or one open_file opened
// for reading alone under kNarrowedLater), in place (the handle keeps its
// value), to the one direction rights names (kRead or kWrite), keeping
// every byte the pipe holds. As an open for that direction alone would, it
// waits for the other side of a named FIFO: for reading until data arrives
// (or, on a handle opened for reading alone, until a writer that came has
// gone: the end of the data), for writing until a reader opens it. Nothing
// may have been written through the handle before it is narrowed for
// writing. False, with the handle unchanged, when it is not one the system
// can reopen that way.
bool narrow_pipe(Handle handle, unsigned rights);

// Device and inode of an open file; false when the query fails.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};
bool file_identity(Handle handle, FileIdentity* out);
// Same-file test by name against an open handle (probe opened with no rights).
bool same_file(const char* name, Handle handle);

bool close_file(Handle handle);
bool delete_file(const char* name);

// Absolute, normalised name ("." and ".." folded, duplicate slashes removed),
// without resolving symbolic links. Returns the length, or 0 on failure or when
// the result (plus NUL) does not fit in room.
std::size_t full_path(const char* name, char* out, std::size_t room);

// The separator the platform puts between a directory and a name, and the
// characters it takes as one ('/' on POSIX; '\\' and '/' on Windows).
char path_separator();
bool is_path_separator(char c);
// The part of path after its last separator.
const char* base_name(const char* path);

// The name the system opens as the null device ("/dev/null", "NUL").
const char* null_device_name();
// The system keeps the printer and serial port names (PRN, LPT1, COM1, AUX)
// as devices: they name no file in any directory.
bool has_port_devices();

// Longest path the platform accepts (PATH_MAX on POSIX).
std::size_t max_path_length();

// The system's temporary directory (TMPDIR, else /tmp), no trailing slash.
std::size_t temp_directory(char* out, std::size_t room);

// Creates a new file with a unique name "<dir>/<prefix>XXXXXX" atomically
// (no predictable-name race), opened read/write, and unlinked when the handle
// is closed if delete_on_close. The name is written to out.
Handle create_temp_file(const char* dir, const char* prefix, bool delete_on_close, char* out,
                        std::size_t room);

enum class StdStream { Input = 0, Output = 1, Error = 2 };
Handle standard_handle(StdStream which);
// True when handle is one of the three standard handles.
bool is_standard_handle(Handle handle);

// ---- environment and process ----------------------------------------------

// Opens each of the three standard handles that the process was started
// without on the null device, so that no file opened later takes a standard
// handle's place (and with it the console's input or output). False when one
// could not be opened; the run goes on without it.
bool ensure_standard_handles();

// Value of an environment variable, or nullptr when unset.
const char* get_env(const char* name);

// The argument vector as the C library hands it to the static initialisers:
// glibc passes main's; where the parameters hold nothing, the C run-time's
// own copy is taken instead.
void set_startup_arguments(int argc, char** argv);
// The process's argument vector, captured at start-up.
void set_arguments(int argc, char** argv);
int argument_count();
const char* argument(int index);

// Runs a command line through the system's command interpreter (/bin/sh -c)
// and waits; returns its exit status or -1.
int run_command_line(const char* line);
// Starts a program with an argument vector (no shell in between). When wait is
// true, waits and returns its exit status; otherwise returns 0 once started.
// -1 when it could not be started.
int spawn_program(const char* const* argv, bool wait);

// The status the process can end with for value: POSIX keeps 8 bits, so a
// value outside 0..255 becomes 255 there (cut, 256 would read as success);
// Windows keeps the whole value.
int exit_status_of(std::int64_t value);

// Runs the file as a script of the system's command interpreter without
// waiting; with remove, the file goes once the script has succeeded. The name
// reaches the interpreter only as an argument, never as command text. False
// when the interpreter could not be started.
bool submit_file(const char* name, bool remove);
// Hands the file to the system's print command (to device unless it is null
// or empty) and waits for it; true when it succeeded.
bool print_file(const char* name, const char* device);

// Runs exit-time routines. Only the first caller ends the process; a later
// one, on another thread, waits for that end.
[[noreturn]] void exit_process(int status);
[[noreturn]] void abort_process();  // abnormal end at once

// Turns off the system's error dialogs (critical errors, faults, files that
// cannot be opened), where it has them.
void turn_off_error_dialogs();

// Write-failure signals (closed pipe, file-size limit) must come back as
// errors, not end the process.
void ignore_write_signals();

// Floating-point environment: all exceptions masked, flags cleared, no
// flush-to-zero, round to nearest.
void set_floating_point_defaults();
// The same from the FloatingPointTrapFlags word: bits 0 to 4 unmask the
// underflow, overflow, divide-by-zero, invalid and inexact traps; bit 16
// turns on flush-to-zero and denormals-are-zero, with the underflow trap
// masked again. Rounding stays to nearest.
void set_floating_point_environment(std::uint32_t trap_flags);

std::uint32_t current_thread_id();
void sleep_milliseconds(unsigned ms);

// A debugger or tracer is attached to the process.
bool debugger_attached();

// Path of the running executable; 0 when unknown.
std::size_t executable_path(char* out, std::size_t room);

// ---- memory ---------------------------------------------------------------

// Blocks of the C run-time's heap. A block of any alignment (a power of two)
// may be reallocated, keeping its alignment, and released; nullptr when the
// heap has no room.
void* allocate_block(std::size_t bytes, std::size_t alignment);
void* reallocate_block(void* address, std::size_t bytes);
void release_block(void* address);

// Whole pages from the system's virtual memory (zeroed); nullptr on failure.
void* reserve_pages(std::size_t bytes);
void release_pages(void* address, std::size_t bytes);
std::size_t page_size();

// ---- the fatal report: files, images, debugger, fault contexts --------------

// Opens name for writing at its end: created when missing, and every write
// lands at the end whoever else writes to the file. kNoHandle on failure.
Handle open_for_append(const char* name);

// Reopens the standard error handle on name for appending, as reopening the
// standard error stream does. False, with nothing changed, when the file
// cannot be opened.
bool reopen_standard_error(const char* name);

// The loaded image (the executable or a shared library) that holds address:
// its path, and how far it was moved from the addresses it was linked for
// (0 for an image loaded where it was linked). Address less displacement is
// the image's own offset for a position-independent image. False when no
// image holds the address.
bool image_of_address(std::uintptr_t address, std::uintptr_t* displacement, char* path,
                      std::size_t room);

// One frame of the calling thread's stack: where it goes on (a return
// address, or, exact, the very instruction an interrupted frame stands at)
// and its stack pointer at that point.
struct StackFrame {
  std::uintptr_t ip = 0;
  bool exact = false;
  std::uintptr_t stack = 0;
};
// Answers "go on" (true) or "stop" (false).
using FrameVisitor = bool (*)(const StackFrame& frame, void* data);
enum class WalkEnd { EndOfStack, Stopped, Failed };
// Walks the calling thread's stack outward, from the caller of walk_frames,
// with the system's unwinder; each frame goes to visit. On Windows, while a
// fault is reported, the walk is the faulting thread's, from the frame the
// fault interrupted.
WalkEnd walk_frames(FrameVisitor visit, void* data);

// The address by which the debugging information of its image knows the
// code at address: the same where the reader of that information allows for
// where the image was loaded (ELF), the address less the image's move
// otherwise.
std::uintptr_t debug_info_address(std::uintptr_t address);

// Stops in an attached debugger; without one nothing happens.
void debugger_trap();

// The exception being handled, as a fault handler receives it: the signal's
// information and the interrupted processor context. While a fault is
// reported, the ExceptionContext's pointers point at one of these.
struct ExceptionPointers {
  const void* signal_info = nullptr;
  const void* processor_context = nullptr;
};

// Register values of an interrupted processor context, in the groups the
// exception dump shows. digits: the hexadecimal digits a value is shown with.
struct RegisterValue {
  const char* name = "";
  std::uint64_t value = 0;
  int digits = 8;
};
struct RegisterGroup {
  int count = 0;  // 0: the context does not carry the group
  RegisterValue values[16];
};
// Appends a value to the group; a full group keeps what it has.
void add_register(RegisterGroup& group, const char* name, std::uint64_t value, int digits);
struct ProcessorState {
  std::uintptr_t program_counter = 0;
  RegisterGroup control;  // flags, code segment, instruction, stack and frame pointers
  RegisterGroup integer;
  RegisterGroup segment;
  RegisterGroup floating;  // control, status and tag words, error and data pointers
  bool has_floating_registers = false;
  unsigned char floating_registers[8][10] = {};  // most significant byte first
};
// Reads a processor context as a fault handler receives it; false when this
// platform cannot read one.
bool read_processor_state(const void* processor_context, ProcessorState* state);

}  // namespace outfield::platform
