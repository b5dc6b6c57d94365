// Files, names, errors and standard handles of the platform layer on Windows.
#include "runtime/platform/platform_windows.h"

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "runtime/platform/platform.h"

namespace outfield::platform {

// ---- errors ----------------------------------------------------------------

namespace {

thread_local SystemError current_error;

// The meanings are the system's own codes; a few codes of like meaning join
// them.
ErrorMeaning meaning_of(DWORD native) {
  switch (native) {
    case ERROR_SUCCESS: return ErrorMeaning::None;
    case ERROR_FILE_NOT_FOUND: return ErrorMeaning::FileNotFound;
    case ERROR_PATH_NOT_FOUND: return ErrorMeaning::PathNotFound;
    case ERROR_TOO_MANY_OPEN_FILES: return ErrorMeaning::TooManyOpenFiles;
    case ERROR_ACCESS_DENIED: return ErrorMeaning::AccessDenied;
    case ERROR_INVALID_HANDLE: return ErrorMeaning::InvalidHandle;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return ErrorMeaning::NotEnoughMemory;
    case ERROR_INVALID_DRIVE: return ErrorMeaning::InvalidDrive;
    case ERROR_WRITE_PROTECT: return ErrorMeaning::WriteProtect;
    case ERROR_BAD_UNIT: return ErrorMeaning::BadUnit;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return ErrorMeaning::SharingViolation;
    case ERROR_HANDLE_EOF: return ErrorMeaning::HandleEndOfFile;
    case ERROR_FILE_EXISTS: return ErrorMeaning::FileExists;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA: return ErrorMeaning::BrokenPipe;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ErrorMeaning::DiskFull;
    case ERROR_INVALID_NAME: return ErrorMeaning::InvalidName;
    case ERROR_BAD_PATHNAME: return ErrorMeaning::BadPathname;
    case ERROR_ALREADY_EXISTS: return ErrorMeaning::AlreadyExists;
    case ERROR_FILENAME_EXCED_RANGE: return ErrorMeaning::FilenameTooLong;
    default: return ErrorMeaning::Other;
  }
}

}  // namespace

void windows::fail(DWORD native) {
  current_error = SystemError{meaning_of(native), static_cast<std::int32_t>(native)};
}

DWORD windows::fail_with_last_error() {
  const DWORD native = GetLastError();
  fail(native);
  return native;
}

std::size_t windows::copy_cut(const char* text, std::size_t length, char* out, std::size_t room) {
  if (room == 0) return 0;
  length = std::min(length, room - 1);
  std::memcpy(out, text, length);
  out[length] = '\0';
  return length;
}

SystemError last_error() { return current_error; }
void set_last_error(SystemError error) {
  current_error = error;
  SetLastError(static_cast<DWORD>(error.native));
}
void clear_last_error() {
  current_error = SystemError{};
  SetLastError(ERROR_SUCCESS);
}

std::size_t error_text(std::int32_t native, char* out, std::size_t room) {
  if (room == 0) return 0;
  out[0] = '\0';
  if (native == 0) return 0;
  char text[1024];
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                static_cast<DWORD>(native), 0, text, sizeof text, nullptr);
  // The system's texts end in a line break, which the report adds itself.
  while (length > 0 &&
         (text[length - 1] == '\n' || text[length - 1] == '\r' || text[length - 1] == ' ')) {
    --length;
  }
  return windows::copy_cut(text, length, out, room);
}

// ---- files -----------------------------------------------------------------

namespace {

DWORD access_of(unsigned rights) {
  DWORD access = 0;
  if ((rights & kRead) != 0) access |= GENERIC_READ;
  if ((rights & kWrite) != 0) access |= GENERIC_WRITE;
  return access;
}

DWORD share_of(unsigned share) {
  DWORD mode = 0;
  if ((share & kShareRead) != 0) mode |= FILE_SHARE_READ;
  if ((share & kShareWrite) != 0) mode |= FILE_SHARE_WRITE;
  return mode;
}

DWORD disposition_of(Disposition disposition) {
  switch (disposition) {
    case Disposition::CreateNew: return CREATE_NEW;
    case Disposition::CreateAlways: return CREATE_ALWAYS;
    case Disposition::OpenExisting: return OPEN_EXISTING;
    case Disposition::OpenAlways: return OPEN_ALWAYS;
  }
  return OPEN_EXISTING;
}

// The standard output handle when it is a console, whose pieces go through
// the C run-time's descriptor 1 (binary mode, no line-end translation);
// found once, at the first write.
std::atomic<HANDLE> console_output{nullptr};
std::atomic<bool> console_output_known{false};

bool is_console_output(HANDLE handle) {
  if (!console_output_known.load(std::memory_order_acquire)) {
    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    const bool console = output != nullptr && output != INVALID_HANDLE_VALUE &&
                         GetFileType(output) == FILE_TYPE_CHAR &&
                         _get_osfhandle(1) == reinterpret_cast<intptr_t>(output);
    console_output.store(console ? output : nullptr, std::memory_order_relaxed);
    console_output_known.store(true, std::memory_order_release);
  }
  return handle == console_output.load(std::memory_order_relaxed);
}

}  // namespace

