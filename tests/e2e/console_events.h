// What the console-event runs share on both systems: the report's first
// lines and a fixture that runs the program in a directory of its own, as
// one started from a console window.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "e2e/traceback_rows.h"
#include "support/read_file.h"
#include "support/run_program.h"

namespace outfield::testing {

inline std::string event_line(const std::string& name) {
  return "forrtl: error (200): program aborting due to " + name + " event\r\n";
}

class ConsoleEvents : public ::testing::Test {
 protected:
  RunOptions options(bool buffered) const {
    RunOptions options;
    options.directory = dir.path();
    options.unset = kOutputSettings;
    if (buffered) options.env["FORT_BUFFERED"] = "yes";
    options.own_console = true;
    return options;
  }
  std::string table() const { return read_file(dir.file("cxy.dat")); }

  TempDir dir;
};

}  // namespace outfield::testing
