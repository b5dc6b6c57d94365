// The binary record reader: record framing, continued subrecords, the buffer
// and the direct transfer into an item, byte order, and every failure; on
// hand-made files and on files written by gfortran. (rseq_posix_test.cpp
// observes and disturbs the system's reads through the fake system calls.)
#include "runtime/input/for_rseq.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "input/record_files.h"
#include "runtime/diagnostics/memory.h"
#include "runtime/diagnostics/message.h"
#include "runtime/input/for_get.h"
#include "runtime/io_api.h"
#include "runtime/platform/platform.h"
#include "runtime/units/channel.h"
#include "runtime/units/for_lub_mgt.h"
#include "runtime/units/open_options.h"
#include "support/gfortran_fields.h"
#include "support/opened_unit.h"
#include "support/read_items.h"
#include "support/regex.h"
#include "support/run_program.h"
#include "support/system.h"
#include "units/keyword_list.h"

namespace outfield {
namespace {

using namespace record_files;
using testing::TempDir;

// Marks a READ that a road never reached. Tests compare it like any status, so a READ that ran
// when an earlier one should have stopped the road is noticed.
constexpr std::int32_t kNotRun = -1000;

using testing::integer4;
using testing::Item;
using testing::read_on;
using testing::real4_block;

// ---- the converter's road on a file ----------------------------------------------

struct Road {
  // Each status keeps kNotRun unless its READ is made, as a road returns at the first failure.
  StatusCode first = kNotRun, second = kNotRun, third = kNotRun;
  std::int32_t nx = 0, ny = 0;
  std::vector<float> field;
};

// READ NX, NY; READ the field as one block; READ NX, NY again.
Road run_road(LogicalUnitBlock* unit) {
  Road road;
  road.first = read_on(unit, {integer4(&road.nx, false), integer4(&road.ny, true)});
  if (road.first != kSuccess) return road;
  // Negative dimensions count as 0, so 3 by -5 gives an empty field and a block of 0 bytes;
  // without the clamp the conversion to an unsigned size would give a huge count.
  std::size_t count = static_cast<std::size_t>(std::max(road.nx, 0)) * std::max(road.ny, 0);
  // No expected element is negative, so a value the READ failed to store stands out.
  road.field.assign(count, -1.0f);
  BlockArg block{static_cast<std::uint32_t>(count * 4), road.field.data()};
  road.second = read_on(unit, {real4_block(&block)});
  if (road.second != kSuccess) return road;
  // Separate variables, so that nx and ny still hold the first record's values when the test
  // checks them.
  std::int32_t more_x = 0, more_y = 0;
  road.third = read_on(unit, {integer4(&more_x, false), integer4(&more_y, true)});
  return road;
}

// Small integers plus one half are exact in a float, so the fields can be compared for equality,
// without a tolerance.
std::vector<float> expected_reals(std::size_t n) {
  std::vector<float> out(n);
  for (std::size_t k = 0; k < n; ++k) out[k] = static_cast<float>(k) + 0.5f;
  return out;
}

// The statuses are those seen on the unit's block; expect_road translates them for the road
// through the statements.
struct RoadCase {
  const char* name;
  std::string file;
  bool big_endian;
  StatusCode first, second, third;
  std::int32_t nx, ny;
  bool check_field;  // the field holds k + 0.5 in element k
};

// With its two lengths the record takes 4008 bytes, which leaves 4184 of an 8192-byte buffer-full.
// A field of 8000 bytes therefore starts in the buffer and needs a second fill.
std::string padded_first_record() {
  // Two integers in a record of 4000 bytes, so that the field record begins
  // in the first buffer-full and ends beyond it.
  return record(ints({100, 20}) + std::string(3992, 'x'));
}

// Status 24 is the end of the file, 67 a record too short for its items, and 39 a record that
// breaks off while more of it is being read. The sizes choose the path: small fields come out of
// the buffer, while those of 100 by 50, 20000 bytes, exceed it and are read directly.
std::vector<RoadCase> road_cases() {
  // After the file come the byte order, the three statuses, nx, ny and whether to check the field.
  // A record of 4 bytes, for example, gives 67 on the first READ with nx already 100 and ny still
  // 0, and the later READs are not run.
  return {
      {"integers_100_and_50", record(ints({100, 50})), false, 0, 24, kNotRun, 100, 50, false},
      {"empty_file", "", false, 24, kNotRun, kNotRun, 0, 0, false},
      {"first_record_of_4_bytes", record(ints({100})), false, 67, kNotRun, kNotRun, 100, 0, false},
      {"first_record_of_12_bytes_rest_skipped", record(ints({2, 3, 77})) + record(reals(6)), false,
       0, 0, 24, 2, 3, true},
      {"short_field_in_buffer", record(ints({2, 2})) + record(reals(3)), false, 0, 67, kNotRun, 2,
       2, false},
      {"short_field_read_directly", record(ints({100, 50})) + record(reals(4000)), false, 0, 67,
       kNotRun, 100, 50, false},
      {"field_cut_by_end_of_file_after_read_ahead", record(ints({2, 2})) + word(16) + reals(2),
       false, 0, 24, kNotRun, 2, 2, false},
      {"field_cut_by_end_of_file_in_buffer_fill",
       padded_first_record() + (word(8000) + reals(2000)).substr(0, 6000), false, 0, 39, kNotRun,
       100, 20, false},
      {"field_cut_by_end_of_file_read_directly",
       record(ints({100, 50})) + (word(20000) + reals(5000)).substr(0, 12000), false, 0, 39,
       kNotRun, 100, 50, false},
      {"zero_by_five_skips_any_record", record(ints({0, 5})) + record(reals(9)), false, 0, 0, 24, 0,
       5, false},
      {"negative_dimension_skips_long_record", record(ints({3, -5})) + record(reals(5000)), false,
       0, 0, 24, 3, -5, false},
      {"first_record_in_two_subrecords",
       subrecord(-4, ints({2})) + subrecord(4, ints({3})) + record(reals(6)), false, 0, 0, 24, 2, 3,
       true},
      {"big_endian_lengths_and_values", record(ints({100, 50}, true), true), true, 0, 24, kNotRun,
       100, 50, false},
      // The first length reads as 134217728: the buffer grows for it, and the
      // file ends inside the data.
      {"little_endian_file_read_big_endian", record(ints({100, 50})) + record(reals(5000)), true,
       39, kNotRun, kNotRun, 0, 0, false},
      {"little_endian_small_file_read_big_endian", record(ints({100, 50})), true, 24, kNotRun,
       kNotRun, 0, 0, false},
      {"field_in_buffer", record(ints({3, 4})) + record(reals(12)), false, 0, 0, 24, 3, 4, true},
      {"field_read_directly", record(ints({100, 50})) + record(reals(5000)), false, 0, 0, 24, 100,
       50, true},
      {"field_in_small_subrecords", record(ints({100, 50})) + continued_record(reals(5000), 1000),
       false, 0, 0, 24, 100, 50, true},
      {"field_in_large_subrecords", record(ints({100, 50})) + continued_record(reals(5000), 9000),
       false, 0, 0, 24, 100, 50, true},
      {"field_in_subrecords_of_one_element",
       record(ints({30, 30})) + continued_record(reals(900), 4), false, 0, 0, 24, 30, 30, true},
      {"field_read_directly_in_subrecords_of_one_element",
       record(ints({100, 50})) + continued_record(reals(5000), 4), false, 0, 0, 24, 100, 50, true},
      {"short_field_in_subrecords", record(ints({100, 50})) + continued_record(reals(4999), 3000),
       false, 0, 67, kNotRun, 100, 50, false},
      {"continued_record_broken_off", record(ints({100, 50})) + subrecord(-12000, reals(3000)),
       false, 0, 67, kNotRun, 100, 50, false},
  };
}

// ---- files written by gfortran ---------------------------------------------------

class GfortranFileTest : public ::testing::TestWithParam<testing::GfortranField> {};

TEST_P(GfortranFileTest, ReadsWhatTheWriterWrote) {
  const testing::GfortranField& c = GetParam();
  const std::string file = testing::gfortran_field_path(c.name);
  // An empty path means there is nothing to compare with, so the test is skipped, not failed.
  if (file.empty()) GTEST_SKIP() << "gfortran is not installed";
  ASSERT_TRUE(testing::file_exists(file)) << file;
  TempDir dir;
  // The unit is given a copy in the test's own directory, so the shared file is not the one
  // opened.
  testing::write_file(dir.file("field.bin"), testing::read_file(file));

  FileUnit unit(dir.file("field.bin"));
  // The byte order and the switch for conversion are separate fields and are set together, before
  // the first READ.
  unit.block.big_endian = c.big_endian();
  unit.block.conversion_active = c.big_endian();
  Road road = run_road(&unit.block);
  ASSERT_EQ(road.first, kSuccess);
  EXPECT_EQ(road.nx, c.nx);
  EXPECT_EQ(road.ny, c.ny);
  ASSERT_EQ(road.second, kSuccess);
  EXPECT_EQ(road.third, 24);
  std::vector<float> expected;
  // The first index runs fastest, as Fortran stores arrays, so the sequence starts 1001, 1002, ...
  // and goes on with 2001 for the second column. Swapped dimensions or a wrong byte order would
  // change it.
  for (int j = 1; j <= c.ny; ++j) {
    for (int i = 1; i <= c.nx; ++i) expected.push_back(static_cast<float>(i) + 1000.0f * j);
  }
  EXPECT_EQ(road.field, expected);
}

// Every file of the list, plain and in subrecords of many lengths, in both
// byte orders.
INSTANTIATE_TEST_SUITE_P(Writers, GfortranFileTest, ::testing::ValuesIn(testing::gfortran_fields()),
                         [](const auto& info) { return info.param.name; });

TEST(SkippedRecords, ItemsThatEndEarlyLeaveTheContinuationSubrecordsBehind) {
  TempDir dir;
  // 24 bytes of data in three subrecords of 8. The first READ wants 4 of them, so the rest of the
  // first subrecord and both continuations must be passed over before the 7 is found.
  testing::write_file(dir.file("in.bin"),
                      continued_record(ints({1, 2, 3, 4, 5, 6}), 8) + record(ints({7, 8})));
  FileUnit unit(dir.file("in.bin"));
  std::int32_t x = 0, y = 0;
  ASSERT_EQ(read_on(&unit.block, {integer4(&x, true)}), kSuccess);
  EXPECT_EQ(x, 1);
  ASSERT_EQ(read_on(&unit.block, {integer4(&x, false), integer4(&y, true)}), kSuccess);
  EXPECT_EQ(x, 7);
  EXPECT_EQ(y, 8);
  // Three subrecords make one record, so two READs count 2, not 4.
  EXPECT_EQ(unit.block.record_count, 2u);
  // Each subrecord takes 8 bytes of data and two lengths of 4, so 3 * 16 for the first record and
  // 16 for the second: 64, the whole file.
  EXPECT_EQ(unit.block.channel.logical_position, 3 * 16u + 16u);
}

// ---- records longer than the buffer: taken in parts, never held whole -----------

TEST(LongRecords, ShortItemsTakeTheFirstBytesAndTheRestIsSkippedWithoutRoom) {
  // Both ways past the unread rest are tried, seeking over it and reading through it; the results
  // must not differ.
  for (bool seekable : {true, false}) {
    SCOPED_TRACE(seekable ? "seekable" : "read through");
    TempDir dir;
    // The first record holds 200008 bytes, of which the items take 8. The short second record
    // shows whether the skip ended at exactly the right byte.
    testing::write_file(dir.file("in.bin"),
                        record(ints({5, 6}) + reals(50000)) + record(ints({7})));
    FileUnit unit(dir.file("in.bin"));
    unit.block.channel.seekable = seekable;
    std::int32_t x = 0, y = 0;
    ASSERT_EQ(read_on(&unit.block, {integer4(&x, false), integer4(&y, true)}), kSuccess);
    EXPECT_EQ(x, 5);
    EXPECT_EQ(y, 6);
    EXPECT_EQ(unit.block.buffer.capacity, 8192u) << "the buffer does not grow to the record";
    ASSERT_EQ(read_on(&unit.block, {integer4(&x, true)}), kSuccess);
    EXPECT_EQ(x, 7);
    EXPECT_EQ(read_on(&unit.block, {integer4(&x, true)}), 24);
  }
}

TEST(LongRecords, ItemsAcrossTheBufferGetEveryByteInOrder) {
  // A short item, a block larger than the buffer that is not the last item
  // (it comes straight from the file), a short one in the middle of the
  // record, a block smaller than the buffer, and the record's last word.
  TempDir dir;
  // 4 + 12000 + 4 + 4000 + 4 = 16012 bytes. The markers 11, 22 and 33 surround the blocks, so a
  // block that took a byte too many or too few would spoil the next marker.
  const std::string data = ints({11}) + reals(3000) + ints({22}) + reals(1000) + ints({33});
  testing::write_file(dir.file("in.bin"), record(data) + record(ints({44})));
  FileUnit unit(dir.file("in.bin"));
  std::vector<float> big(3000), small(1000);
  BlockArg big_block{static_cast<std::uint32_t>(big.size() * 4), big.data()};
  BlockArg small_block{static_cast<std::uint32_t>(small.size() * 4), small.data()};
  std::int32_t a = 0, b = 0, c = 0, d = 0;
  // The `false` on the first four items says that more follow; the reader must keep its place in
  // the record from one item to the next, also after bytes that bypassed the buffer.
  ASSERT_EQ(read_on(&unit.block,
                    {integer4(&a, false), real4_block(&big_block, false), integer4(&b, false),
                     real4_block(&small_block, false), integer4(&c, true)}),
            kSuccess);
  EXPECT_EQ(a, 11);
  EXPECT_EQ(b, 22);
  EXPECT_EQ(c, 33);
  // The first and last elements of each block are enough here: a shift in the bytes would show at
  // one end or in a marker.
  EXPECT_EQ(big[0], 0.5f);
  EXPECT_EQ(big[2999], 2999.5f);
  EXPECT_EQ(small[0], 0.5f);
  EXPECT_EQ(small[999], 999.5f);
  EXPECT_EQ(unit.block.buffer.capacity, 8192u);
  ASSERT_EQ(read_on(&unit.block, {integer4(&d, true)}), kSuccess);
  EXPECT_EQ(d, 44);
}

TEST(LongRecords, ALengthThatClaimsMoreThanTheFileHoldsFailsTheStatement) {
  // The file ends inside the claimed data: 39 when bytes of the rest arrived
  // after the first buffer-full, 24 when none did, as for a record read whole.
  struct Case {
    std::size_t data_bytes;  // what follows the length 0x7ffffff0
    StatusCode status;
  };
  // With the length and the two integers the files hold 100012 and 5012 bytes. The first goes on
  // past a buffer-full of 8192, so later bytes arrive and the status is 39; the second fits in it,
  // nothing more comes, and the status is 24.
  for (const Case& c : {Case{100000, 39}, Case{5000, 24}}) {
    for (bool seekable : {true, false}) {
      SCOPED_TRACE(std::to_string(c.data_bytes) + (seekable ? " seekable" : " read through"));
      TempDir dir;
      testing::write_file(dir.file("in.bin"),
                          word(0x7ffffff0) + ints({3, 4}) + std::string(c.data_bytes, '\0'));
      FileUnit unit(dir.file("in.bin"));
      unit.block.channel.seekable = seekable;
      std::int32_t x = 0, y = 0;
      // Both integers are present at the front of the data, yet the READ fails: items that are
      // satisfied do not make up for a record that is not all there.
      EXPECT_EQ(read_on(&unit.block, {integer4(&x, false), integer4(&y, true)}), c.status);
      EXPECT_EQ(unit.block.buffer.capacity, 8192u);
    }
  }
}

TEST(LongRecords, ARecordCutInsideItsTrailingLengthFailsTheStatement) {
  // A record lies whole in the file, trailing length included, or its READ
  // fails, as for a record read whole in the buffer: whether its items take
  // only its first bytes (the rest sought past or read through), a block
  // just larger than the buffer takes it, or a block takes it straight from
  // the file. Bytes of it came after its length, so 39.
  struct Case {
    const char* name;
    std::string data;    // of the second record; the first holds two integers
    std::size_t values;  // the second READ's block of reals; 0: two integers
  };
  // 2047 reals are 8188 bytes, which fit the buffer alone but not with the two lengths: 8196
  // against 8192. The other two cases are well beyond it.
  const Case cases[] = {
      {"short items", ints({3, 4}) + reals(4000), 0},
      {"block just larger than the buffer", reals(2047), 2047},
      {"block read directly", reals(5000), 5000},
  };
  for (const Case& c : cases) {
    const std::string whole = record(ints({1, 2})) + record(c.data);
    // Cuts of 1 to 4 bytes remove part or all of the trailing length and leave the data whole; a
    // cut of 0 is the control that must succeed.
    for (std::size_t cut = 0; cut <= 4; ++cut) {
      for (bool seekable : {true, false}) {
        SCOPED_TRACE(std::string(c.name) + " cut by " + std::to_string(cut) +
                     (seekable ? " seekable" : " read through"));
        TempDir dir;
        testing::write_file(dir.file("in.bin"), whole.substr(0, whole.size() - cut));
        FileUnit unit(dir.file("in.bin"));
        unit.block.channel.seekable = seekable;
        std::int32_t x = 0, y = 0;
        ASSERT_EQ(read_on(&unit.block, {integer4(&x, false), integer4(&y, true)}), kSuccess);
        // For the case without a block this is empty and unused, and the second READ takes two
        // integers instead.
        std::vector<float> field(c.values);
        BlockArg block{static_cast<std::uint32_t>(field.size() * 4), field.data()};
        StatusCode second = c.values == 0
                                ? read_on(&unit.block, {integer4(&x, false), integer4(&y, true)})
                                : read_on(&unit.block, {real4_block(&block)});
        EXPECT_EQ(second, cut == 0 ? kSuccess : 39);
        // Also after a failed READ the next one finds the end of the file, and does not take
        // leftover bytes for a new record.
        EXPECT_EQ(read_on(&unit.block, {integer4(&x, true)}), 24) << "nothing follows";
      }
    }
  }
}

TEST(FixedRecords, AreTheRecordLengthEachAndCannotOutgrowTheBuffer) {
  TempDir dir;
  // 28 bytes without any lengths between them: two records of 12 and a rest of 4. The first READ
  // takes two of its three integers, and the third is passed over with the record.
  testing::write_file(dir.file("in.bin"), ints({1, 2, 3, 4, 5, 6}) + ints({7}));
  FileUnit unit(dir.file("in.bin"));
  unit.block.record_type = record_type::kFixed;
  // For fixed records the room stands for the record length, since the file itself carries none.
  unit.block.buffer.record_room = 12;
  std::int32_t x = 0, y = 0;
  ASSERT_EQ(read_on(&unit.block, {integer4(&x, false), integer4(&y, true)}), kSuccess);
  EXPECT_EQ(x, 1);
  EXPECT_EQ(y, 2);
  Item nothing{{item_end::kLast, 0, 0, 0}, nullptr};
  ASSERT_EQ(read_on(&unit.block, {nothing}), kSuccess);       // takes its record too
  EXPECT_EQ(read_on(&unit.block, {integer4(&x, true)}), 39);  // a record of 4 of its 12 bytes

  FileUnit wide(dir.file("in.bin"));
  wide.block.record_type = record_type::kFixed;
  // One byte more than the buffer's 8192, the smallest length that has to be refused.
  wide.block.buffer.record_room = 8193;
  EXPECT_EQ(read_on(&wide.block, {integer4(&x, true)}), 22);
}

// ---- the direct transfer of a large record --------------------------------------

// ---- the READ statement ------------------------------------------------------------

constexpr std::uint32_t kProgramFlags = 0x8384FF00;  // no status variable
// With these bits a failure comes back as a status the test can compare. With kProgramFlags alone
// it ends the process, which is why those READs appear inside EXPECT_EXIT.
constexpr std::uint32_t kHandledFlags = kProgramFlags | handling::kError | handling::kEndOfFile;
constexpr std::uint32_t kOptionWord = 0x20;

// Unit 18 opened on a file for the statements below, closed at the end.
testing::SpecifierList& read_specifiers(testing::SpecifierList& list, const std::string& path,
                                        int form, int access) {
  field_file_specifiers(list, path, form);
  // An access of 0 means the caller names none, and then no record length is given either.
  if (access != 0) list.integer(specifier::kAccess, access).integer(specifier::kRecl, 2);
  return list;
}

class OpenUnit {
 public:
  OpenUnit(const std::string& path, int form = form_code::kUnformatted, int access = 0,
           std::int32_t unit = 18)
      : opened_(unit, read_specifiers(specifiers_, path, form, access)), status(opened_.status()) {}
  // The unit's block, for settings that have no statement yet.
  LogicalUnitBlock* block() { return opened_.block(); }