Handle open_file(const char* name, unsigned rights, unsigned share, Disposition disposition) {
  HANDLE handle = CreateFileA(name, access_of(rights), share_of(share), nullptr,
                              disposition_of(disposition), FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    windows::fail_with_last_error();
    return kNoHandle;
  }
  return windows::from_native(handle);
}

bool read_file(Handle handle, void* destination, std::size_t count, std::size_t* got) {
  *got = 0;
  DWORD ask = static_cast<DWORD>(std::min<std::size_t>(count, 0x7FFFFFFF));
  DWORD read = 0;
  if (!ReadFile(windows::to_native(handle), destination, ask, &read, nullptr)) {
    const DWORD native = GetLastError();
    // The end of the data, and a pipe whose writer has gone, read as the end.
    if (native == ERROR_HANDLE_EOF || native == ERROR_BROKEN_PIPE) return true;
    windows::fail(native);
    return false;
  }
  *got = read;
  return true;
}

bool write_file(Handle handle, const void* bytes, std::size_t count, std::size_t* written) {
  *written = 0;
  if (count == 0) return true;
  HANDLE native = windows::to_native(handle);
  const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(count, 0x7FFFFFFF));
  if (is_console_output(native)) {
    const int done = _write(1, bytes, ask);
    if (done >= 0) {
      *written = static_cast<std::size_t>(done);
      return true;
    }
    // Only a failure of the descriptor's write goes on to the handle's.
  }
  DWORD done = 0;
  if (!WriteFile(native, bytes, ask, &done, nullptr)) {
    windows::fail_with_last_error();
    return false;
  }
  *written = done;
  return true;
}

std::int64_t seek(Handle handle, std::int64_t offset, SeekFrom from) {
  const DWORD method = from == SeekFrom::Begin     ? FILE_BEGIN
                       : from == SeekFrom::Current ? FILE_CURRENT
                                                   : FILE_END;
  LARGE_INTEGER move;
  move.QuadPart = offset;
  LARGE_INTEGER result;
  if (!SetFilePointerEx(windows::to_native(handle), move, &result, method)) {
    windows::fail_with_last_error();
    return -1;
  }
  return result.QuadPart;
}

bool truncate_here(Handle handle) {
  if (!SetEndOfFile(windows::to_native(handle))) {
    windows::fail_with_last_error();
    return false;
  }
  return true;
}

FileKind file_kind(Handle handle) {
  SetLastError(ERROR_SUCCESS);
  switch (GetFileType(windows::to_native(handle))) {
    case FILE_TYPE_DISK: return FileKind::Disk;
    case FILE_TYPE_CHAR: return FileKind::Character;
    case FILE_TYPE_PIPE: return FileKind::Pipe;
    default:
      if (GetLastError() != ERROR_SUCCESS) windows::fail_with_last_error();
      return FileKind::Unknown;
  }
}

// A pipe here is made with one end for reading and one for writing: there is
// no handle of both directions to narrow.
bool narrow_pipe(Handle, unsigned) { return false; }

bool file_identity(Handle handle, FileIdentity* out) {
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(windows::to_native(handle), &information)) {
    windows::fail_with_last_error();
    return false;
  }
  out->device = information.dwVolumeSerialNumber;
  out->inode =
      static_cast<std::uint64_t>(information.nFileIndexHigh) << 32 | information.nFileIndexLow;
  return true;
}

