// Failures swept over whole statement sequences (the table written, appended
// to, written again over itself, re-opened half-way, deleted at CLOSE; a
// scratch file; the field read, also after a first record longer than the
// buffer;
// the internal read of the argument): a run's first system call fails, then
// its second, and so on until a run meets no failure; the same over the
// run-time's heap requests. Whatever fails, the statements give a
// status of the catalog back instead of crashing, the table file holds whole
// records, a prefix of the full table, and a READ that succeeds has read the
// right values. An interrupted call is started again: the run succeeds.
#include <errno.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "input/record_files.h"
#include "output/list_writes.h"
#include "runtime/diagnostics/catalog.h"
#include "runtime/input/for_rint_lis.h"
#include "runtime/io_api.h"
#include "runtime/units/open_options.h"
#include "support/fake_calls.h"
#include "support/fake_heap.h"
#include "support/read_file.h"
#include "support/run_program.h"
#include "units/keyword_list.h"

namespace outfield {
namespace {

using list_writes::int4;
using list_writes::ListItem;
using list_writes::real4;
using testing::SpecifierList;

// Every statement of a run returns its failure: an error branch, and for the
// READs the end-of-file branch too (an end of file must not be met here).
constexpr std::uint32_t kErrorBranch = 0x8384FF00 | handling::kError;
constexpr std::uint32_t kReadFlags = kErrorBranch | handling::kEndOfFile;
constexpr std::uint8_t kOptionByte = 0x20;
constexpr std::uint32_t kReadOptionWord = 0x20;
constexpr std::uint32_t kExtensionWord = 0x20;
constexpr std::int32_t kTableUnit = 1111;
constexpr std::int32_t kFieldUnit = 18;
constexpr std::int32_t kScratchUnit = 40;
constexpr int kCells = 20;
constexpr std::int32_t kNx = 4, kNy = 5;

// What a run came to: the first failure's status (0: none) and whether a
// statement that succeeded wrote or read wrong data.
struct RunResult {
  StatusCode status = kSuccess;
  bool wrong_data = false;
};

StatusCode close_statement(std::int32_t unit) {
  SpecifierList none;
  IoStatement statement{};
  return close_unit(&statement, unit, kErrorBranch, none.specifiers(), none.values());
}

// One WRITE of list items that stops at its first failure, as compiled code
// with an error branch does.
StatusCode write_statement(std::int32_t unit, const std::vector<ListItem>& items) {
  IoStatement statement{};
  for (std::size_t i = 0; i < items.size(); ++i) {
    const std::uint8_t descriptor[4] = {items[i].type, item_form::kValue,
                                        i + 1 == items.size() ? item_end::kLast : item_end::kMore,
                                        0};
    const std::int64_t value = items[i].integer;
    const StatusCode status = i == 0 ? begin_list_write(&statement, unit, kErrorBranch, descriptor,
                                                        &value, kExtensionWord)
                                     : list_write_item(&statement, descriptor, &value);
    if (status != kSuccess) return status;
  }
  return kSuccess;
}

// OPEN (1111, FILE=path, STATUS='UNKNOWN') of a file that does not exist,
// the cells' records, CLOSE; the file must then hold `expected` unless that
// is empty.
RunResult write_table(const std::string& path, const std::string& expected = {}) {
  SpecifierList open;
  open.text(specifier::kFile, path).integer(specifier::kStatus, status_code::kUnknown);
  IoStatement statement{};
  RunResult result;
  result.status = open_unit(&statement, kTableUnit, kErrorBranch, open.specifiers(), open.values(),
                            kOptionByte);
  for (int k = 0; k < kCells && result.status == kSuccess; ++k) {
    result.status = write_statement(kTableUnit, {int4(k / kNy + 1), int4(k % kNy + 1),
                                                 real4(0.75f * static_cast<float>(k) - 3)});
  }
  if (result.status == kSuccess) result.status = close_statement(kTableUnit);
  if (result.status == kSuccess && !expected.empty()) {
    result.wrong_data = testing::read_file(path) != expected;
  }
  return result;
}

// OPEN (18, FILE=path, STATUS='OLD', FORM='UNFORMATTED'), READ NX, NY, READ
// the field as one block, CLOSE.
RunResult read_field(const std::string& path) {
  SpecifierList open;
  record_files::field_file_specifiers(open, path);
  IoStatement statement{};
  RunResult result;
  result.status = open_unit(&statement, kFieldUnit, kErrorBranch, open.specifiers(), open.values(),
                            kOptionByte);
  if (result.status != kSuccess) return result;

  std::int32_t nx = 0, ny = 0;
  const std::uint8_t more[4] = {item_type::kInteger4, item_form::kAddress, item_end::kMore, 0};
  const std::uint8_t last[4] = {item_type::kInteger4, item_form::kAddress, item_end::kLast, 0};
  IoStatement dimensions{};
  result.status =
      begin_unformatted_read(&dimensions, kFieldUnit, kReadFlags, more, &nx, kReadOptionWord);
  if (result.status == kSuccess) result.status = read_unformatted_item(&dimensions, last, &ny);
  if (result.status != kSuccess) return result;
  result.wrong_data = nx != kNx || ny != kNy;

  std::vector<float> field(kNx * kNy, -1.0f);
  const BlockArg block{static_cast<std::uint32_t>(field.size() * 4), field.data()};
  const std::uint8_t reals[4] = {item_type::kReal4, item_form::kBlock, item_end::kLast, 0};
  IoStatement values{};
  result.status =
      begin_unformatted_read(&values, kFieldUnit, kReadFlags, reals, &block, kReadOptionWord);
  if (result.status != kSuccess) return result;
  for (std::size_t k = 0; k < field.size(); ++k) {
    if (field[k] != static_cast<float>(k) + 0.5f) result.wrong_data = true;
  }
  result.status = close_statement(kFieldUnit);
  return result;
}

// The records of the table from `first` to before `end`, each one WRITE.
StatusCode write_cells(int first, int end = kCells) {
  StatusCode status = kSuccess;
  for (int k = first; k < end && status == kSuccess; ++k) {
    status = write_statement(kTableUnit, {int4(k / kNy + 1), int4(k % kNy + 1),
                                          real4(0.75f * static_cast<float>(k) - 3)});
  }
  return status;
}

StatusCode open_statement(std::int32_t unit, SpecifierList& list) {
  IoStatement statement{};
  return open_unit(&statement, unit, kErrorBranch, list.specifiers(), list.values(), kOptionByte);
}

// The table's first records are in the file already: OPEN with
// POSITION='APPEND' writes the others after them.
RunResult append_to_table(const std::string& path, const std::string& head, int first,
                          const std::string& expected) {
  testing::write_file(path, head);
  SpecifierList open;
  open.text(specifier::kFile, path)
      .integer(specifier::kStatus, status_code::kOld)
      .integer(specifier::kPosition, position_code::kAppend);
  RunResult result;
  result.status = open_statement(kTableUnit, open);
  if (result.status == kSuccess) result.status = write_cells(first);
  if (result.status == kSuccess) result.status = close_statement(kTableUnit);
  if (result.status == kSuccess) result.wrong_data = testing::read_file(path) != expected;
  return result;
}

// OPEN with STATUS='REPLACE' of a file that holds the table already: it is
// emptied at OPEN and written again. A failure leaves the old table or a
// prefix of the new one.
RunResult replace_table(const std::string& path, const std::string& expected) {
  testing::write_file(path, expected);
  SpecifierList open;
  open.text(specifier::kFile, path).integer(specifier::kStatus, status_code::kReplace);
  RunResult result;
  result.status = open_statement(kTableUnit, open);
  if (result.status == kSuccess) result.status = write_cells(0);
  if (result.status == kSuccess) result.status = close_statement(kTableUnit);
  if (result.status == kSuccess) result.wrong_data = testing::read_file(path) != expected;
  return result;
}

// OPEN, half the records, a re-OPEN of the same file with ACCESS='APPEND'
// (which writes out what the unit holds and moves to the end), the rest,
// CLOSE.
RunResult reopen_table(const std::string& path, const std::string& expected) {
  SpecifierList open;
  open.text(specifier::kFile, path).integer(specifier::kStatus, status_code::kUnknown);
  RunResult result;
  result.status = open_statement(kTableUnit, open);
  if (result.status == kSuccess) result.status = write_cells(0, kCells / 2);
  SpecifierList again;
  again.text(specifier::kFile, path).integer(specifier::kAccess, access_code::kAppend);
  if (result.status == kSuccess) result.status = open_statement(kTableUnit, again);
  if (result.status == kSuccess) result.status = write_cells(kCells / 2);
  if (result.status == kSuccess) result.status = close_statement(kTableUnit);
  if (result.status == kSuccess) result.wrong_data = testing::read_file(path) != expected;
  return result;
}

// The table written to a scratch unit: a file without a name, gone at CLOSE.
RunResult write_scratch(std::int32_t unit) {
  SpecifierList open;
  open.integer(specifier::kStatus, status_code::kScratch);
  RunResult result;
  result.status = open_statement(unit, open);
  for (int k = 0; k < kCells && result.status == kSuccess; ++k) {
    result.status = write_statement(unit, {int4(k), real4(0.5f * static_cast<float>(k))});
  }
  if (result.status == kSuccess) result.status = close_statement(unit);
  return result;
}

// The table written and closed with DISPOSE='DELETE': no file is left.
RunResult write_and_delete(const std::string& path) {
  SpecifierList open;
  open.text(specifier::kFile, path).integer(specifier::kStatus, status_code::kUnknown);
  RunResult result;
  result.status = open_statement(kTableUnit, open);
  if (result.status == kSuccess) result.status = write_cells(0);
  if (result.status != kSuccess) return result;
  SpecifierList close;
  close.integer(specifier::kDispose, dispose_code::kDelete);
  IoStatement statement{};
  result.status =
      close_unit(&statement, kTableUnit, kErrorBranch, close.specifiers(), close.values());
  if (result.status == kSuccess) result.wrong_data = testing::file_exists(path);
  return result;
}

// The driver's internal read of the file name and one more value from its
// argument text; the internal unit and the scratch of the read come from
// the heap.
RunResult read_internal() {
  const std::string record = "'cxy.dat', field.bin";
  char name[10], second[10];
  std::memset(name, '?', sizeof name);
  std::memset(second, '?', sizeof second);
  const CharacterArg internal{static_cast<std::int32_t>(record.size()), record.data()};
  const CharacterArg first_item{sizeof name, name}, second_item{sizeof second, second};
  const std::uint8_t more[4] = {item_type::kCharacter, item_form::kCharacter, item_end::kMore, 0};
  const std::uint8_t last[4] = {item_type::kCharacter, item_form::kCharacter, item_end::kLast, 0};
  constexpr std::uint32_t kOptions =
      list_read_option::kStatusReturn | list_read_option::kUndelimitedValues;
  IoStatement statement{};
  RunResult result;
  result.status = for_rint_lis(&statement, kOptions, more, &internal, &first_item);
  if (result.status == kSuccess) result.status = rint_lis_item(&statement, last, &second_item);
  if (result.status == kSuccess) {
    result.wrong_data = std::string(name, sizeof name) != "cxy.dat   " ||
                        std::string(second, sizeof second) != "field.bin ";
  }
  return result;
}

// A status a statement with a status variable may receive: a message of the
// catalog, or 31 for the access mismatches.
bool is_catalog_status(StatusCode status) {
  return status == 31 || (status > 0 && find_builtin_entry(static_cast<std::uint32_t>(status)));
}

// What a sweep saw: how many runs failed a call, and their statuses.
struct Sweep {
  int runs = 0;
  std::map<StatusCode, int> outcomes;
};

std::string describe(const Sweep& sweep) {
  char text[512];
  int at = std::snprintf(text, sizeof text, "%d runs:", sweep.runs);
  for (const auto& [status, count] : sweep.outcomes) {
    if (at < 0 || static_cast<std::size_t>(at) >= sizeof text) break;
    at += status == kSuccess ? std::snprintf(text + at, sizeof text - at, " %d ok", count)
                             : std::snprintf(text + at, sizeof text - at, " %d x %d", count,
                                             static_cast<int>(status));
  }
  return text;
}

class FailureSweep : public ::testing::Test {
 protected:
  void SetUp() override {
    table_ = dir_.file("cxy.dat");
    field_ = dir_.file("field.bin");
    testing::write_file(field_, record_files::record(record_files::ints({kNx, kNy})) +
                                    record_files::record(record_files::reals(kNx * kNy)));
    // The same with a first record longer than the buffer: the rest of it
    // is passed over by a seek.
    long_field_ = dir_.file("long.bin");
    testing::write_file(long_field_, record_files::record(record_files::ints({kNx, kNy}) +
                                                          std::string(20000, 'x')) +
                                         record_files::record(record_files::reals(kNx * kNy)));
    // A first run takes what the run-time keeps from run to run, and gives
    // the full table.
    ASSERT_EQ(write_table(table_).status, kSuccess);
    full_table_ = testing::read_file(table_);
    std::filesystem::remove(table_);
    std::size_t at = 0;
    while (at < full_table_.size()) {
      const std::size_t end = full_table_.find("\r\n", at);
      ASSERT_NE(end, std::string::npos);
      at = end + 2;
      record_ends_.push_back(at);
    }
    ASSERT_EQ(record_ends_.size(), static_cast<std::size_t>(kCells));
    RunResult read = read_field(field_);
    ASSERT_EQ(read.status, kSuccess);
    ASSERT_FALSE(read.wrong_data);
  }

