// The close actions of CLOSE that start programs: PRINT hands the file to
// the print command (recorded through the fake system calls), SUBMIT runs
// it as a shell script.
#include "runtime/units/for_open.h"

#include <errno.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "input/record_files.h"
#include "support/child_run.h"
#include "support/fake_calls.h"
#include "units/open_fixture.h"

namespace outfield {
namespace {

using testing::file_exists;
using testing::kHandled;
using testing::OpenClose;
using testing::read_file;
using testing::SpecifierList;
using testing::trimmed;

// ---- the standard input given back at CLOSE ----------------------------------------------

// A unit on the standard input (CONIN$, or /dev/stdin with a handle of its
// own) that read ahead in a file gives back what it did not use by moving
// the input's position; when the system refuses the move, CLOSE fails with
// 28 and leaves the unit connected, and a second CLOSE takes it down.
TEST_F(OpenClose, AGiveBackOfTheStandardInputThatCannotMoveIsACloseError) {
  make_file("in.bin", record_files::record(record_files::ints({100, 50})) +
                          record_files::record(record_files::ints({7})));
  for (const char* name : {"CONIN$", "/dev/stdin"}) {
    SCOPED_TRACE(name);
    const testing::ChildResult result = testing::run_in_child([&] {
      testing::redirect_standard_streams(path("in.bin"), path("out.txt"), path("err.txt"));
      SpecifierList list;
      list.text(specifier::kFile, name)
          .text(specifier::kStatus, "OLD")
          .text(specifier::kForm, "UNFORMATTED");
      if (open_statement(18, list) != 0) testing::end_child(1);
      std::int32_t nx = 0, ny = 0;
      const std::uint8_t more[4] = {item_type::kInteger4, item_form::kAddress, item_end::kMore, 0};
      const std::uint8_t last[4] = {item_type::kInteger4, item_form::kAddress, item_end::kLast, 0};
      IoStatement read{};
      if (begin_unformatted_read(&read, 18, kHandled, more, &nx, 0x20) != 0 ||
          read_unformatted_item(&read, last, &ny) != 0 || nx != 100 || ny != 50) {
        testing::end_child(2);
      }
      StatusCode first = 0;
      {
        testing::FakeCalls calls;
        calls.fail(testing::Call::lseek, EIO);
        first = close_statement(18);
      }
      const StatusCode second = close_statement(18);
      testing::end_child(first + (second != 0 ? 100 : 0));
    });
    EXPECT_EQ(result.status, 28);
  }
}

// ---- close actions through the system-call table ----------------------------------------

struct Spawned {
  std::vector<std::vector<std::string>> programs;
  int exit_status = 0;
  bool refuse = false;
};

// Records the programs started instead of starting them, for the object's
// lifetime; each ends with the exit status spawned->exit_status.
class Recorded {
 public:
  explicit Recorded(Spawned* spawned) {
    calls_.spawn = [spawned](int* pid, const char* path, char* const* argv, bool /*search_path*/) {
      std::vector<std::string> args{path};
      for (char* const* arg = argv + 1; *arg != nullptr; ++arg) args.emplace_back(*arg);
      spawned->programs.push_back(args);
      if (spawned->refuse) {
        errno = ENOENT;
        return -1;
      }
      *pid = 4242;
      return 0;
    };
    calls_.wait_child = [spawned](int /*pid*/, int* status) {
      *status = spawned->exit_status << 8;  // an exit with that status
      return 0;
    };
  }

