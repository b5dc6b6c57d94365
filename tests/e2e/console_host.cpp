// Runs a program in this process's console and raises console control events
// in it on request, as a user at the console would: GenerateConsoleCtrlEvent
// reaches the processes of the caller's own console only, so the tests start
// this program with a console of its own and the program under test inside
// it.
//
//   console_host EVENT-NAME PROGRAM [ARGUMENT...]
//
// The program gets this process's standard handles. Setting the event
// EVENT-NAME-0 raises control-C, EVENT-NAME-1 control-BREAK. The exit status
// is the program's; 255 with a message when something here fails.
#include <windows.h>

#include <cstdio>
#include <string>

#include "support/windows_arguments.h"

namespace {

int fail(const char* what) {
  std::fprintf(stderr, "console_host: %s failed: error %lu\n", what, ::GetLastError());
  return 255;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: console_host EVENT-NAME PROGRAM [ARGUMENT...]\n");
    return 255;
  }
  const std::string name = argv[1];
  HANDLE events[2];
  for (int event = 0; event < 2; ++event) {
    const std::string event_name = name + "-" + std::to_string(event);
    events[event] = ::CreateEventA(nullptr, FALSE, FALSE, event_name.c_str());
    if (events[event] == nullptr) return fail("CreateEventA");
  }
  std::string line;
  for (int k = 2; k < argc; ++k) {
    if (k > 2) line += ' ';
    line += outfield::testing::quoted_argument(argv[k]);
  }
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION started{};
  if (!::CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &started)) {
    return fail("CreateProcessA");
  }
  ::CloseHandle(started.hThread);
  // The events reach this process too; it leaves them to the program. (Set
  // only now: a child inherits the choice.)
  ::SetConsoleCtrlHandler(nullptr, TRUE);
  const HANDLE waited[] = {started.hProcess, events[0], events[1]};
  for (;;) {
    const DWORD which = ::WaitForMultipleObjects(3, waited, FALSE, INFINITE);
    if (which == WAIT_OBJECT_0) break;
    const DWORD event = which == WAIT_OBJECT_0 + 1 ? CTRL_C_EVENT : CTRL_BREAK_EVENT;
    if ((which != WAIT_OBJECT_0 + 1 && which != WAIT_OBJECT_0 + 2) ||
        !::GenerateConsoleCtrlEvent(event, 0)) {
      // The program would wait for an event that does not come.
      const int status = fail(which == WAIT_FAILED ? "waiting" : "GenerateConsoleCtrlEvent");
      ::TerminateProcess(started.hProcess, 255);
      return status;
    }
  }
  DWORD status = 255;
  ::GetExitCodeProcess(started.hProcess, &status);
  return static_cast<int>(status);
}
