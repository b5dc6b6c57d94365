// Raises a console control event in the console of another process, as a
// user at that console would: GenerateConsoleCtrlEvent reaches only the
// caller's own console, so this program leaves its own and attaches to the
// target's first. Arguments: the target's process id, the event (0
// control-C, 1 control-BREAK). Exit status 0 once the event is raised.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: console_event_sender PROCESS-ID EVENT\n");
    return 2;
  }
  const DWORD target = static_cast<DWORD>(std::strtoul(argv[1], nullptr, 10));
  const DWORD event = static_cast<DWORD>(std::strtoul(argv[2], nullptr, 10));
  ::FreeConsole();
  if (!::AttachConsole(target)) {
    std::fprintf(stderr, "AttachConsole(%lu) failed: error %lu\n", target, ::GetLastError());
    return 1;
  }
  // The event reaches every process of the console, this one too.
  ::SetConsoleCtrlHandler(nullptr, TRUE);
  if (!::GenerateConsoleCtrlEvent(event, 0)) {
    std::fprintf(stderr, "GenerateConsoleCtrlEvent failed: error %lu\n", ::GetLastError());
    return 1;
  }
  return 0;
}
