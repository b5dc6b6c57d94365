// The built program where it meets the operating system's edges: closed
// standard descriptors, pipes and FIFOs, size limits and full disks, a run
// killed part way, a program file in use, each run end to end and its bytes
// compared.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "e2e/edges.h"
#include "support/field_file.h"
#include "support/run_program.h"

namespace outfield::testing {
namespace {

// ---- closed standard descriptors --------------------------------------------------

TEST_F(Edges, WithoutStandardInputTheInputFileIsNeverTakenForTheOperatorsReply) {
  // Bytes after the field that a pause would run as a command, were the
  // input file opened on descriptor 0.
  const std::string field = field_file(1, 2, {bits_of(3.0e10f), bits_of(1.0f)});
  write_file(dir.file("inject.bin"), field + "touch PWNED\n");
  RunOptions closed = options();
  closed.closed = {0};
  RunResult result = run("inject.bin", closed);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, dimensions(1, 2) + console_cell(1, 1, "  3.0000001E+10") + kPrompt);
  EXPECT_FALSE(file_exists(dir.file("PWNED")));
  EXPECT_EQ(table(), cell(1, 1, "  3.0000001E+10") + cell(1, 2, "   1.000000    "));
}

TEST_F(Edges, WithoutStandardOutputOrErrorNothingIsWrittenIntoTheInputFile) {
  struct Case {
    int closed;
    std::string field;  // the second: a field record that ends early, a fatal report
    int status;
  };
  const std::string large = field_file(1, 1, {bits_of(3.0e10f)});
  const std::string cut = plain_field(2, 2).substr(0, 30);
  for (const Case& c : {Case{1, large, 0}, Case{2, cut, 24}}) {
    SCOPED_TRACE(c.closed);
    write_file(dir.file("in.bin"), c.field);
    RunOptions closed = options();
    closed.closed = {c.closed};
    RunResult result = run("in.bin", closed);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(read_file(dir.file("in.bin")), c.field) << "the input file changed";
  }
}

// ---- pipes and FIFOs ------------------------------------------------------------------

// More than the unit's buffer, so that a pipe read both ways would hang.
const std::string& piped_field() {
  static const std::string field = plain_field(60, 50);
  return field;
}

TEST_F(Edges, StandardInputAsAPipeIsReadToItsEnd) {
  RunOptions piped = options();
  piped.input_closed = false;
  piped.input = piped_field();
  RunResult result = run("'/dev/stdin'", piped);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(table(), full_table(piped_field()));
}

TEST_F(Edges, AFifoAsInputIsReadToItsEnd) {
  ASSERT_EQ(::mkfifo(dir.file("in.fifo").c_str(), 0600), 0);
  // The writer comes late: the program must wait for it, as a reader's open
  // of a FIFO does, and then read to its end.
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::ofstream(dir.file("in.fifo"), std::ios::binary) << piped_field();
  });
  RunResult result = run("in.fifo");
  writer.join();
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(table(), full_table(piped_field()));
}

