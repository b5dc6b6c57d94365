// The environment, the argument vector and the end of the process, the same
// on every platform: the C run-time has them all.
#include <atomic>
#include <cstdlib>

#include "runtime/platform/platform.h"
#include "runtime/platform/platform_signals.h"

namespace outfield::platform {

// ---- environment -------------------------------------------------------------

const char* get_env(const char* name) { return std::getenv(name); }

namespace {
int saved_argc = 0;
char** saved_argv = nullptr;
}  // namespace

void set_arguments(int argc, char** argv) {
  saved_argc = argc;
  saved_argv = argv;
}

int argument_count() { return saved_argc; }

const char* argument(int index) {
  if (index < 0 || index >= saved_argc || saved_argv == nullptr) return nullptr;
  return saved_argv[index];
}

// ---- the end of the process ----------------------------------------------------

namespace {
std::atomic<std::uint32_t> exiting_thread{0};
}  // namespace

void exit_process(int status) {
  // The C run-time's exit may run once: a thread that comes second (a
  // console event while STOP ends the run) waits for the first to finish.
  std::uint32_t first = 0;
  if (exiting_thread.compare_exchange_strong(first, current_thread_id())) {
    // Ending from another thread (a console event), the program's thread is
    // stopped first, so that no write of its own is cut short by the end.
    halt_program_thread();
    std::exit(status);
  }
  if (first == current_thread_id()) std::_Exit(status);  // from an exit-time routine
  wait_for_process_end();
}

}  // namespace outfield::platform
