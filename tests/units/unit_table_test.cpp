// The unit table: slots and buckets, acquiring and releasing units, the walk
// order, the locks between threads, the preconnected units, the default I/O
// sizes and the completion of a record left pending on a shared file.
#include "runtime/platform/busy_flag.h"
#include "runtime/units/for_lub_mgt.h"
#include "support/scoped_env.h"
#include "support/unit_holder.h"

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/io_api.h"
#include "runtime/platform/platform.h"
#include "runtime/units/open_options.h"
#include "runtime/units/shared_files.h"
#include "support/regex.h"
#include "support/run_program.h"

namespace outfield {

namespace {

// Checks who may hold a Fortran unit and what its block contains at each stage. A unit is taken by
// acquire_unit or next_unit, stays held by the calling thread, and goes back through release_unit,
// which keeps the block, or free_unit, which discards or resets it. The later tests build loose
// blocks with create_unit_block and drive the shared file table and prepare_unit directly. The
// unit table and the reentrancy mode outlive a single test, so each test frees the units it made;
// the walk tests compare against the exact contents of the table.
constexpr StatusCode kInvalidUnit = 32;
constexpr StatusCode kRecursive = 40;
constexpr StatusCode kContention = 152;

using testing::ScopedEnv;

// Every test starts in Threaded mode with the preconnected blocks in place.
class UnitTable : public ::testing::Test {
 protected:
  // The mode is set again for each test because some tests lower it, and a held unit met in a
  // lower mode gives contention instead of a wait.
  void SetUp() override {
    set_reentrancy_mode(reentrancy::kThreaded);
    create_preconnected_units();
  }
};

// The unit stays held by the calling thread after this returns, so each call needs a matching
// release_unit or free_unit. A failed acquisition is only recorded as a test failure and does not
// stop the test, which is why callers that follow the pointer check it first.
LogicalUnitBlock* take(std::int32_t unit, int kind = statement_kind::kFormattedWrite,
                       IoStatement* statement = nullptr) {
  LogicalUnitBlock* block = nullptr;
  EXPECT_EQ(acquire_unit(unit, kind, statement, &block), kSuccess) << "unit " << unit;
  return block;
}

// ---- numbers, slots and buckets ---------------------------------------------

TEST(UnitSlots, NumbersMapToDirectSlotsAndBuckets) {
  // Units up to 99 use slot unit + 5, so 99 lands in 104. Higher ones use 105 + (unit + 5) mod
  // 521: 100 gives 105 + 105 = 210, while 105 and 626 both leave a remainder of 110 and meet in
  // 215. Numbers outside the range give -1.
  struct Case {
    std::int32_t unit;
    int slot;
  } cases[] = {
      {-6, -1},
      {-5, 0},
      {-4, 1},
      {0, 5},
      {99, 104},
      {100, 210},
      {105, 215},
      {626, 215},
      {620, 104 + 1 + 625 % 521},
      {kHighestUnit, kDirectSlots + (kHighestUnit + 5) % kHashBuckets},
      {kHighestUnit + 1, -1},
      {-2147483647 - 1, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(slot_of_unit(c.unit), c.slot) << "unit " << c.unit;
}

TEST_F(UnitTable, RefusesNumbersTheTableCannotHold) {
  for (std::int32_t unit : {-6, -100, kHighestUnit + 1, 2147483647}) {
    // Starts as a non-null pointer so that the null check below proves that a refusal clears the
    // caller's variable.
    LogicalUnitBlock* block = reinterpret_cast<LogicalUnitBlock*>(1);
    EXPECT_EQ(acquire_unit(unit, statement_kind::kFormattedWrite, nullptr, &block), kInvalidUnit);
    EXPECT_EQ(block, nullptr);
  }
}

TEST_F(UnitTable, FirstUseCreatesAZeroedBlockLaterUsesFindIt) {
  // Unit 18 has a direct slot, while 1111 and the highest unit are reached through hash buckets,
  // so both ways of finding a block are covered.
  for (std::int32_t unit : {18, 1111, kHighestUnit}) {
    IoStatement statement;
    LogicalUnitBlock* block = take(unit, statement_kind::kOpen, &statement);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->unit, unit);
    EXPECT_FALSE(block->existing);
    EXPECT_FALSE(block->connected);
    EXPECT_EQ(block->statement, &statement);
    EXPECT_EQ(statement.unit, block);
    EXPECT_EQ(block->statement_kind, statement_kind::kOpen);
    // Release cuts the link between block and statement on both sides but leaves the block in the
    // table, which is why the next take finds the same address with existing set.
    release_unit(unit);
    EXPECT_EQ(block->statement, nullptr);
    EXPECT_EQ(statement.unit, nullptr);

    LogicalUnitBlock* again = take(unit, statement_kind::kOpenAsynchronous);
    EXPECT_EQ(again, block);
    EXPECT_TRUE(again->existing);
    EXPECT_EQ(again->statement_kind, statement_kind::kOpen)
        << "asynchronous OPEN is recorded as OPEN";
    // The unit is still held here from the second take; free_unit accepts that from the holder and
    // needs no release first.
    EXPECT_EQ(free_unit(unit), kSuccess);

    LogicalUnitBlock* fresh = take(unit);
    EXPECT_FALSE(fresh->existing) << "free_unit discarded the block";
    EXPECT_EQ(free_unit(unit), kSuccess);
  }
}

TEST_F(UnitTable, InternalUnitGivesAFreshBlockEachTimePerThread) {
  IoStatement outer, inner;
  LogicalUnitBlock* first = take(kInternalUnit, statement_kind::kFormattedRead, &outer);
  // A second acquisition by the same thread succeeds here, where an ordinary unit would give
  // kRecursive. Nested internal I/O depends on this.
  LogicalUnitBlock* second = take(kInternalUnit, statement_kind::kFormattedRead, &inner);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  for (LogicalUnitBlock* block : {first, second}) {
    EXPECT_EQ(block->unit, kInternalUnit);
    ASSERT_NE(block->formatted, nullptr);
    EXPECT_EQ(block->formatted->unit, block);
  }

  // Another thread's internal blocks are its own.
  LogicalUnitBlock* other = nullptr;
  // The release inside the thread must discard only that thread's block. Both outer blocks are
  // still held during the comparison, so their addresses cannot have been reused, and the pointer
  // from the thread is only compared, not followed.
  std::thread([&] {
    other = take(kInternalUnit);
    release_unit(kInternalUnit);
  }).join();
  EXPECT_NE(other, first);
  EXPECT_NE(other, second);

  // Release discards the newest first.
  release_unit(kInternalUnit);
  EXPECT_EQ(inner.unit, nullptr);
  EXPECT_EQ(outer.unit, first);
  release_unit(kInternalUnit);
  EXPECT_EQ(outer.unit, nullptr);
}

TEST_F(UnitTable, RecursiveUseGives40AndTheOuterStatementFinishes) {
  for (std::int32_t unit : {18, 1111}) {
    IoStatement outer, inner;
    LogicalUnitBlock* block = take(unit, statement_kind::kUnformattedRead, &outer);
    LogicalUnitBlock* refused = nullptr;
    // The refused call must leave no trace: its output pointer is null, its statement gets no
    // unit, and the block still records the outer statement and its kind.
    EXPECT_EQ(acquire_unit(unit, statement_kind::kFormattedWrite, &inner, &refused), kRecursive);
    EXPECT_EQ(refused, nullptr);
    EXPECT_EQ(inner.unit, nullptr);
    EXPECT_EQ(block->statement, &outer) << "the outer statement keeps the unit";
    EXPECT_EQ(block->statement_kind, statement_kind::kUnformattedRead);
    release_unit(unit);
    EXPECT_EQ(take(unit), block) << "the unit is free again after the outer statement";
    EXPECT_EQ(free_unit(unit), kSuccess);
  }
}

// A thread keeps a short list of the hashed units it holds; beyond it the
// units are found in their chains. Given back in the order they were taken
// (not the reverse), freed while held, or released past the list, every one
// is let go: the next statement takes it again instead of meeting a unit
// still held (40).
TEST_F(UnitTable, MoreHashedUnitsHeldThanTheThreadsListStillAllGoBack) {
  // The count must stay above the length of the thread's list for this test to reach the chains.
  // The numbers start at 3000, well past the direct slots, and 3005 mod 521 is 400, so the 24
  // units fall in the separate buckets 400 to 423.
  constexpr int kUnits = 24;
  constexpr std::int32_t kFirst = 3000;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "released in the order taken" : "freed while held");
    for (int k = 0; k < kUnits; ++k) ASSERT_NE(take(kFirst + k), nullptr);
    // Trying each unit again shows that the ones past the list are also known as held by this
    // thread.
    for (int k = 0; k < kUnits; ++k) {
      LogicalUnitBlock* block = nullptr;
      EXPECT_EQ(acquire_unit(kFirst + k, statement_kind::kFormattedWrite, nullptr, &block),
                kRecursive)
          << "unit " << kFirst + k << " is held";
    }
    for (int k = 0; k < kUnits; ++k) {
      // The two rounds let the units go by different routes, and both run from the first taken to
      // the last, so an entry in the list is removed from the front rather than popped from the
      // end.
      EXPECT_EQ(round == 0 ? release_unit(kFirst + k) : free_unit(kFirst + k), kSuccess);
    }
    // Taking each number again is the real check: a unit whose lock was left behind would answer
    // kRecursive here even though the release reported success.
    for (int k = 0; k < kUnits; ++k) {
      ASSERT_NE(take(kFirst + k), nullptr);
      EXPECT_EQ(free_unit(kFirst + k), kSuccess);
    }
  }
}

TEST_F(UnitTable, AnAsynchronousOpenTurnsTheThreadedModeOn) {
  // Lowers the mode first, since SetUp has already chosen Threaded and the change made by the OPEN
  // would otherwise not show.
  set_reentrancy_mode(reentrancy::kAsynchronousSignals);
  ASSERT_NE(take(3100, statement_kind::kOpenAsynchronous), nullptr);
  EXPECT_EQ(reentrancy_mode(), reentrancy::kThreaded);
  EXPECT_EQ(free_unit(3100), kSuccess);
}

TEST_F(UnitTable, BlocksMadeOutsideTheTableStayOutside) {
  LogicalUnitBlock* loose = create_unit_block(77);
  ASSERT_NE(loose, nullptr);
  EXPECT_EQ(loose->unit, 77);
  EXPECT_EQ(loose->lock.owner, -1);
  LogicalUnitBlock* entered = take(77);
  EXPECT_NE(entered, loose);
  EXPECT_EQ(free_unit(77), kSuccess);
  // The loose block is discarded through its pointer. Calling free_unit(77) works by number and
  // reaches the block in the table, not this one.
  discard_unit_block(loose);
}

TEST_F(UnitTable, ReleasePutsBackTheModesTheStatementOverrode) {
  LogicalUnitBlock* block = take(19);
  // Each mode gets a current value that differs from its saved one, so a restored mode can be told
  // from one left alone.
  block->modes.blank = 2, block->modes.saved_blank = 1;
  block->modes.decimal = 2, block->modes.saved_decimal = 1;
  block->modes.delimiter = '"', block->modes.saved_delimiter = '\'';
  block->modes.pad = 2, block->modes.saved_pad = 1;
  block->modes.round = 5, block->modes.saved_round = 3;
  block->modes.sign = 2, block->modes.saved_sign = 1;
  // Only three of the six modes have their bit set. Release copies back the saved value for those
  // bits and then clears them, so a later release does not restore the same values again.
  block->modes.overrides = override_bit::kBlank | override_bit::kDelim | override_bit::kSign;
  release_unit(19);
  EXPECT_EQ(block->modes.blank, 1);
  EXPECT_EQ(block->modes.delimiter, '\'');
  EXPECT_EQ(block->modes.sign, 1);
  EXPECT_EQ(block->modes.decimal, 2) << "not overridden: stays";
  EXPECT_EQ(block->modes.pad, 2);
  EXPECT_EQ(block->modes.round, 5);
  EXPECT_EQ(block->modes.overrides, 0);
  EXPECT_EQ(free_unit(19), kSuccess);
}

// ---- walk order ---------------------------------------------------------------

// Walks the whole table, releasing each unit, and gives the units in order.
std::vector<std::int32_t> walk() {
  std::vector<std::int32_t> units;
  // The cursor is -1 both before the first unit and after the last, so a finished walk leaves it
  // ready to start over. In between it holds the unit number plus 5 and not the slot: for unit 626
  // it is 631, although the slot is 215.
  std::int32_t cursor = -1;
  for (;;) {
    LogicalUnitBlock* block = nullptr;
    EXPECT_EQ(next_unit(&cursor, statement_kind::kClose, &block), kSuccess);
    if (block == nullptr) {
      EXPECT_EQ(cursor, -1);
      break;
    }
    EXPECT_EQ(cursor, block->unit + 5);
    units.push_back(block->unit);
    // next_unit hands the unit over held, so it must be released before the walk is repeated, or
    // the second walk would meet kRecursive.
    release_unit(block->unit);
  }
  return units;
}

TEST_F(UnitTable, WalkVisitsDirectUnitsThenBucketsInAscendingChains) {
  // 105 and 626 share bucket 215 (110 mod 521); 100 sits in bucket 210, 520
  // in bucket 105 + 525 mod 521 = 109.
  for (std::int32_t unit : {626, 18, 105, 520, 100, 3}) release_unit(take(unit)->unit);

  // The order follows the slots, not the numbers: 520 in slot 109 comes before 100 in slot 210.
  // Within slot 215, 105 precedes 626 although 626 was entered first. Units -4 to 0, 5 and 6 come
  // from SetUp.
  const std::vector<std::int32_t> expected = {-4, -3, -2, -1, 0, 3, 5, 6, 18, 520, 100, 105, 626};
  EXPECT_EQ(walk(), expected);

  for (std::int32_t unit : {626, 18, 105, 520, 100, 3}) EXPECT_EQ(free_unit(unit), kSuccess);
  const std::vector<std::int32_t> preconnected_only = {-4, -3, -2, -1, 0, 5, 6};
  EXPECT_EQ(walk(), preconnected_only);
}

TEST_F(UnitTable, WalkResumesAfterARefusedUnit) {
  release_unit(take(626)->unit);
  // Unit 105 stays held on purpose, so the walk is refused at the front of the chain it shares
  // with 626.
  take(105);
  std::int32_t cursor = -1;
  LogicalUnitBlock* block = nullptr;
  std::vector<std::int32_t> units;
  for (;;) {
    const StatusCode status = next_unit(&cursor, statement_kind::kClose, &block);
    if (status == kRecursive) {
      EXPECT_EQ(cursor, 105 + 5) << "the cursor stays on the refused unit";
      // The marker -1000 records the refusal. Calling again with the cursor left at 110 moves on
      // to 626 in the same chain; a cursor that did not advance would repeat the refusal without
      // end.
      units.push_back(-1000);
      continue;
    }
    ASSERT_EQ(status, kSuccess);
    if (block == nullptr) break;
    // Drops the preconnected units, which are all below 100, from the list to compare.
    if (block->unit >= 100) units.push_back(block->unit);
    release_unit(block->unit);
  }
  EXPECT_EQ(units, (std::vector<std::int32_t>{-1000, 626}));
  EXPECT_EQ(free_unit(105), kSuccess) << "freeing a unit the caller holds is accepted";
  EXPECT_EQ(free_unit(626), kSuccess);
}

// ---- preconnected units --------------------------------------------------------

TEST_F(UnitTable, PreconnectedUnitsStartOnTheConsoleOrANamedFile) {
  struct Case {
    const char* fort6;
    PreconnectState expected;
  } cases[] = {{"out6.txt", PreconnectState::Named}, {nullptr, PreconnectState::Console}};
  for (const Case& c : cases) {
    ScopedEnv fort6("FORT6", c.fort6);
    ScopedEnv fort0("FORT0", nullptr);
    // Runs again after the variables are set, because the call in SetUp came before them and chose
    // the state from whatever the environment held then.
    create_preconnected_units();
    LogicalUnitBlock* six = take(6);
    EXPECT_EQ(six, preconnected_block(6));
    EXPECT_EQ(six->preconnect, c.expected) << (c.fort6 ? c.fort6 : "(unset)");
    EXPECT_TRUE(six->is_static);
    EXPECT_FALSE(six->connected);
    release_unit(6);
    EXPECT_EQ(preconnected_block(0)->preconnect, PreconnectState::Console);
  }
  for (std::int32_t unit : {-4, -3, -2, -1}) {
    EXPECT_EQ(preconnected_block(unit)->preconnect, PreconnectState::Console);
    EXPECT_EQ(preconnected_block(unit)->unit, unit);
  }
  // Unit 7 has a direct slot and 1111 a hashed one, but neither is preconnected, so both give
  // null.
  EXPECT_EQ(preconnected_block(7), nullptr);
  EXPECT_EQ(preconnected_block(1111), nullptr);
}

TEST_F(UnitTable, FreeingAPreconnectedUnitResetsItToTheConsole) {
  ScopedEnv fort6("FORT6", "named.txt");
  create_preconnected_units();
  LogicalUnitBlock* six = take(6);
  six->record_count = 12;
  six->formatted_form = true;
  // A static block is reset in place and not discarded. FORT6 still names a file at this point,
  // yet the state becomes Console, so the reset does not read the variable again.
  EXPECT_EQ(free_unit(6), kSuccess);
  EXPECT_EQ(preconnected_block(6), six);
  EXPECT_EQ(six->unit, 6);
  EXPECT_EQ(six->preconnect, PreconnectState::Console);
  EXPECT_EQ(six->record_count, 0u);
  EXPECT_FALSE(six->formatted_form);
  EXPECT_EQ(take(6), six) << "the static block stays in its slot";
  release_unit(6);
}

// ---- locks between threads -------------------------------------------------------

TEST(LockBackoff, SleepsEveryHundredthFailureLongerAsTheWaitGoesOn) {
  // A result of -1 means no sleep, and 0 is a sleep of zero milliseconds. Thus 99 and 101 give -1
  // while 100 gives 0, and the sleep grows to 50 at 90000, 100 at 120000 and 5250 at 180000. It
  // drops to 250 at 359800, shortly before the limit of 360000 attempts.
  struct Case {
    std::uint32_t failures;
    int sleep;
  } cases[] = {
      {1, -1},        {99, -1},      {100, 0},      {101, -1},     {89900, 0},
      {90000, 50},    {119900, 50},  {120000, 100}, {179900, 100}, {180000, 5250},
      {359700, 5250}, {359800, 250}, {359900, 250},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lock_backoff_milliseconds(c.failures), c.sleep) << c.failures;
  }
  EXPECT_EQ(kLockAttempts, 360000u);
}