  // Whether the table file holds whole records, a prefix of the full table.
  bool whole_records_written() const {
    if (!testing::file_exists(table_)) return true;
    const std::string bytes = testing::read_file(table_);
    if (full_table_.compare(0, bytes.size(), bytes) != 0) return false;
    if (bytes.empty()) return true;
    for (std::size_t end : record_ends_) {
      if (end == bytes.size()) return true;
    }
    return false;
  }

  // Takes down the units a failed run left connected.
  static void close_units() {
    close_statement(kTableUnit);
    close_statement(kFieldUnit);
    close_statement(kScratchUnit);
  }

  // Runs `run` with the nth failure armed by `arm`, for n = 1, 2, ... until
  // `fired` says a run met none; checks every run's outcome.
  template <class Fake>
  Sweep sweep(const std::string& what, const std::function<RunResult()>& run,
              const std::function<void(Fake&, int)>& arm,
              const std::function<bool(const Fake&, int)>& fired,
              const std::function<void(const Fake&, StatusCode)>& check) {
    Sweep result;
    for (int n = 1;; ++n) {
      SCOPED_TRACE(what + ", failure at " + std::to_string(n));
      RunResult outcome;
      bool failed = false;
      {
        Fake fake;
        arm(fake, n);
        outcome = run();
        failed = fired(fake, n);
        close_units();
        check(fake, outcome.status);
      }
      close_units();
      EXPECT_FALSE(outcome.wrong_data);
      EXPECT_TRUE(whole_records_written()) << testing::read_file(table_);
      // Every run opens a new table file.
      std::filesystem::remove(table_);
      if (!failed) {
        EXPECT_EQ(outcome.status, kSuccess) << "a run without a failure";
        return result;
      }
      EXPECT_TRUE(outcome.status == kSuccess || is_catalog_status(outcome.status))
          << outcome.status;
      ++result.runs;
      ++result.outcomes[outcome.status];
      if (n >= 5000) {
        ADD_FAILURE() << "the sweep does not end";
        return result;
      }
    }
  }