 private:
  // The order of the members matters: the constructor fills this list while it initializes
  // opened_, so the list has to exist first.
  testing::SpecifierList specifiers_;
  testing::OpenedUnit opened_;

 public:
  // Declared after opened_ because it is initialized from it. It keeps the status of the OPEN,
  // which tests check before they make a READ.
  const StatusCode status;
};

// Makes a READ as a compiled program does: the first item travels with the call that begins the
// statement and the others follow one by one, the last carrying the end mark. The list must hold
// at least one item.
StatusCode read_statement(std::int32_t unit, std::uint32_t flags, const std::vector<Item>& items,
                          std::uint32_t option_word = kOptionWord) {
  IoStatement statement;
  StatusCode status = begin_unformatted_read(&statement, unit, flags, items[0].descriptor,
                                             items[0].argument, option_word);
  // The loop stops at the first failure and returns its status, so items after it keep the values
  // they had.
  for (std::size_t i = 1; status == kSuccess && i < items.size(); ++i) {
    status = read_unformatted_item(&statement, items[i].descriptor, items[i].argument);
  }
  return status;
}

// The converter's road through the statements, with the failures handled:
// the end of the file then reads as -1, a mismatch of access as 31.
Road run_statement_road(std::int32_t unit) {
  // Takes the same steps as run_road, but by unit number through the statement calls, so one table
  // of cases can judge both.
  Road road;
  road.first =
      read_statement(unit, kHandledFlags, {integer4(&road.nx, false), integer4(&road.ny, true)});
  if (road.first != kSuccess) return road;
  std::size_t count = static_cast<std::size_t>(std::max(road.nx, 0)) * std::max(road.ny, 0);
  road.field.assign(count, -1.0f);
  // The length is in bytes: a field of 100 by 50 gives 20000.
  BlockArg block{static_cast<std::uint32_t>(count * 4), road.field.data()};
  road.second = read_statement(unit, kHandledFlags, {real4_block(&block)});
  if (road.second != kSuccess) return road;
  std::int32_t more_x = 0, more_y = 0;
  road.third =
      read_statement(unit, kHandledFlags, {integer4(&more_x, false), integer4(&more_y, true)});
  return road;
}

// Only the end of the file changes its number on the way to a program that handles it; 39, 67 and
// kNotRun pass unchanged.
StatusCode as_handled(StatusCode message) { return message == 24 ? -1 : message; }
StatusCode as_is(StatusCode message) { return message; }

// `seen` maps the table's statuses to what the tested road reports, as_is or as_handled.
void expect_road(const Road& road, const RoadCase& c, StatusCode (*seen)(StatusCode)) {
  EXPECT_EQ(road.first, seen(c.first));
  EXPECT_EQ(road.second, seen(c.second));
  EXPECT_EQ(road.third, seen(c.third));
  if (c.first == kSuccess || c.first == 67) {
    EXPECT_EQ(road.nx, c.nx);  // for 67 the item before the one that found no data
  }
  if (c.first == kSuccess) {
    EXPECT_EQ(road.ny, c.ny);
  }
  if (c.check_field) {
    // The expected length is taken from the field itself, so it is the checks of nx and ny above
    // that would reveal a wrong size.
    EXPECT_EQ(road.field, expected_reals(road.field.size()));
  }
}

class RoadTest : public ::testing::TestWithParam<RoadCase> {};

TEST_P(RoadTest, GivesTheStatusesAndValues) {
  const RoadCase& c = GetParam();
  TempDir dir;
  testing::write_file(dir.file("in.bin"), c.file);
  {
    // The inner scope ends the direct use of the file before the same file is opened again through
    // the statements.
    SCOPED_TRACE("on the unit's block, below the statements");
    FileUnit unit(dir.file("in.bin"));
    unit.block.big_endian = c.big_endian;
    unit.block.conversion_active = c.big_endian;
    expect_road(run_road(&unit.block), c, as_is);
  }
  SCOPED_TRACE("through the statements, failures handled");
  OpenUnit open(dir.file("in.bin"));
  ASSERT_EQ(open.status, kSuccess);
  LogicalUnitBlock* block = open.block();
  ASSERT_NE(block, nullptr);
  // Set after the OPEN and before the first READ, because the record lengths are converted as well
  // as the values.
  block->big_endian = c.big_endian;
  block->conversion_active = c.big_endian;
  expect_road(run_statement_road(18), c, as_handled);
}

INSTANTIATE_TEST_SUITE_P(Files, RoadTest, ::testing::ValuesIn(road_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReadStatement, RefusesWhatAnUnformattedReadCannotDo) {
  TempDir dir;
  testing::write_file(dir.file("in.bin"), record(ints({100, 50})));
  std::int32_t x = 0, y = 0;
  {
    // Each wrong connection has a scope of its own, so unit 18 is closed before the next OPEN uses
    // it.
    OpenUnit formatted(dir.file("in.bin"), form_code::kFormatted);
    ASSERT_EQ(formatted.status, kSuccess);
    EXPECT_EQ(read_statement(18, kHandledFlags, {integer4(&x, true)}), 31);
    // The failure is also kept where a program can ask for it after the statement.
    EXPECT_EQ(last_io_error().status, 31);
  }
  {
    OpenUnit direct(dir.file("in.bin"), form_code::kUnformatted, access_code::kDirect);
    ASSERT_EQ(direct.status, kSuccess);
    EXPECT_EQ(read_statement(18, kHandledFlags, {integer4(&x, true)}), 31);
  }
  OpenUnit open(dir.file("in.bin"));
  ASSERT_EQ(open.status, kSuccess);
  // A list of statement keywords, announced by the option word.
  EXPECT_EQ(read_statement(18, kHandledFlags, {integer4(&x, true)}, kOptionWord | 0x10), 114);
  // Form 7 and, below, type 200 are values the reader does not accept; each must be refused before
  // anything is stored in x.
  Item bad_form{{item_type::kInteger4, 7, item_end::kLast, 0}, &x};
  EXPECT_EQ(read_statement(18, kHandledFlags, {bad_form}), 48);
  Item bad_type{{200, item_form::kAddress, item_end::kLast, 0}, &x};
  EXPECT_EQ(read_statement(18, kHandledFlags, {bad_type}), 48);
  // None of the refusals took the record.
  ASSERT_EQ(read_statement(18, kHandledFlags, {integer4(&x, false), integer4(&y, true)}), kSuccess);
  EXPECT_EQ(x, 100);
  EXPECT_EQ(y, 50);
}

TEST(ReadStatement, CharacterItemsTakeTheirLengthOfTheRecord) {
  TempDir dir;
  // The integer starts at byte 6 of the data, so it is not aligned to 4 and has to come out right
  // all the same.
  testing::write_file(dir.file("in.bin"), record("abcdef" + ints({7})) + record(ints({8})));
  OpenUnit open(dir.file("in.bin"));
  ASSERT_EQ(open.status, kSuccess);
  char first[4] = {}, second[2] = {};
  // A character item points to a pair of length and address, not to the text. The negative length
  // is there to be refused.
  const CharacterArg four{4, first}, two{2, second}, negative{-1, first};
  auto text = [](const CharacterArg* value, bool last) {
    return Item{{item_type::kCharacter, item_form::kCharacter,
                 last ? item_end::kLast : item_end::kMore, 0},
                value};
  };
  std::int32_t x = 0;
  // A character item carries its length; nothing else may come as one.
  const Item by_address{{item_type::kCharacter, item_form::kAddress, item_end::kLast, 0}, first};
  const Item integer_as_text{{item_type::kInteger4, item_form::kCharacter, item_end::kLast, 0},
                             &four};
  // The three refused READs come first on purpose: the good one after them must still find the
  // first record.
  EXPECT_EQ(read_statement(18, kHandledFlags, {by_address}), 48);
  EXPECT_EQ(read_statement(18, kHandledFlags, {integer_as_text}), 48);
  EXPECT_EQ(read_statement(18, kHandledFlags, {text(&negative, true)}), 48);
  ASSERT_EQ(read_statement(18, kHandledFlags,
                           {text(&four, false), text(&two, false), integer4(&x, true)}),
            kSuccess);
  // The arrays are filled to the last byte and have no terminator, so the length is given.
  EXPECT_EQ(std::string(first, 4), "abcd");
  EXPECT_EQ(std::string(second, 2), "ef");
  EXPECT_EQ(x, 7);
  ASSERT_EQ(read_statement(18, kHandledFlags, {integer4(&x, true)}), kSuccess);
  EXPECT_EQ(x, 8) << "the next record";
}

TEST(ReadStatement, ALongCharacterItemAfterAShortOneIsReadWhole) {
  // The record is longer than the buffer and its first item short, so it is
  // framed in part; the long item takes what the buffer holds and the rest
  // straight from the file.
  std::string text(20000, ' ');
  // The pattern repeats after 23 characters, which does not divide 8192 (the remainder is 4), so
  // text displaced by one buffer-full would not match.
  for (std::size_t k = 0; k < text.size(); ++k) text[k] = static_cast<char>('a' + k % 23);
  TempDir dir;
  testing::write_file(dir.file("in.bin"), record(ints({3}) + text) + record(ints({8})));
  OpenUnit open(dir.file("in.bin"));
  ASSERT_EQ(open.status, kSuccess);
  std::int32_t x = 0;
  // The dots do not occur in the text, which runs from a to w, so a stretch left unread is seen.
  std::string got(text.size(), '.');
  const CharacterArg item{static_cast<std::int32_t>(got.size()), got.data()};
  const Item character{{item_type::kCharacter, item_form::kCharacter, item_end::kLast, 0}, &item};
  ASSERT_EQ(read_statement(18, kHandledFlags, {integer4(&x, false), character}), kSuccess);
  EXPECT_EQ(x, 3);
  // Compared as a truth value so that a failure does not print 20000 characters twice.
  EXPECT_TRUE(got == text) << "the item differs from the record's bytes";
  ASSERT_EQ(read_statement(18, kHandledFlags, {integer4(&x, true)}), kSuccess);
  EXPECT_EQ(x, 8) << "the next record";
}

TEST(ReadStatement, AStreamConnectionHasNoRecordsToRead) {
  TempDir dir;
  testing::write_file(dir.file("in.bin"), record(ints({100, 50})));
  testing::SpecifierList list;
  record_files::field_file_specifiers(list, dir.file("in.bin"))
      .text(specifier::kRecordType, "STREAM");
  testing::OpenedUnit open(18, list);
  // The OPEN itself succeeds; it is the sequential READ that is refused, with 44 and x untouched.
  ASSERT_EQ(open.status(), kSuccess);
  std::int32_t x = 0;
  EXPECT_EQ(read_statement(18, kHandledFlags, {integer4(&x, true)}), 44);
  EXPECT_EQ(x, 0);
}

TEST(ReadStatement, AUnitNumberBelowTheTableIsInvalid) {
  std::int32_t x = 0;
  EXPECT_EQ(read_statement(-7, kHandledFlags, {integer4(&x, true)}), 32);
  // Without handling, the same failure ends the process, so it runs in a child process. The report
  // says "file unknown" because no file is connected, and the pattern accepts either line ending.
  EXPECT_EXIT(read_statement(-7, kProgramFlags, {integer4(&x, true)}),
              ::testing::ExitedWithCode(32),
              "^forrtl: severe \\(32\\): invalid logical unit number, unit -7, file unknown\r?\n");
}

TEST(ReadStatement, AUnitHeldByAStatementInProgressIsRecursiveIo) {
  TempDir dir;
  testing::write_file(dir.file("in.bin"), record(ints({100, 50})));
  OpenUnit open(dir.file("in.bin"));
  ASSERT_EQ(open.status, kSuccess);
  std::int32_t x = 0, y = 0, z = 0;
  IoStatement statement;
  // Not marked as the last item, so the statement stays open and goes on holding the unit.
  Item first = integer4(&x, false);
  ASSERT_EQ(begin_unformatted_read(&statement, 18, kHandledFlags, first.descriptor, first.argument,
                                   kOptionWord),
            kSuccess);
  EXPECT_EQ(read_statement(18, kHandledFlags, {integer4(&z, true)}), 40);
  Item second = integer4(&y, true);
  // The refused READ in between must not move the record position: the open statement goes on with
  // the second integer and then ends.
  ASSERT_EQ(read_unformatted_item(&statement, second.descriptor, second.argument), kSuccess);
  EXPECT_EQ(x, 100);
  EXPECT_EQ(y, 50);
}

TEST(ReadStatement, AnUnconnectedUnitIsOpenedOnItsOwn) {
  TempDir dir;
  testing::write_file(dir.file("in.bin"), record(ints({100, 50})));
  // The variable named after the unit number supplies the file when the READ finds unit 19
  // unconnected.
  testing::set_env_var("FORT19", dir.file("in.bin").c_str());
  std::int32_t x = 0, y = 0;
  StatusCode status = read_statement(19, kHandledFlags, {integer4(&x, false), integer4(&y, true)});
  // Cleared at once, so that later tests in this process do not see the variable.
  testing::set_env_var("FORT19", nullptr);
  testing::SpecifierList none;
  IoStatement close;
  // Closed before the assertions, since a failed ASSERT leaves the test and unit 19 would stay
  // connected.
  close_unit(&close, 19, kProgramFlags, none.specifiers(), none.values());
  ASSERT_EQ(status, kSuccess);
  EXPECT_EQ(x, 100);
  EXPECT_EQ(y, 50);
}

using ReadStatementDeathTest = ::testing::Test;

TEST(ReadStatementDeathTest, UnhandledFailuresEndTheRunWithTheirReport) {
  // In this style the child starts the test program anew instead of continuing a fork, which
  // matters in a process that may have other threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempDir dir;
  testing::write_file(dir.file("in.bin"), record(ints({100})));
  std::string name = dir.file("in.bin");
  std::int32_t x = 0, y = 0;
  // Two READs, so that the failure may come from either. If neither ends the run, exit status 0
  // fails the expectation.
  auto road = [&](int form) {
    OpenUnit open(name, form);
    read_statement(18, kProgramFlags, {integer4(&x, false), integer4(&y, true)});
    read_statement(18, kProgramFlags, {integer4(&x, false), integer4(&y, true)});
    std::exit(0);
  };
  // 256 may not fit an exit status; the report still names it.
  const auto failed = ::testing::ExitedWithCode(platform::exit_status_of(256));
  // The record has 4 bytes and the items need 8, so the first READ ends the run.
  EXPECT_EXIT(road(form_code::kUnformatted), ::testing::ExitedWithCode(67),
              "^forrtl: severe \\(67\\): input statement requires too much data, unit 18, file " +
                  testing::regex_literal(name) + "\r?\n");
  // The mismatch of form is reported as 256 here, while a READ with its failures handled sees 31.
  EXPECT_EXIT(road(form_code::kFormatted), failed,
              "^forrtl: severe \\(256\\): unformatted I/O to unit open for formatted transfers, "
              "unit 18, file " +
                  testing::regex_literal(name) + "\r?\n");
  // Now the first READ succeeds and the second finds no further record, so the report must be 24,
  // not 67.
  testing::write_file(name, record(ints({100, 50})));
  EXPECT_EXIT(road(form_code::kUnformatted), ::testing::ExitedWithCode(24),
              "^forrtl: severe \\(24\\): end-of-file during read, unit 18, file " +
                  testing::regex_literal(name) + "\r?\n");
}

}  // namespace
}  // namespace outfield