TEST(ReentrancyMode, SetReturnsThePreviousModeAndThreeOnlyAsks) {
  // The previous mode is kept and put back at the end because this test has no fixture and the
  // mode is shared by the whole process.
  const std::int32_t before = set_reentrancy_mode(reentrancy::kThreaded);
  EXPECT_EQ(set_reentrancy_mode(reentrancy::kQueryMode), reentrancy::kThreaded);
  // Getting kThreaded as the previous mode once more proves that the query before it stored
  // nothing.
  EXPECT_EQ(set_reentrancy_mode(reentrancy::kAsynchronousSignals), reentrancy::kThreaded);
  EXPECT_EQ(set_reentrancy_mode(reentrancy::kQueryMode), reentrancy::kAsynchronousSignals);
  EXPECT_EQ(reentrancy_mode(), reentrancy::kAsynchronousSignals);
  set_reentrancy_mode(before);
}

using Holder = testing::UnitHolder;

TEST_F(UnitTable, BelowThreadedAHeldUnitIsContentionAtOnce) {
  for (std::int32_t unit : {20, 1200}) {
    Holder holder(unit);
    ASSERT_EQ(holder.status(), kSuccess);
    // The mode is lowered only once the holder has the unit. The expected status is kContention
    // and not kRecursive because the owner is not the calling thread, and the one-second bound
    // catches a wait that should not happen.
    set_reentrancy_mode(reentrancy::kAsynchronousSignals);
    LogicalUnitBlock* block = nullptr;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(acquire_unit(unit, statement_kind::kFormattedWrite, nullptr, &block), kContention);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(block, nullptr);
    set_reentrancy_mode(reentrancy::kThreaded);
  }
  for (std::int32_t unit : {20, 1200}) EXPECT_EQ(free_unit(unit), kSuccess);
}