TEST_F(Edges, AFifoWhoseWriterLeavesWithoutWritingReadsAsAnEmptyFile) {
  // Early, the writer waits in its open for the program's; late, it comes
  // while the program waits at its first READ. Either way it goes without a
  // byte, and the first READ meets the end, as `cat` would.
  const std::string fifo = dir.file("in.fifo");
  for (const int delay_ms : {0, 300}) {
    SCOPED_TRACE("writer after " + std::to_string(delay_ms) + " ms");
    std::filesystem::remove(fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::thread writer([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
      const int fd = ::open(fifo.c_str(), O_WRONLY);
      if (fd != -1) ::close(fd);
    });
    RunOptions bounded = options();
    // A run that waits for ever is killed; under valgrind on a loaded machine
    // the run that ends takes several seconds (the traceback's symbols).
    bounded.kill_after_us = 60000000;
    const RunResult result = run("in.fifo", bounded);
    // A reader for the writer's open, should the program never have been one.
    const int release = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    writer.join();
    if (release != -1) ::close(release);
    EXPECT_EQ(result.status, 24) << result.err;
    EXPECT_EQ(result.err.rfind("forrtl: severe (24): end-of-file during read, unit 18, file " +
                                   fifo + "\r\n",
                               0),
              0u)
        << result.err;
    EXPECT_FALSE(file_exists(dir.file("cxy.dat")));
  }
}

TEST_F(Edges, ATableThatIsAFifoReachesItsReaderWhole) {
  write_file(dir.file("in.bin"), piped_field());
  ASSERT_EQ(::mkfifo(dir.file("cxy.dat").c_str(), 0600), 0);
  std::string received;
  std::thread reader([&] { received = read_file(dir.file("cxy.dat")); });
  RunResult result = run("in.bin");
  reader.join();
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(received, full_table(piped_field()));
}

TEST_F(Edges, ATableFifoWhoseReaderLeavesEndsTheRunWith38) {
  write_file(dir.file("in.bin"), piped_field());
  ASSERT_EQ(::mkfifo(dir.file("cxy.dat").c_str(), 0600), 0);
  std::thread reader([&] {
    std::ifstream fifo(dir.file("cxy.dat"), std::ios::binary);
    char some[100];
    fifo.read(some, sizeof some);
  });
  RunResult result = run("in.bin");
  reader.join();
  EXPECT_EQ(result.status, 38);
  EXPECT_NE(result.err.find("forrtl: severe (38): error during write, unit 1111, file " +
                            dir.file("cxy.dat") + "\r\n"),
            std::string::npos)
      << result.err;
}

TEST_F(Edges, AFieldCutInsideItsLastLengthFailsTheReadWhateverItsSize) {
  // 2046 values fill the unit's buffer with their record's lengths, 2047 do
  // not, 5000 are read straight into the array. From a file or a pipe, the
  // record lies whole in the input, trailing length included, or the READ
  // fails.
  for (const int values : {2046, 2047, 5000}) {
    const std::string whole = plain_field(values, 1);
    for (std::size_t cut = 1; cut <= 4; ++cut) {
      const std::string field = whole.substr(0, whole.size() - cut);
      for (const bool piped : {false, true}) {
        SCOPED_TRACE(std::to_string(values) + " values cut by " + std::to_string(cut) +
                     (piped ? ", piped" : ", a file"));
        std::filesystem::remove(dir.file("cxy.dat"));
        RunOptions input = options();
        if (piped) {
          input.input_closed = false;
          input.input = field;
        } else {
          write_file(dir.file("in.bin"), field);
        }
        const RunResult result = run(piped ? "'/dev/stdin'" : "in.bin", input);
        EXPECT_EQ(result.status, 39);
        EXPECT_EQ(result.err.rfind("forrtl: severe (39): error during read, unit 18, file " +
                                       (piped ? std::string("/dev/stdin") : dir.file("in.bin")) +
                                       "\r\n",
                                   0),
                  0u)
            << result.err;
        EXPECT_FALSE(file_exists(dir.file("cxy.dat")));
      }
    }
  }
}

// ---- a write refused part way ----------------------------------------------------------

TEST_F(Edges, AFileSizeLimitLeavesWholeRecordsOnly) {
  const std::string field = plain_field(100, 100);
  const std::string full = full_table(field);
  write_file(dir.file("in.bin"), field);
  for (const char* buffered : {"no", "yes"}) {
    SCOPED_TRACE(buffered);
    RunOptions limited = options();
    limited.env["FORT_BUFFERED"] = buffered;
    limited.file_size_limit = 40960;
    std::filesystem::remove(dir.file("cxy.dat"));
    RunResult result = run("in.bin", limited);
    EXPECT_EQ(result.status, 38);
    EXPECT_EQ(result.err.rfind("forrtl: File too large\r\nforrtl: severe (38): error during write, "
                               "unit 1111, file " +
                                   dir.file("cxy.dat") + "\r\n",
                               0),
              0u)
        << result.err;
    EXPECT_EQ(table().size(), 40960 / kRecordBytes * kRecordBytes);
    EXPECT_TRUE(whole_record_prefix(table(), full));
  }
}

TEST_F(Edges, AFullDeviceIsAWriteErrorWithTheSystemsTextFirst) {
  write_file(dir.file("in.bin"), plain_field(3, 3));
  ASSERT_EQ(::symlink("/dev/full", dir.file("cxy.dat").c_str()), 0);
  RunResult result = run("in.bin");
  EXPECT_EQ(result.status, 38);
  EXPECT_EQ(result.err.rfind("forrtl: No space left on device\r\nforrtl: severe (38): error during "
                             "write, unit 1111, file " +
                                 dir.file("cxy.dat") + "\r\n",
                             0),
            0u)
      << result.err;
}

TEST_F(Edges, AFullFileSystemLeavesWholeRecordsOnly) {
  const std::string field = plain_field(100, 100);
  const std::string full = full_table(field);
  const std::string mount_point = dir.file("small");
  std::filesystem::create_directory(mount_point);
  if (::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "no small file system can be mounted here";
  }
  // Unmounted however the test ends, so that the directory can go.
  struct Unmount {
    std::string point;
    ~Unmount() { ::umount(point.c_str()); }
  } unmount{mount_point};
  write_file(dir.file("in.bin"), field);
  for (const char* buffered : {"no", "yes"}) {
    SCOPED_TRACE(buffered);
    std::filesystem::remove(mount_point + "/cxy.dat");
    RunOptions small = options();
    small.directory = mount_point;
    small.env["FORT_BUFFERED"] = buffered;
    RunResult result = run("'" + dir.file("in.bin") + "'", small);
    EXPECT_EQ(result.status, 38);
    EXPECT_EQ(result.err.rfind("forrtl: No space left on device\r\n", 0), 0u) << result.err;
    const std::string got = read_file(mount_point + "/cxy.dat");
    EXPECT_GT(got.size(), 0u);
    EXPECT_TRUE(whole_record_prefix(got, full));
  }
}

TEST_F(Edges, AClosedPipeOnStandardOutputEndsTheRunWith38) {
  // Every value is reported on the console, whose reader has gone.
  std::vector<std::uint32_t> values(400, bits_of(3.0e10f));
  write_file(dir.file("in.bin"), field_file(20, 20, values));
  RunOptions gone = options();
  gone.output_reader_gone = true;
  RunResult result = run("in.bin", gone);
  EXPECT_EQ(result.status, 38);
  EXPECT_EQ(result.err.rfind("forrtl: Broken pipe\r\nforrtl: severe (38): error during write, "
                             "unit -1, file CONOUT$\r\n",
                             0),
            0u)
      << result.err;
  EXPECT_TRUE(whole_record_prefix(table(), full_table(field_file(20, 20, values))));
}

// ---- a run cut short by SIGKILL ------------------------------------------------------------

// The kernel stops copying a write between two pages of the file when the
// process is killed, so the last record may end where it crosses a page
// boundary; every byte before it is the table's.
::testing::AssertionResult killed_table_prefix(const std::string& got, const std::string& full) {
  constexpr std::size_t kPage = 4096;
  if (got.size() % kRecordBytes != 0 && got.size() % kPage != 0) {
    return ::testing::AssertionFailure() << got.size() << " bytes end neither a record nor a page";
  }
  if (full.compare(0, got.size(), got) != 0) {
    return ::testing::AssertionFailure()
           << "the " << got.size() << " bytes are not the table's first";
  }
  return ::testing::AssertionSuccess();
}

TEST_F(Edges, AKilledRunLeavesThePrefixThatReachedTheFile) {
  const std::string field = plain_field(300, 300);
  const std::string full = full_table(field);
  write_file(dir.file("in.bin"), field);
  std::random_device seed_source;
  const unsigned seed = seed_source();
  std::mt19937 moments(seed);
  for (const char* buffered : {"no", "yes"}) {
    RunOptions whole = options();
    whole.env["FORT_BUFFERED"] = buffered;
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(run("in.bin", whole).status, 0);
    const auto span = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::steady_clock::now() - started)
                          .count();
    for (int k = 0; k < 20; ++k) {
      RunOptions killed = whole;
      killed.kill_after_us =
          static_cast<int>(std::uniform_int_distribution<long>(0, span)(moments));
      SCOPED_TRACE(std::string(buffered) + " killed after " + std::to_string(killed.kill_after_us) +
                   " us, seed " + std::to_string(seed));
      std::filesystem::remove(dir.file("cxy.dat"));
      run("in.bin", killed);
      if (file_exists(dir.file("cxy.dat"))) {
        EXPECT_TRUE(killed_table_prefix(table(), full));
      }
    }
  }
}

