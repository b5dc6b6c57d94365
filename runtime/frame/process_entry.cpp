// The process entry of the outfield program: start-up, the driver MAIN__
// inside the exception frame, and the exit through the run-time's exit
// handler.
#include "runtime/frame/exceptions.h"
#include "runtime/io_api.h"
#include "runtime/platform/platform.h"

extern "C" int MAIN__();

namespace {

// Runs with the static initialisers, before main.
__attribute__((constructor)) void start_before_main(int argc, char** argv, char**) {
  outfield::platform::set_startup_arguments(argc, argv);
  outfield::runtime_startup();
}

}  // namespace

int main(int argc, char** argv) {
  if (outfield::platform::argument_count() == 0) outfield::platform::set_arguments(argc, argv);
  outfield::run_program(MAIN__);
}
