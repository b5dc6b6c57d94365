/*
 * Starts a Windows child with its output on pipes and its input on a pipe or a file, gathers what
 * it writes and records its exit status. The constructor builds the command line and environment,
 * starts the process and keeps this side's pipe ends. pump moves waiting bytes into result_, and
 * finish pumps until both output pipes have ended, then waits for the process. A null handle
 * stands for a closed stream, which is what reading and write_input go by. Nothing locks result_,
 * so one thread at a time may pump.
 */
#include "support/process_windows.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>

#include "support/system.h"
#include "support/windows_arguments.h"

namespace outfield::testing {

namespace {

// CreateProcessA takes one string rather than an array, so the arguments are quoted one by one and
// joined with single blanks.
std::string command_line(const std::vector<std::string>& argv) {
  std::string line;
  for (std::size_t k = 0; k < argv.size(); ++k) {
    if (k > 0) line += ' ';
    line += quoted_argument(argv[k]);
  }
  return line;
}

std::string upper(std::string text) {
  // toupper is undefined for negative values other than EOF, which a plain char above 127 may be,
  // hence the cast to unsigned char first.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// This process's environment with the options' changes, as the block
// CreateProcessA takes: NAME=VALUE strings, sorted by name without regard
// to case (names are compared that way), and an empty string at the end.
std::string environment_block(const RunOptions& options) {
  std::map<std::string, std::string> entries;  // upper-case name: NAME=VALUE
  char* strings = ::GetEnvironmentStringsA();
  for (const char* entry = strings; entry != nullptr && *entry != '\0';
       entry += std::char_traits<char>::length(entry) + 1) {
    const std::string text = entry;
    // Names such as "=C:" (the current directory of a drive) begin with "=".
    const std::size_t equals = text.find('=', 1);
    // An entry without a usable equals sign has no name to file it under and is left out.
    if (equals == std::string::npos) continue;
    entries[upper(text.substr(0, equals))] = text;
  }
  if (strings != nullptr) ::FreeEnvironmentStringsA(strings);
  // Removing comes before setting, so a name in both unset and env ends up with the value from
  // env. Keys are upper-case, so unsetting "Path" also removes "PATH".
  for (const std::string& name : options.unset) entries.erase(upper(name));
  for (const auto& [name, value] : options.env) entries[upper(name)] = name + "=" + value;
  std::string block;
  for (const auto& [key, entry] : entries) {
    block += entry;
    block += '\0';
  }
  // This extra zero byte is the empty string that ends the block: A=1 and B=2 give A=1, zero, B=2,
  // zero, zero.
  block += '\0';
  return block;
}

// Both ends of a pipe; the child's end is inheritable, ours is not.
void make_pipe(HANDLE* child_end, HANDLE* our_end, bool child_reads) {
  // CreatePipe makes both ends inheritable, and ours is taken back afterwards. A child holding a
  // copy of our writing end would keep its own standard input from ever ending.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  if (!::CreatePipe(&read_end, &write_end, &inherit, 0)) throw std::runtime_error("pipe failed");
  *child_end = child_reads ? read_end : write_end;
  *our_end = child_reads ? write_end : read_end;
  ::SetHandleInformation(*our_end, HANDLE_FLAG_INHERIT, 0);
}

// Setting the handle to null makes a second close harmless, and tells reading() and write_input
// that the stream is gone.
void close_handle(HANDLE& handle) {
  if (handle != nullptr) ::CloseHandle(handle);
  handle = nullptr;
}

// Children inherit every inheritable handle: two starting at once would
// take each other's pipe ends, which would then never see their end.
std::mutex starting;

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const RunOptions& options) {
  // Refused before any handle or file exists, so nothing has to be released on this path.
  if (!options.closed.empty() || options.file_size_limit >= 0 || options.kill_after_us >= 0 ||
      options.output_reader_gone) {
    throw std::logic_error("a RunOptions setting that only POSIX has");
  }
  // Held until the constructor returns, so it covers the whole time the child's inheritable ends
  // are open here, from their making to their closing after the start.
  std::lock_guard<std::mutex> lock(starting);
  HANDLE child_in = nullptr, child_out = nullptr, child_err = nullptr;
  if (options.input_from_file) {
    std::random_device seed;
    input_file_ =
        temp_root() + "\\outfield-input-" + std::to_string(seed()) + std::to_string(seed());
    std::ofstream(input_file_, std::ios::binary) << options.input;
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    // The child reads through this inheritable handle and in_ stays null, so write_input has no
    // pipe to write to and close_input does nothing.
    child_in = ::CreateFileA(input_file_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                             &inherit, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (child_in == INVALID_HANDLE_VALUE) throw std::runtime_error("input file failed");
  } else {
    make_pipe(&child_in, &in_, true);
  }
  make_pipe(&child_out, &out_, false);
  make_pipe(&child_err, &err_, false);

  std::vector<std::string> command = argv;
  if (!command.empty()) command[0] = host_path(command[0]);
  if (options.own_console) {
    // console_host (tests/e2e/console_host.cpp) runs the program in its
    // console and raises an event there when the test sets one of these.
    static int consoles = 0;
    // The process id and a running count keep the names apart between test processes and between
    // children of one process.
    const std::string name = "outfield-test-console-" + std::to_string(::GetCurrentProcessId()) +
                             "-" + std::to_string(++consoles);
    for (int event = 0; event < 2; ++event) {
      const std::string event_name = name + "-" + std::to_string(event);
      // Auto-reset events, unset at first: one SetEvent lets one wait through. An event that could
      // not be made stays null, and raise_console_event reports false for it.
      console_events_[event] = ::CreateEventA(nullptr, FALSE, FALSE, event_name.c_str());
    }
    // The host becomes the program that is started, followed by the console's name and then the
    // original command, so id_ and the exit status are the host's.
    command.insert(command.begin(), {host_path(OUTFIELD_CONSOLE_HOST), name});
  }
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = child_in;
  startup.hStdOutput = child_out;
  startup.hStdError = child_err;
  std::string line = command_line(command);
  std::string environment = environment_block(options);
  const std::string directory = host_path(options.directory);
  PROCESS_INFORMATION started{};
  // Inheritance is on so that the child receives its three stream ends. Our copies are closed
  // straight after, whether or not the start worked, because an output pipe ends only when no
  // writing handle to it is left.
  const BOOL ok =
      ::CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE,
                       options.own_console ? CREATE_NEW_CONSOLE : 0, environment.data(),
                       directory.empty() ? nullptr : directory.c_str(), &startup, &started);
  ::CloseHandle(child_in);
  ::CloseHandle(child_out);
  ::CloseHandle(child_err);
  if (!ok) {
    close_handle(in_);
    close_handle(out_);
    close_handle(err_);
    throw std::runtime_error("CreateProcessA failed for " + line + ": error " +
                             std::to_string(::GetLastError()));
  }
  ::CloseHandle(started.hThread);
  process_ = started.hProcess;
  id_ = started.dwProcessId;
  if (!options.input_from_file && options.input_closed) close_input();
}

ChildProcess::~ChildProcess() {
  // A child nobody finished is ended first, so that finish need not wait for it to stop by itself.
  if (!finished_) {
    terminate();
    finish();
  }
  close_input();
  close_handle(out_);
  close_handle(err_);
  close_handle(process_);
  if (!input_file_.empty()) ::DeleteFileA(input_file_.c_str());
  for (HANDLE& event : console_events_) close_handle(event);
}

bool ChildProcess::raise_console_event(int event) {
  return event >= 0 && event < 2 && console_events_[event] != nullptr &&
         ::SetEvent(console_events_[event]) != 0;
}

// Makes at least one round over both pipes, even with a timeout of 0, and returns after the first
// round that brought something. A pipe found closed counts too, so that the caller can ask
// reading() again.
void ChildProcess::pump(int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    bool got_some = false;
    for (auto [pipe, into] : {std::pair{&out_, &result_.out}, std::pair{&err_, &result_.err}}) {
      if (*pipe == nullptr) continue;
      DWORD waiting = 0;
      // Peeking first keeps ReadFile from blocking on an empty pipe while the other one fills up
      // and stalls the child.
      if (!::PeekNamedPipe(*pipe, nullptr, 0, nullptr, &waiting, nullptr)) {
        close_handle(*pipe);  // the writers have all gone
        got_some = true;
        continue;
      }
      if (waiting == 0) continue;
      std::string chunk(waiting, '\0');
      DWORD read = 0;
      if (!::ReadFile(*pipe, chunk.data(), waiting, &read, nullptr)) {
        close_handle(*pipe);
      } else {
        into->append(chunk, 0, read);
      }
      got_some = true;
    }
    if (got_some || !reading() || std::chrono::steady_clock::now() >= deadline) return;
    ::Sleep(1);
  }
}

bool ChildProcess::write_input(const std::string& bytes) {
  std::size_t done = 0;
  while (in_ != nullptr && done < bytes.size()) {
    DWORD put = 0;
    // Bytes go in pieces of at most 65536, which also fits the DWORD: 150000 bytes are asked for
    // as 65536, 65536 and 18928 when each write takes its whole piece.
    const DWORD asked = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1 << 16));
    if (!::WriteFile(in_, bytes.data() + done, asked, &put, nullptr) || put == 0) return false;
    done += put;
  }
  return done == bytes.size();
}

void ChildProcess::close_input() { close_handle(in_); }

void ChildProcess::terminate() {
  if (process_ != nullptr) ::TerminateProcess(process_, 1);
}

// Safe to call again: later calls return the recorded result without touching the process. The
// time limit applies first to the output and then anew to the process, which may close its streams
// and run on.
RunResult& ChildProcess::finish() {
  if (finished_) return result_;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kLongestRun);
  while (reading() && std::chrono::steady_clock::now() < deadline) pump(1000);
  // Output still open at the deadline means a hang, so the program is ended before its pipes are
  // closed.
  if (reading()) terminate();
  close_handle(out_);
  close_handle(err_);
  if (::WaitForSingleObject(process_, kLongestRun * 1000) != WAIT_OBJECT_0) {
    terminate();
    ::WaitForSingleObject(process_, INFINITE);
  }
  DWORD code = 0;
  ::GetExitCodeProcess(process_, &code);
  // The 32-bit code is kept as a signed number: 0xC0000005 becomes -1073741819.
  result_.status = static_cast<int>(code);
  result_.signaled = false;
  finished_ = true;
  return result_;
}

}  // namespace outfield::testing