TEST_F(UnitTable, ThreadedModeWaitsForTheOwner) {
  // Twice per unit: the second round meets the mutex the first one made.
  for (std::int32_t unit : {21, 21, 1201, 1201}) {
    Holder holder(unit);
    ASSERT_EQ(holder.status(), kSuccess);
    // The delay gives acquire_unit time to meet the held unit and start waiting before the owner
    // lets go.
    std::thread releaser([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      holder.let_go();
    });
    LogicalUnitBlock* block = nullptr;
    EXPECT_EQ(acquire_unit(unit, statement_kind::kFormattedWrite, nullptr, &block), kSuccess);
    EXPECT_TRUE(holder.released()) << "taken only after the owner let go";
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->unit, unit);
    release_unit(unit);
    // The thread uses the holder by reference, so it must be joined before the holder goes out of
    // scope at the end of the round.
    releaser.join();
  }
  for (std::int32_t unit : {21, 1201}) EXPECT_EQ(free_unit(unit), kSuccess);
}

TEST_F(UnitTable, ManyThreadsTakeTurnsOnOneUnit) {
  for (std::int32_t unit : {22, 1202}) {
    std::atomic<int> inside{0}, overlaps{0}, done{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < 200; ++i) {
          LogicalUnitBlock* block = nullptr;
          // A failed acquisition skips the count, so it shows up as a total below 800 instead of
          // touching a unit the thread does not hold.
          if (acquire_unit(unit, statement_kind::kFormattedWrite, nullptr, &block) != kSuccess)
            continue;
          // fetch_add returns the count before the addition, so a value other than 0 means that
          // another thread is between acquire and release.
          if (inside.fetch_add(1) != 0) ++overlaps;
          // The field is a plain integer guarded only by the unit's lock. With 4 threads of 200
          // rounds, a lost update would leave it below 800.
          ++block->record_count;
          inside.fetch_sub(1);
          release_unit(unit);
          ++done;
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(done.load(), 800);
    EXPECT_EQ(take(unit)->record_count, 800u);
    EXPECT_EQ(free_unit(unit), kSuccess);
  }
}

// ---- default I/O sizes -------------------------------------------------------------

TEST(IoSizes, EnvironmentValuesAreCheckedAndStored) {
  // Unset gives -1 and an erroneous value -2. Block sizes round up to a multiple of 512, so 1000
  // becomes 1024 and 1 becomes 512; 2147467264 is the largest accepted. The buffer count stops at
  // 127 and record lengths at 2147483647. A sign is allowed, as in -0 and +80, but negative
  // values, spaces on either side and trailing letters are errors.
  struct Case {
    const char* blocksize;
    const char* buffercount;
    const char* fmt_recl;
    const char* ufmt_recl;
    IoSizeSettings expected;
  } cases[] = {
      {nullptr, nullptr, nullptr, nullptr, {-1, -1, -1, -1}},
      {"1000", "127", "132", "0", {1024, 127, 132, 0}},
      {"512", "128", "-1", "2147483647", {512, -2, -2, 2147483647}},
      {"0", "0", "2147483648", "12x", {0, 0, -2, -2}},
      {"2147467264", "-0", nullptr, "+80", {2147467264, 0, -1, 80}},
      {"2147467265", "abc", " 80", "80 ", {-2, -2, -2, -2}},
      {"1", "1", "99999999999999999999", "-", {512, 1, -2, -2}},
  };
  for (const Case& c : cases) {
    ScopedEnv a("FORT_BLOCKSIZE", c.blocksize), b("FORT_BUFFERCOUNT", c.buffercount),
        f("FORT_FMT_RECL", c.fmt_recl), u("FORT_UFMT_RECL", c.ufmt_recl);
    const IoSizeSettings got = io_size_settings_from_environment();
    EXPECT_EQ(got.block_size, c.expected.block_size) << c.blocksize;
    EXPECT_EQ(got.buffer_count, c.expected.buffer_count) << c.buffercount;
    EXPECT_EQ(got.formatted_recl, c.expected.formatted_recl) << c.fmt_recl;
    EXPECT_EQ(got.unformatted_recl, c.expected.unformatted_recl) << c.ufmt_recl;
  }
}

TEST(IoSizes, StoredOnceFromTheEnvironment) {
  {
    // The inner scope ends the variables' lifetime before the stored values are checked, so those
    // must come from the copy. The test needs to make the first read in the process, since a later
    // read changes nothing.
    ScopedEnv a("FORT_BLOCKSIZE", "1000"), b("FORT_BUFFERCOUNT", "128");
    read_io_size_settings();
  }
  const IoSizeSettings stored = io_size_settings();
  EXPECT_EQ(stored.block_size, 1024);
  EXPECT_EQ(stored.buffer_count, kSizeErroneous);
  EXPECT_EQ(stored.formatted_recl, kSizeUnset);
  ScopedEnv a("FORT_BLOCKSIZE", "4096");
  read_io_size_settings();
  EXPECT_EQ(io_size_settings().block_size, 1024) << "read once only";
}

// ---- shared files and the pending record ------------------------------------------

// A formatted unit connected to a real file, with a record buffer.
struct FileUnit {
  // The block borrows the name and the buffer from this object, so a FileUnit must stay where it
  // was built and outlive the block. The name is set before the block enters the shared file
  // table, which finds its entry by name. The record limit is the last byte of the 128-byte room.
  FileUnit(std::int32_t number, const std::string& path) {
    block = create_unit_block(number);
    name = path;
    block->file_name = name.data();
    // Both units of a test have the file open: each lets the other in.
    block->handle = platform::open_file(path.c_str(), platform::kReadWrite,
                                        platform::kShareRead | platform::kShareWrite,
                                        platform::Disposition::OpenAlways);
    block->formatted_form = true;
    block->connected = true;
    block->record_type = record_type::kStreamCrLf;
    block->carriage_control = carriage_control::kList;
    block->buffer.capacity = sizeof buffer;
    block->buffer.record_room = 128;
    block->buffer.start = buffer;
    block->buffer.current = buffer;
    block->buffer.record_limit = buffer + 127;
    EXPECT_EQ(add_to_shared_file_table(block), kSuccess);
  }
  // The unit leaves the shared table while its name is still set, and only then is the file
  // closed. The borrowed pointers are cleared before the discard because the block does not own
  // that memory.
  ~FileUnit() {
    EXPECT_EQ(remove_from_shared_file_table(block), kSuccess);
    platform::close_file(block->handle);
    block->file_name = nullptr;
    block->buffer.start = block->buffer.current = block->buffer.record_limit = nullptr;
    discard_unit_block(block);
  }
  // Appends to the record in memory only, without a terminating null; the file stays as it was.
  // The text must fit in what remains of the 256 bytes, as the length is not checked.
  void put(const char* text) {
    const std::size_t length = std::strlen(text);
    std::memcpy(block->buffer.current, text, length);
    block->buffer.current += length;
  }
  LogicalUnitBlock* block;
  std::string name;
  char buffer[256] = {};
};

TEST(SharedFiles, UnitsOnOneFileShareAnEntryTheConsoleNamesOne) {
  testing::TempDir dir;
  LogicalUnitBlock* con = create_unit_block(30);
  LogicalUnitBlock* conout = create_unit_block(31);
  char con_name[] = "con", conout_name[] = "CONOUT$";
  con->file_name = con_name;
  conout->file_name = conout_name;
  ASSERT_EQ(add_to_shared_file_table(con), kSuccess);
  ASSERT_EQ(add_to_shared_file_table(conout), kSuccess);
  EXPECT_EQ(con->shared, conout->shared);
  EXPECT_EQ(con->shared->references, 2);
  EXPECT_EQ(find_shared_file("CONOUT$"), con->shared);
  EXPECT_EQ(remove_from_shared_file_table(con), kSuccess);
  EXPECT_EQ(con->shared, nullptr);
  EXPECT_EQ(find_shared_file("CONOUT$")->references, 1);
  EXPECT_EQ(remove_from_shared_file_table(conout), kSuccess);
  EXPECT_EQ(find_shared_file("CONOUT$"), nullptr) << "the last unit takes the entry with it";
  // The names are local arrays, so the blocks must drop them before they are discarded.
  con->file_name = conout->file_name = nullptr;
  discard_unit_block(con);
  discard_unit_block(conout);
}

TEST(SharedFiles, NamesInOneBucketAreKeptApart) {
  // Two names that hash to the same bucket.
  std::string first, second;
  std::vector<std::string> seen(kSharedFileBuckets);
  // Remembers one name per bucket and stops at the first bucket met twice. With kSharedFileBuckets
  // slots, that happens after at most kSharedFileBuckets + 1 names.
  for (int i = 0; second.empty(); ++i) {
    std::string name = "/data/f" + std::to_string(i);
    std::string& slot = seen[shared_file_bucket(name.c_str())];
    if (slot.empty()) {
      slot = name;
    } else {
      first = slot;
      second = name;
    }
  }
  // In both orders: each name is once entered before the other in the
  // bucket's sorted chain and once after it, and the first one entered is
  // taken out first.
  for (const auto& [one, other] : {std::pair{second, first}, std::pair{first, second}}) {
    SCOPED_TRACE(one + " first");
    // Blocks 0 and 2 carry the same name and must share an entry, while block 1 has the other name
    // from the same bucket. The vector is filled before any pointer into it is taken, so the
    // addresses stay valid.
    std::vector<std::string> names = {one, other, one};
    std::vector<LogicalUnitBlock*> blocks;
    for (std::string& name : names) {
      blocks.push_back(create_unit_block(40 + static_cast<int>(blocks.size())));
      blocks.back()->file_name = name.data();
      ASSERT_EQ(add_to_shared_file_table(blocks.back()), kSuccess);
    }
    EXPECT_NE(blocks[0]->shared, blocks[1]->shared);
    EXPECT_EQ(blocks[0]->shared, blocks[2]->shared);
    EXPECT_EQ(find_shared_file(other.c_str()), blocks[1]->shared);
    EXPECT_EQ(find_shared_file(one.c_str()), blocks[0]->shared);
    // Removing blocks 0 and 2 first takes out one whole entry while its neighbour in the chain is
    // still in use; block 1 must then still be found and removed.
    for (LogicalUnitBlock* block : {blocks[0], blocks[2], blocks[1]}) {
      EXPECT_EQ(remove_from_shared_file_table(block), kSuccess);
      block->file_name = nullptr;
      discard_unit_block(block);
    }
    EXPECT_EQ(find_shared_file(first.c_str()), nullptr);
    EXPECT_EQ(find_shared_file(second.c_str()), nullptr);
  }
}

TEST(PendingRecord, CompletedBeforeAnotherStatementUsesTheFile) {
  struct Case {
    int kind;
    bool on_pending_unit;
    bool completes;
  } cases[] = {
      {statement_kind::kFormattedRead, false, true},
      {statement_kind::kUnformattedWrite, false, true},
      {statement_kind::kClose, false, true},
      {statement_kind::kPause, false, true},
      {statement_kind::kFormattedWrite, false, true},
      {statement_kind::kFormattedWrite, true, false},  // the same unit goes on with its line
      {statement_kind::kInspect, false, false},
      {statement_kind::kFree, false, false},
  };
  for (const Case& c : cases) {
    testing::TempDir dir;
    const std::string path = dir.file("shared.txt");
    FileUnit writer(50, path), other(51, path);
    ASSERT_EQ(writer.block->shared, other.block->shared);
    SharedFileEntry* entry = writer.block->shared;
    writer.put("Name? ");
    // Sets by hand the state left by a write that does not end its line: the text waits in the
    // writer's buffer and the shared entry names the unit that owns it.
    entry->pending = true;
    entry->pending_unit = writer.block;

    LogicalUnitBlock* statement_unit = c.on_pending_unit ? writer.block : other.block;
    EXPECT_EQ(prepare_unit(statement_unit, c.kind), kSuccess);
    // The file is read while both units are still open, so the completed line must already have
    // been written out. The ending is CR LF because of the writer's record type. When nothing is
    // completed the file is still empty.
    EXPECT_EQ(testing::read_file(path), c.completes ? "Name? \r\n" : "") << "kind " << c.kind;
    EXPECT_EQ(entry->pending, !c.completes);
  }
}

TEST(PendingRecord, UnknownKindsAreAnInternalConsistencyFailure) {
  testing::TempDir dir;
  const std::string path = dir.file("shared.txt");
  FileUnit writer(52, path);
  writer.block->shared->pending = true;
  writer.block->shared->pending_unit = writer.block;
  for (int kind : {6, 7, 15, 17, 24, 0, 44}) {
    // EXPECT_EXIT runs the call in a child process, so the exit with code 8 does not end the loop
    // and the pending record here stays set for the next kind.
    EXPECT_EXIT(prepare_unit(writer.block, kind), ::testing::ExitedWithCode(8),
                testing::contains_pattern("internal consistency check failure, file "
                                          "for_lub_mgt\\.cpp, line [0-9]+"))
        << "kind " << kind;
  }
  // Clears the flag before the FileUnit destructor takes the unit out of the shared table.
  writer.block->shared->pending = false;
}

TEST(BidirectionalConsole, PointsAtTheInputOrOutputByStatementKind) {
  LogicalUnitBlock* block = create_unit_block(33);
  const platform::Handle input = platform::standard_handle(platform::StdStream::Input);
  const platform::Handle output = platform::standard_handle(platform::StdStream::Output);
  struct Case {
    int kind;
    platform::Handle handle;
    int device;
  } cases[] = {
      {1, input, device_kind::kConsoleInput},   {4, output, device_kind::kConsoleOutput},
      {2, input, device_kind::kConsoleInput},   {5, output, device_kind::kConsoleOutput},
      {13, input, device_kind::kConsoleInput},  {28, output, device_kind::kConsoleOutput},
      {9, output, device_kind::kConsoleOutput}, {14, output, device_kind::kConsoleOutput},
      {3, input, device_kind::kConsoleInput},   {34, output, device_kind::kConsoleOutput},
  };
  block->bidirectional_console = true;
  // The same block serves every row, so a row for input that follows one for output must switch
  // both the handle and the device kind back.
  for (const Case& c : cases) {
    EXPECT_EQ(prepare_unit(block, c.kind), kSuccess);
    EXPECT_EQ(block->handle, c.handle) << "kind " << c.kind;
    EXPECT_EQ(block->device_kind, c.device) << "kind " << c.kind;
  }
  EXPECT_EXIT(prepare_unit(block, 16), ::testing::ExitedWithCode(8),
              "internal consistency check failure");
  // OPEN ends the two-way state. Kind 16, which stopped the run just before, is then accepted
  // because there is no direction left to choose.
  EXPECT_EQ(prepare_unit(block, statement_kind::kOpen), kSuccess);
  EXPECT_FALSE(block->bidirectional_console);
  EXPECT_EQ(prepare_unit(block, 16), kSuccess) << "an ordinary unit has nothing to switch";
  discard_unit_block(block);
}

}  // namespace
}  // namespace outfield