  Sweep sweep_calls(const std::string& what, const std::function<RunResult()>& run, int error,
                    int times) {
    return sweep<testing::FakeCalls>(
        what, run,
        [error, times](testing::FakeCalls& calls, int n) { calls.fail_any(error, times, n - 1); },
        [](const testing::FakeCalls& calls, int n) { return calls.total_count() >= n; },
        [error](const testing::FakeCalls&, StatusCode status) {
          if (error == EINTR) {
            EXPECT_EQ(status, kSuccess) << "an interrupted call is retried";
          }
        });
  }

  Sweep sweep_heap(const std::string& what, const std::function<RunResult()>& run, int times) {
    return sweep<testing::FakeHeap>(
        what, run, [times](testing::FakeHeap& heap, int n) { heap.fail(times, n - 1); },
        [](const testing::FakeHeap& heap, int n) { return heap.requests() >= n; },
        [](const testing::FakeHeap& heap, StatusCode status) {
          EXPECT_TRUE(status == kSuccess || status == 41) << status;
          EXPECT_EQ(heap.outstanding(), 0u) << "blocks left behind";
        });
  }

  // The runs, and the fewest failed runs each sweep must see: a call or
  // request of every kind the run makes at least (0: the run makes none, and
  // is not swept).
  struct RunCase {
    const char* name;
    std::function<RunResult()> run;
    int calls;
    int heap_requests;
  };
  std::vector<RunCase> runs() {
    const std::size_t half = record_ends_[kCells / 2 - 1];
    return {{"write run", [this] { return write_table(table_, full_table_); }, kCells + 3, 2},
            {"read run", [this] { return read_field(field_); }, 3, 1},
            {"long read", [this] { return read_field(long_field_); }, 4, 1},
            {"append",
             [this, half] {
               return append_to_table(table_, full_table_.substr(0, half), kCells / 2, full_table_);
             },
             kCells / 2 + 4, 2},
            {"re-OPEN", [this] { return reopen_table(table_, full_table_); }, kCells + 5, 2},
            {"replace", [this] { return replace_table(table_, full_table_); }, kCells + 3, 2},
            {"scratch", [] { return write_scratch(kScratchUnit); }, kCells + 2, 2},
            {"delete", [this] { return write_and_delete(table_); }, kCells + 4, 2},
            {"internal", [] { return read_internal(); }, 0, 2}};
  }

