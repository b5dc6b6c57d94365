// The binary record reader with the system's reads observed and disturbed
// through the fake system calls: the reads a large request makes, failed
// reads and seeks, the direct transfer's reads and memory, and a pipe that
// claims more than it brings.
#include "runtime/input/for_rseq.h"

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "input/record_files.h"
#include "runtime/diagnostics/memory.h"
#include "runtime/input/for_get.h"
#include "runtime/units/channel.h"
#include "support/fake_calls.h"
#include "support/read_items.h"
#include "support/run_program.h"

namespace outfield {
namespace {

using namespace record_files;
using testing::integer4;
using testing::Item;
using testing::read_on;
using testing::real4_block;
using testing::TempDir;

// ---- the system's reads, observed and disturbed ------------------------------------

struct ReadCall {
  // Kept as a number so that a test can compare it with the bounds of an array, without ever
  // reading through it.
  std::uintptr_t destination;
  std::size_t count;
  // The byte count the real read gave, 0 at the end of the file and negative on failure; sums over
  // it must clamp the negative values.
  long result;
};

struct ReadLog {
  std::vector<ReadCall> calls;
};

// Keeps every read the run-time makes, where it put the bytes and what came,
// for its lifetime; `calls` scripts failures and counts the others.
class ObservedReads {
 public:
  ObservedReads() {
    // Room ahead of time keeps the log from growing in the middle of a measured transfer: 64 MiB
    // in pieces of 131072 bytes is 512 reads, well within 4096.
    log.calls.reserve(4096);
    // The hook captures `this`, so the object must stay where it was built. It goes through real()
    // to reach the system, and logs afterwards because the result is part of the entry.
    calls.read = [this](int fd, void* destination, std::size_t count) {
      long result = testing::FakeCalls::real().read(fd, destination, count);
      log.calls.push_back({reinterpret_cast<std::uintptr_t>(destination), count, result});
      return result;
    };
  }
  // Declared before `calls`, so it is destroyed after it and the hook has a live log for as long
  // as it is installed.
  ReadLog log;
  testing::FakeCalls calls;
};

TEST(ReadIntoMemory, SplitsLargeRequestsAndStopsAtTheEnd) {
  TempDir dir;
  testing::write_file(dir.file("data"), reals(75000));  // 300000 bytes
  platform::Handle handle =
      platform::open_file(dir.file("data").c_str(), platform::kRead, platform::kShareRead,
                          platform::Disposition::OpenExisting);
  // Larger than the file, so that the request runs into the end of the data.
  std::vector<char> into(400000);
  ObservedReads observed;
  std::size_t got = 0;
  ASSERT_TRUE(read_into_memory(handle, into.data(), into.size(), 131072, &got));
  EXPECT_EQ(got, 300000u);
  std::vector<std::size_t> asked;
  for (const ReadCall& call : observed.log.calls) asked.push_back(call.count);
  // Two full reads bring 262144 bytes and the third the last 37856. That short read does not end
  // the loop: 400000 - 300000 = 100000 bytes are asked for once more, and the empty answer ends
  // it.
  EXPECT_EQ(asked, (std::vector<std::size_t>{131072, 131072, 131072, 100000}));
  EXPECT_EQ(std::string(into.data(), got), reals(75000));

  // A request within the chunk is one read, whatever it brings.
  observed.log.calls.clear();
  // 1000 bytes remain from here, fewer than the 5000 requested, and the short result must not lead
  // to a second read.
  platform::seek(handle, 299000, platform::SeekFrom::Begin);
  ASSERT_TRUE(read_into_memory(handle, into.data(), 5000, 131072, &got));
  EXPECT_EQ(got, 1000u);
  EXPECT_EQ(observed.log.calls.size(), 1u);

  observed.calls.fail(testing::Call::read, EIO);
  EXPECT_FALSE(read_into_memory(handle, into.data(), 5000, 131072, &got));
  EXPECT_EQ(platform::last_error().native, EIO);
  platform::close_file(handle);
}

TEST(ReadFailure, IsErrorDuringReadWithTheSystemCodeKept) {
  TempDir dir;
  testing::write_file(dir.file("in.bin"), record(ints({1, 2})));
  FileUnit unit(dir.file("in.bin"));
  ObservedReads observed;
  observed.calls.fail(testing::Call::read, EIO);
  std::int32_t x = 0, y = 0;
  EXPECT_EQ(read_on(&unit.block, {integer4(&x, false), integer4(&y, true)}), 39);
  EXPECT_EQ(unit.block.os_error.native, EIO);
}

TEST(ReadFailure, FailedSeekOverASkippedRecordIsErrorDuringRead) {
  TempDir dir;
  // The first record has 20000 bytes of data, more than the 8192 of the buffer, so passing over it
  // takes a seek that can be made to fail.
  testing::write_file(dir.file("in.bin"), record(reals(5000)) + record(ints({7, 8})));
  FileUnit unit(dir.file("in.bin"));
  ObservedReads observed;
  observed.calls.fail(testing::Call::lseek, ESPIPE);
  // A descriptor with just the end mark and no address stands for a READ with an empty item list.
  Item nothing{{item_end::kLast, 0, 0, 0}, nullptr};
  EXPECT_EQ(read_on(&unit.block, {nothing}), 39);
  EXPECT_EQ(unit.block.os_error.native, ESPIPE);
}

TEST(SkippedRecords, AStatementWithoutItemsPassesOverTheWholeRecord) {
  for (bool seekable : {true, false}) {
    TempDir dir;
    // 28000 bytes become subrecords of 9000, 9000, 9000 and 1000. The long ones exceed the buffer,
    // so skipping has to cross both buffer and subrecord boundaries.
    testing::write_file(dir.file("in.bin"),
                        continued_record(reals(7000), 9000) + record(ints({7, 8})));
    FileUnit unit(dir.file("in.bin"));
    // Clearing the flag on an ordinary file makes the reader pass over data by reading it, so both
    // ways are tested on the same bytes.
    unit.block.channel.seekable = seekable;
    ObservedReads observed;
    Item nothing{{item_end::kLast, 0, 0, 0}, nullptr};
    ASSERT_EQ(read_on(&unit.block, {nothing}), kSuccess);
    std::int32_t x = 0, y = 0;
    ASSERT_EQ(read_on(&unit.block, {integer4(&x, false), integer4(&y, true)}), kSuccess);
    EXPECT_EQ(x, 7);
    EXPECT_EQ(y, 8);
    EXPECT_EQ(unit.block.buffer.capacity, 8192u) << "a skipped record needs no room";
    if (seekable) {
      EXPECT_GT(observed.calls.count(testing::Call::lseek), 0);
    }
    std::int32_t z = 0;
    EXPECT_EQ(read_on(&unit.block, {integer4(&z, true)}), 24);
  }
}

// Peak resident memory since the last reset_peak_memory(), in bytes; -1 when
// the system does not tell.
long status_field_bytes(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  std::size_t length = std::strlen(field);
  while (std::getline(status, line)) {
    // A line looks like "VmRSS:   1234 kB": the number is taken after the name and one separator,
    // stol skips the remaining blanks and stops at the unit, and 1024 turns kB into bytes.
    if (line.compare(0, length, field) == 0) return std::stol(line.substr(length + 1)) * 1024;
  }
  return -1;
}

// Writing 5 to clear_refs makes Linux lower the peak (VmHWM) to the present resident size. The
// flush comes before the test of the stream because a refused write shows up only then.
bool reset_peak_memory() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return static_cast<bool>(clear);
}

TEST(DirectTransfer, ASixtyFourMebibyteRecordGoesStraightIntoTheArray) {
  constexpr std::size_t kBytes = std::size_t{64} << 20;
  constexpr std::size_t kElements = kBytes / 4;
  TempDir dir;
  {
    // The inner block closes the stream, and so writes out its last bytes, before the unit opens
    // the file.
    std::ofstream out(dir.file("in.bin"), std::ios::binary);
    out << record(ints({4096, 4096})) << word(static_cast<std::int32_t>(kBytes));
    std::vector<std::uint32_t> piece(1 << 16);
    for (std::size_t k = 0; k < kElements; k += piece.size()) {
      // Element k holds the integer k. The array is later compared as integers too, so bit
      // patterns that are NaN as reals do no harm.
      for (std::size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<std::uint32_t>(k + i);
      out.write(reinterpret_cast<const char*>(piece.data()), piece.size() * 4);
    }
    out << word(static_cast<std::int32_t>(kBytes));
  }
  FileUnit unit(dir.file("in.bin"));
  std::int32_t nx = 0, ny = 0;
  ASSERT_EQ(read_on(&unit.block, {integer4(&nx, false), integer4(&ny, true)}), kSuccess);
  ASSERT_EQ(static_cast<std::size_t>(nx) * ny, kElements);

  // Fresh pages: they become resident only as the reads fill them.
  auto* array = static_cast<std::uint32_t*>(platform::reserve_pages(kBytes));
  ASSERT_NE(array, nullptr);
  // The peak is reset before the baseline is taken, and read again before the checks below
  // allocate anything of their own.
  [[maybe_unused]] bool peak_known = reset_peak_memory();
  [[maybe_unused]] long resident_before = status_field_bytes("VmRSS:");
  ObservedReads observed;
  BlockArg block{static_cast<std::uint32_t>(kBytes), array};
  ASSERT_EQ(read_on(&unit.block, {real4_block(&block)}), kSuccess);
  [[maybe_unused]] long peak = status_field_bytes("VmHWM:");

  const auto begin = reinterpret_cast<std::uintptr_t>(array);
  std::size_t into_array = 0;
  for (const ReadCall& call : observed.log.calls) {
    // Reads are sorted by destination: those inside the array are the direct transfer, the others
    // fill the unit's buffer.
    if (call.destination >= begin && call.destination < begin + kBytes) {
      EXPECT_LE(call.count, 131072u);
      EXPECT_LE(call.destination + call.count, begin + kBytes);
      into_array += static_cast<std::size_t>(std::max(call.result, 0L));
    } else {
      EXPECT_LE(call.count, unit.block.buffer.capacity) << "only buffer-fulls go elsewhere";
    }
  }
  // Bytes already in the buffer when the transfer starts are copied from there, hence the
  // allowance of 8192.
  EXPECT_GE(into_array, kBytes - 8192) << "at most one buffer-full is copied";
  EXPECT_EQ(unit.block.buffer.capacity, 8192u);
  EXPECT_TRUE(unit.block.reader.direct);
  std::size_t wrong = 0;
  for (std::size_t k = 0; k < kElements; ++k) wrong += array[k] != static_cast<std::uint32_t>(k);
  EXPECT_EQ(wrong, 0u);
#if !defined(__SANITIZE_ADDRESS__)
  if (peak_known && resident_before > 0 && peak > 0) {
    // The array itself accounts for 64 MiB; with 1 MiB to spare, a second copy of the record would
    // break the bound.
    EXPECT_LE(peak, resident_before + static_cast<long>(kBytes) + (1L << 20));
  }
#endif
  platform::release_pages(array, kBytes);
  std::int32_t more = 0;
  EXPECT_EQ(read_on(&unit.block, {integer4(&more, true)}), 24);
}

TEST(LongRecords, AHugeClaimThroughAPipeKeepsMemoryToTheBuffer) {
  // 0x7ffffff0 claimed, 256 MiB of zeros sent: the reader holds a buffer's
  // worth at a time and fails the statement when the pipe ends early.
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  // The writer needs its own thread: a pipe holds far less than 256 MiB, so writes block until the
  // reader drains it. Closing the write end is what lets the reader see the end.
  std::thread writer([fd = ends[1]] {
    std::string head = word(0x7ffffff0);
    static_cast<void>(::write(fd, head.data(), head.size()));
    std::vector<char> zeros(1 << 20, '\0');
    for (int k = 0; k < 256; ++k) {
      if (::write(fd, zeros.data(), zeros.size()) != static_cast<long>(zeros.size())) break;
    }
    ::close(fd);
  });
  LogicalUnitBlock unit;
  unit.handle = ends[0];
  unit.unit = 18;
  unit.buffer.capacity = 8192;
  unit.buffer.record_room = 2048;
  unit.record_type = record_type::kVariable;
  unit.connected = true;
  unit.unformatted_form = true;
  // Allocated before the baseline is measured, so the buffer does not count as growth.
  allocate_record_buffer(&unit);
  [[maybe_unused]] bool peak_known = reset_peak_memory();
  [[maybe_unused]] long resident_before = status_field_bytes("VmRSS:");
  std::int32_t x = -1, y = -1;
  EXPECT_EQ(read_on(&unit, {integer4(&x, false), integer4(&y, true)}), 39);
  [[maybe_unused]] long peak = status_field_bytes("VmHWM:");
  // Joined before the read end is closed, since writing to a pipe without a reader raises SIGPIPE.
  writer.join();
  EXPECT_EQ(unit.buffer.capacity, 8192u);
#if !defined(__SANITIZE_ADDRESS__)
  if (peak_known && resident_before > 0 && peak > 0) {
    // The writer's own 1 MiB block lives in this process and counts too; 16 MiB leaves room for it
    // yet is far below the 256 MiB sent.
    EXPECT_LE(peak, resident_before + (16L << 20));
  }
#endif
  free_record_buffer(&unit);
  ::close(ends[0]);
}

}  // namespace
}  // namespace outfield