TEST_F(Edges, ARunningProgramsFileOpensForReading) {
  // The file cannot be opened for writing while it runs; the open falls back
  // to reading and the reader meets what is no field file.
  std::filesystem::copy_file("/bin/sleep", dir.file("prog"));
  std::filesystem::permissions(dir.file("prog"), std::filesystem::perms::owner_all);
  pid_t running = fork();
  ASSERT_GE(running, 0);
  if (running == 0) {
    execl(dir.file("prog").c_str(), "prog", "60", static_cast<char*>(nullptr));
    _exit(127);
  }
  // The image is busy once the child has started it.
  for (int tries = 0;
       tries < 200 && read_file("/proc/" + std::to_string(running) + "/comm") != "prog\n";
       ++tries) {
    usleep(10000);
  }
  RunResult result = run("prog");
  kill(running, SIGKILL);
  waitpid(running, nullptr, 0);
  EXPECT_EQ(result.out.find("problem in  opening"), std::string::npos) << result.out;
  EXPECT_EQ(result.status, 39);
  EXPECT_EQ(result.err.rfind("forrtl: severe (39): error during read, unit 18, file " +
                                 dir.file("prog") + "\r\n",
                             0),
            0u)
      << result.err;
}

}  // namespace
}  // namespace outfield::testing