 private:
  testing::FakeCalls calls_;
};

TEST_F(OpenClose, PrintHandsTheFileToThePrintCommandAsAnArgument) {
  const std::string name = path("report; rm -rf x.txt");
  ASSERT_EQ(open_file(43, name), 0);
  Spawned spawned;
  SpecifierList print;
  print.text(specifier::kDispose, "PRINT/DELETE");
  {
    Recorded recorded(&spawned);
    EXPECT_EQ(close_statement(43, print), 0);
  }
  ASSERT_EQ(spawned.programs.size(), 1u);
  EXPECT_EQ(spawned.programs[0], (std::vector<std::string>{"lp", "--", name}));
  EXPECT_FALSE(file_exists(name)) << "printed, then deleted";

  set_env("FOR_DEFAULT_PRINT_DEVICE", "office");
  ASSERT_EQ(open_file(43, name), 0);
  SpecifierList print_only;
  print_only.text(specifier::kDispose, "PRINT");
  spawned.programs.clear();
  {
    Recorded recorded(&spawned);
    EXPECT_EQ(close_statement(43, print_only), 0);
  }
  ASSERT_EQ(spawned.programs.size(), 1u);
  EXPECT_EQ(spawned.programs[0], (std::vector<std::string>{"lp", "-d", "office", "--", name}));
  EXPECT_TRUE(file_exists(name));
}

TEST_F(OpenClose, FailedPrintCancelsTheDeletionAndAFailedActionKeepsTheFile) {
  const std::string name = path("report.txt");
  struct Case {
    bool refuse;
    int exit_status;
    const char* disposition;
    StatusCode status;
  };
  const Case cases[] = {
      {true, 0, "PRINT/DELETE", 5},                             // no print command
      {false, 1, "PRINT/DELETE", 5},                            // the print command failed
      {true, 0, "PRINT", 28},         {true, 0, "SUBMIT", 28},  // no shell
      {true, 0, "SUBMIT/DELETE", 28},                           // the shell would have deleted it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.disposition) + (c.refuse ? " not started" : " failed"));
    ASSERT_EQ(open_file(43, name), 0);
    Spawned spawned;
    spawned.refuse = c.refuse;
    spawned.exit_status = c.exit_status;
    char message[512];
    SpecifierList list;
    list.text(specifier::kDispose, c.disposition).message(message, sizeof message);
    {
      Recorded recorded(&spawned);
      EXPECT_EQ(close_statement(43, list), c.status);
    }
    EXPECT_TRUE(file_exists(name));
    EXPECT_FALSE(block_of(43)->connected);
    std::string expected = c.status == 5
                               ? "requested disposition modified, file not deleted, unit 43, file "
                               : "CLOSE error, unit 43, file ";
    EXPECT_EQ(trimmed(message, sizeof message), expected + name);
  }
}

TEST_F(OpenClose, SubmitRunsTheFileAsAShellScriptWithoutShellInjection) {
  // A name a shell line would have split into two commands.
  const std::string script = path("job; touch injected");
  const std::string marker = path("ran");
  ASSERT_EQ(open_file(44, script), 0);
  // Text records end in CR LF; the comment keeps the CR away from the command.
  ASSERT_EQ(write_record(44, "echo done > '" + marker + "' #"), 0);
  SpecifierList submit;
  submit.text(specifier::kDispose, "SUBMIT");
  ASSERT_EQ(close_statement(44, submit), 0);
  EXPECT_TRUE(eventually_holds(marker, "done\n"));
  EXPECT_TRUE(file_exists(script));
  EXPECT_FALSE(file_exists(path("injected")));
  EXPECT_FALSE(file_exists("injected"));

  ASSERT_EQ(::unlink(marker.c_str()), 0);
  ASSERT_EQ(open_file(44, script, "OLD"), 0);
  SpecifierList submit_delete;
  submit_delete.text(specifier::kDispose, "SUBMIT/DELETE");
  ASSERT_EQ(close_statement(44, submit_delete), 0);
  EXPECT_TRUE(eventually(marker, true));
  EXPECT_TRUE(eventually(script, false)) << "removed once the script has succeeded";
}

TEST_F(OpenClose, FailingSubmittedScriptIsNotDeleted) {
  const std::string script = path("fails.sh");
  const std::string marker = path("failed");
  ASSERT_EQ(open_file(44, script), 0);
  ASSERT_EQ(write_record(44, "touch '" + marker + "'; exit 3 #"), 0);
  SpecifierList submit_delete;
  submit_delete.text(specifier::kDispose, "SUBMIT/DELETE");
  ASSERT_EQ(close_statement(44, submit_delete), 0);
  EXPECT_TRUE(eventually(marker, true));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(file_exists(script));
}

}  // namespace
}  // namespace outfield