  testing::TempDir dir_;
  std::string table_;
  std::string field_;
  std::string long_field_;
  std::string full_table_;
  std::vector<std::size_t> record_ends_;
};

// A failure of one call, or of every call from the swept one on (a full disk
// stays full); an interrupted call only once, since it is retried.
struct CallFailure {
  const char* name;
  int error;
  int times;
};
constexpr int kOnwards = testing::FakeCalls::kEveryCall;
const CallFailure kCallFailures[] = {{"EIO once", EIO, 1},
                                     {"ENOSPC once", ENOSPC, 1},
                                     {"EINTR once", EINTR, 1},
                                     {"EAGAIN once", EAGAIN, 1},
                                     {"EACCES once", EACCES, 1},
                                     {"EBADF once", EBADF, 1},
                                     {"EFBIG once", EFBIG, 1},
                                     {"EIO onwards", EIO, kOnwards},
                                     {"ENOSPC onwards", ENOSPC, kOnwards},
                                     {"EAGAIN onwards", EAGAIN, kOnwards},
                                     {"ENOENT onwards", ENOENT, kOnwards}};

TEST_F(FailureSweep, EverySystemCallOfARunFails) {
  for (const RunCase& r : runs()) {
    if (r.calls == 0) continue;
    for (const CallFailure& c : kCallFailures) {
      const Sweep sweep = sweep_calls(std::string(r.name) + ", " + c.name, r.run, c.error, c.times);
      std::printf("%-9s %-14s %s\n", r.name, c.name, describe(sweep).c_str());
      EXPECT_GE(sweep.runs, r.calls) << r.name << ", " << c.name;
    }
  }
}

TEST_F(FailureSweep, EveryHeapRequestOfARunFails) {
  const std::pair<const char*, int> failures[] = {{"heap once", 1},
                                                  {"heap onwards",
                                                   testing::FakeHeap::kEveryRequest}};
  for (const RunCase& r : runs()) {
    for (const auto& [name, times] : failures) {
      const Sweep sweep = sweep_heap(std::string(r.name) + ", " + name, r.run, times);
      std::printf("%-9s %-14s %s\n", r.name, name, describe(sweep).c_str());
      EXPECT_GE(sweep.runs, r.heap_requests) << r.name << ", " << name;
    }
  }
}

}  // namespace
}  // namespace outfield