bool same_file(const char* name, Handle handle) {
  // A probe with no access rights, which no share mode of another opener
  // refuses.
  HANDLE probe = CreateFileA(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  if (probe == INVALID_HANDLE_VALUE) {
    windows::fail_with_last_error();
    return false;
  }
  FileIdentity named;
  FileIdentity open;
  const bool same = file_identity(windows::from_native(probe), &named) &&
                    file_identity(handle, &open) && named.device == open.device &&
                    named.inode == open.inode;
  CloseHandle(probe);
  return same;
}

bool close_file(Handle handle) {
  if (handle == kNoHandle || !CloseHandle(windows::to_native(handle))) {
    windows::fail(handle == kNoHandle ? ERROR_INVALID_HANDLE : GetLastError());
    return false;
  }
  return true;
}

bool delete_file(const char* name) {
  if (!DeleteFileA(name)) {
    windows::fail_with_last_error();
    return false;
  }
  return true;
}

// ---- names -----------------------------------------------------------------

std::size_t max_path_length() { return MAX_PATH; }

char path_separator() { return '\\'; }
bool is_path_separator(char c) { return c == '\\' || c == '/'; }
const char* base_name(const char* path) {
  const char* name = path;
  for (const char* p = path; *p != '\0'; ++p) {
    if (is_path_separator(*p) || *p == ':') name = p + 1;
  }
  return name;
}

const char* null_device_name() { return "NUL"; }
bool has_port_devices() { return true; }

std::size_t full_path(const char* name, char* out, std::size_t room) {
  if (name == nullptr || name[0] == '\0') {
    windows::fail(ERROR_PATH_NOT_FOUND);
    return 0;
  }
  // Built in a scratch buffer so that out is untouched on failure and may
  // even be the name itself.
  char result[MAX_PATH * 4];
  const DWORD length = GetFullPathNameA(name, sizeof result, result, nullptr);
  if (length == 0) {
    windows::fail_with_last_error();
    return 0;
  }
  if (length >= sizeof result || length + 1 > room) {
    windows::fail(ERROR_FILENAME_EXCED_RANGE);
    return 0;
  }
  std::memcpy(out, result, length + 1);
  return length;
}

std::size_t temp_directory(char* out, std::size_t room) {
  char directory[MAX_PATH + 1];
  DWORD length = GetTempPathA(sizeof directory, directory);
  if (length == 0 || length >= sizeof directory) {
    windows::fail(length == 0 ? GetLastError() : ERROR_FILENAME_EXCED_RANGE);
    return 0;
  }
  // Without its trailing separator, unless it is a drive's root.
  if (length > 3 && is_path_separator(directory[length - 1])) --length;
  if (length + 1 > room) {
    windows::fail(ERROR_FILENAME_EXCED_RANGE);
    return 0;
  }
  return windows::copy_cut(directory, length, out, room);
}

Handle create_temp_file(const char* dir, const char* prefix, bool delete_on_close, char* out,
                        std::size_t room) {
  char directory[MAX_PATH + 1];
  if (dir == nullptr || dir[0] == '\0') {
    if (temp_directory(directory, sizeof directory) == 0) return kNoHandle;
    dir = directory;
  }
  // The system makes the name and the file (unique number 0), so no other
  // process can take the name between the choice and the open.
  char name[MAX_PATH + 1];
  if (GetTempFileNameA(dir, prefix != nullptr ? prefix : "", 0, name) == 0) {
    windows::fail_with_last_error();
    return kNoHandle;
  }
  const std::size_t length = std::strlen(name);
  if (length + 1 > room) {
    DeleteFileA(name);
    windows::fail(ERROR_FILENAME_EXCED_RANGE);
    return kNoHandle;
  }
  const DWORD attributes = FILE_ATTRIBUTE_NORMAL | FILE_ATTRIBUTE_HIDDEN |
                           (delete_on_close ? FILE_FLAG_DELETE_ON_CLOSE : 0);
  HANDLE handle = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              CREATE_ALWAYS, attributes, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD native = GetLastError();
    DeleteFileA(name);
    windows::fail(native);
    return kNoHandle;
  }
  std::memcpy(out, name, length + 1);
  return windows::from_native(handle);
}

namespace {

DWORD std_handle_id(StdStream which) {
  switch (which) {
    case StdStream::Input: return STD_INPUT_HANDLE;
    case StdStream::Output: return STD_OUTPUT_HANDLE;
    case StdStream::Error: return STD_ERROR_HANDLE;
  }
  return STD_ERROR_HANDLE;
}

}  // namespace

Handle standard_handle(StdStream which) {
  HANDLE handle = GetStdHandle(std_handle_id(which));
  return handle == nullptr ? kNoHandle : windows::from_native(handle);
}

bool is_standard_handle(Handle handle) {
  if (handle == kNoHandle) return false;
  for (StdStream which : {StdStream::Input, StdStream::Output, StdStream::Error}) {
    if (standard_handle(which) == handle) return true;
  }
  return false;
}

bool ensure_standard_handles() {
  bool all_open = true;
  for (StdStream which : {StdStream::Input, StdStream::Output, StdStream::Error}) {
    const int descriptor = static_cast<int>(which);
    HANDLE handle = GetStdHandle(std_handle_id(which));
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
      // Started without it: the null device takes its place, so that every
      // writer of the stream has a handle that swallows what it is given.
      handle = CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (handle == INVALID_HANDLE_VALUE) {
        all_open = false;
        continue;
      }
      SetStdHandle(std_handle_id(which), handle);
    }
    if (_get_osfhandle(descriptor) == -1) {
      const int opened = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY);
      if (opened != -1 && opened != descriptor) {
        // The descriptor gets a duplicate, which the handle of the stream
        // becomes; closing the first closes the first handle.
        _dup2(opened, descriptor);
        _close(opened);
        SetStdHandle(std_handle_id(which), reinterpret_cast<HANDLE>(_get_osfhandle(descriptor)));
      }
    }
    // Records end in the bytes the run-time gives them: no translation of
    // line ends on the way to the console.
    _setmode(descriptor, _O_BINARY);
  }
  return all_open;
}

}  // namespace outfield::platform
