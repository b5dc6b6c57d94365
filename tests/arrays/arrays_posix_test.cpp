// ALLOCATE, DEALLOCATE and the memory services beneath them, with the heap
// and the system's pages counted through the fake heap and system-call table.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "runtime/arrays.h"
#include "runtime/diagnostics/memory.h"
#include "runtime/io_api.h"
#include "support/fake_calls.h"
#include "support/fake_heap.h"

namespace outfield {
namespace {

// Checks which source serves an allocation, which status comes back, and whether each block
// returns to where it came from. The fixture clears the global memory_log and puts counting page
// calls beside a fake heap, so a test can compare heap counts with mapped and unmapped address and
// size pairs. Requests of 16 MiB or more are expected from pages and smaller ones from the heap.
// The large-block table tests replace the page calls again with planned addresses, to force
// regions into one entry.
constexpr std::uint32_t kWithStatus = allocation_flag::kDefault | allocation_flag::kStatusVariable;
constexpr std::size_t k16MiB = 16777216;

std::uint32_t with_alignment(unsigned exponent) {
  // The exponent is shifted in without a mask, so it must fit the four alignment bits; a larger
  // one would spill into the flags above.
  return allocation_flag::kStatusVariable | (exponent << allocation_flag::kAlignmentShift);
}

// ---- the system's pages counted --------------------------------------------------

struct MemoryLog {
  std::vector<std::pair<void*, std::size_t>> mapped;
  std::vector<std::pair<void*, std::size_t>> unmapped;
  bool fail_pages = false;
};
MemoryLog memory_log;

void* counting_map(std::size_t bytes) {
  // A refused request is not logged, so the mapped list holds only calls passed on to the system.
  if (memory_log.fail_pages) return nullptr;
  // The real call is made so that tests can write to the pages they get.
  void* address = testing::FakeCalls::real().map_pages(bytes);
  memory_log.mapped.emplace_back(address, bytes);
  return address;
}
int counting_unmap(void* address, std::size_t bytes) {
  memory_log.unmapped.emplace_back(address, bytes);
  return testing::FakeCalls::real().unmap_pages(address, bytes);
}

// Puts the fake heap and the counting page calls in force for one test.
class MemoryTest : public ::testing::Test {
 protected:
  MemoryTest() {
    // The log is global and outlives a test, so what an earlier test recorded is dropped here.
    memory_log = MemoryLog{};
    pages_.map_pages = counting_map;
    pages_.unmap_pages = counting_unmap;
  }

  testing::FakeHeap heap_;

 private:
  testing::FakeCalls pages_;
};

// ---- ALLOCATE and DEALLOCATE with a status variable -----------------------------

TEST_F(MemoryTest, OverflowGives179BeforeAnyMemoryIsTaken) {
  std::uint32_t size = 0;
  // 40000 * 40000 * 4 is 6,400,000,000, beyond the 4,294,967,295 a 32-bit size can hold.
  int overflow = check_size_product(&size, 3, 40000u, 40000u, 4u);
  ASSERT_EQ(overflow, 1);
  void* base = nullptr;
  // The overflow result of 1, shifted left by four, becomes a flag bit, so the caller can pass the
  // outcome on without a branch.
  EXPECT_EQ(allocate_array(size, &base, kWithStatus | (overflow << 4)), 179);
  EXPECT_EQ(base, nullptr);
  EXPECT_EQ(heap_.allocations(), 0);
  EXPECT_TRUE(memory_log.mapped.empty());
}

TEST_F(MemoryTest, AllocatedArrayGives151AheadOfEveryOtherTest) {
  int storage = 0;
  void* base = &storage;
  // The overflow flag is set as well, yet 151 is expected: an array already allocated is reported
  // before an overflowing size.
  EXPECT_EQ(allocate_array(64, &base, kWithStatus | allocation_flag::kSizeOverflow), 151);
  EXPECT_EQ(base, &storage);
  EXPECT_EQ(heap_.allocations(), 0);
}

TEST_F(MemoryTest, DeallocateFailures) {
  EXPECT_EQ(deallocate_array(nullptr, kWithStatus), 153);
  int storage = 0;
  // The not-releasable bit is tested first.
  EXPECT_EQ(deallocate_array(&storage, kWithStatus | allocation_flag::kNotReleasable), 173);
  EXPECT_EQ(deallocate_array(nullptr, kWithStatus | allocation_flag::kNotReleasable), 173);
  EXPECT_EQ(heap_.releases(), 0);
}

TEST_F(MemoryTest, ZeroSizeArrayTakesNoStorage) {
  void* base = nullptr;
  ASSERT_EQ(allocate_array(0, &base, kWithStatus), 0);
  EXPECT_EQ(base, kZeroSizeMarker);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(base), 256u);
  // The marker is the fixed address 256 and not storage, so the release must recognise it and
  // leave both heap and pages alone.
  EXPECT_EQ(deallocate_array(base, kWithStatus | allocation_flag::kDescriptorAllocated), 0);
  EXPECT_EQ(heap_.allocations(), 0);
  EXPECT_EQ(heap_.releases(), 0);
  EXPECT_TRUE(memory_log.mapped.empty());
  EXPECT_TRUE(memory_log.unmapped.empty());
}

TEST_F(MemoryTest, SmallArrayComesFromTheAlignedHeap) {
  void* base = nullptr;
  // One byte under the limit is the largest size still expected from the heap.
  ASSERT_EQ(allocate_array(k16MiB - 1, &base, kWithStatus), 0);
  ASSERT_NE(base, nullptr);
  EXPECT_EQ(heap_.allocations(), 1);
  EXPECT_EQ(heap_.last_alignment(), 8u);
  EXPECT_TRUE(memory_log.mapped.empty());
  EXPECT_FALSE(is_large_block(base));
  static_cast<char*>(base)[k16MiB - 2] = 1;
  EXPECT_EQ(deallocate_array(base, kWithStatus | allocation_flag::kDescriptorAllocated), 0);
  EXPECT_EQ(heap_.releases(), 1);
  EXPECT_TRUE(memory_log.unmapped.empty());
}

TEST_F(MemoryTest, AlignmentComesFromBits16To19) {
  for (unsigned exponent : {0u, 3u, 6u, 12u}) {
    void* base = nullptr;
    ASSERT_EQ(allocate_array(100, &base, with_alignment(exponent)), 0);
    // Exponents below 3 are raised to the minimum of 8 bytes; 6 gives 64 and 12 gives 4096.
    std::size_t expected = exponent < 3 ? 8 : std::size_t{1} << exponent;
    EXPECT_EQ(heap_.last_alignment(), expected);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(base) % expected, 0u);
    EXPECT_EQ(deallocate_array(base, kWithStatus), 0);
  }
}

TEST_F(MemoryTest, LargeArrayIsTakenFromVirtualMemoryAndFoundAgainAtRelease) {
  void* base = nullptr;
  // Exactly 16 MiB is the smallest size expected from pages.
  ASSERT_EQ(allocate_array(k16MiB, &base, kWithStatus), 0);
  ASSERT_EQ(memory_log.mapped.size(), 1u);
  EXPECT_EQ(memory_log.mapped[0].first, base);
  EXPECT_EQ(memory_log.mapped[0].second, k16MiB);
  EXPECT_EQ(heap_.allocations(), 0);
  EXPECT_TRUE(is_large_block(base));
  // Writing the last byte shows that the whole length is mapped.
  static_cast<char*>(base)[k16MiB - 1] = 1;

  EXPECT_EQ(deallocate_array(base, kWithStatus | allocation_flag::kDescriptorAllocated), 0);
  ASSERT_EQ(memory_log.unmapped.size(), 1u);
  EXPECT_EQ(memory_log.unmapped[0].first, base);
  // The release call is given no size, so the length unmapped has to come from what was recorded
  // at allocation.
  EXPECT_EQ(memory_log.unmapped[0].second, k16MiB);
  EXPECT_EQ(heap_.releases(), 0);
  EXPECT_FALSE(is_large_block(base));
}

TEST_F(MemoryTest, NoStorageGives41) {
  void* base = nullptr;
  heap_.fail();
  EXPECT_EQ(allocate_array(4096, &base, kWithStatus), 41);
  memory_log.fail_pages = true;
  // The size is now on the page side of the limit, and page calls are refused too.
  EXPECT_EQ(allocate_array(k16MiB * 2, &base, kWithStatus), 41);
  EXPECT_EQ(base, nullptr);
}

TEST_F(MemoryTest, TargetsSkipTheAllocatedTests) {
  int storage = 0;
  void* base = &storage;
  // A base that is already set does not give 151 here; it is simply overwritten with the new
  // address.
  ASSERT_EQ(allocate_target(32, &base, kWithStatus), 0);
  EXPECT_NE(base, &storage);
  EXPECT_EQ(deallocate_target(base, kWithStatus), 0);
  // A null target is accepted with 0, where deallocate_array gives 153.
  EXPECT_EQ(deallocate_target(nullptr, kWithStatus), 0);
  EXPECT_EQ(heap_.allocations(), 1);
  EXPECT_EQ(heap_.releases(), 1);
}

// ---- the large-block table when two regions meet in one entry -------------------

// Hands out made-up addresses; nothing is ever touched through them.
std::vector<std::uintptr_t> planned_addresses;
// Addresses are served in the order planned. A test must plan at least one for every mapping it
// causes, since front() on an empty vector is undefined.
void* planned_map(std::size_t bytes) {
  std::uintptr_t address = planned_addresses.front();
  planned_addresses.erase(planned_addresses.begin());
  memory_log.mapped.emplace_back(reinterpret_cast<void*>(address), bytes);
  return reinterpret_cast<void*>(address);
}
// Only records the call: the addresses were never mapped, so they must not reach the system.
int recorded_unmap(void* address, std::size_t bytes) {
  memory_log.unmapped.emplace_back(address, bytes);
  return 0;
}

TEST_F(MemoryTest, BlocksWhoseRegionsShareAnEntryAreBothFoundAgain) {
  testing::FakeCalls planned;
  planned.map_pages = planned_map;
  planned.unmap_pages = recorded_unmap;
  // 4 GiB apart: the same 16-MiB region number modulo 256.
  const std::uintptr_t first = 0x7f1200000000u, second = 0x7f1300000000u;
  // Divided by 16 MiB these are regions 0x7f1200 and 0x7f1300, whose low bytes are both 0.
  planned_addresses = {first, second};
  void* a = allocate_aligned(k16MiB, 8);
  // The second block has another size, so that the lengths unmapped below show whether each
  // release found its own entry.
  void* b = allocate_aligned(2 * k16MiB, 8);
  ASSERT_EQ(reinterpret_cast<std::uintptr_t>(a), first);
  ASSERT_EQ(reinterpret_cast<std::uintptr_t>(b), second);
  EXPECT_TRUE(is_large_block(a));
  EXPECT_TRUE(is_large_block(b));

  // The block entered first leaves first; the other must still be found after that entry is
  // emptied.
  release_aligned(a);
  release_aligned(b);
  ASSERT_EQ(memory_log.unmapped.size(), 2u);
  EXPECT_EQ(memory_log.unmapped[0], std::make_pair(a, k16MiB));
  EXPECT_EQ(memory_log.unmapped[1], std::make_pair(b, 2 * k16MiB));
  EXPECT_EQ(heap_.releases(), 0);
  EXPECT_FALSE(is_large_block(a));
  EXPECT_FALSE(is_large_block(b));
}

TEST_F(MemoryTest, ALargeBlockBeyondAFullTableComesFromTheHeap) {
  testing::FakeCalls planned;
  planned.map_pages = planned_map;
  planned.unmap_pages = recorded_unmap;
  // Every region 4 GiB from the last: all meet in one entry, and each block
  // takes the next free one until none is left.
  planned_addresses.clear();
  // The bound is inclusive: one address more than there are slots, the last for the block that
  // finds the table full.
  for (std::uintptr_t k = 0; k <= kLargeBlockSlots; ++k) {
    planned_addresses.push_back(0x7f0000000000u + (k << 32));
  }
  std::vector<void*> blocks;
  for (std::size_t k = 0; k < kLargeBlockSlots; ++k) {
    blocks.push_back(allocate_aligned(k16MiB, 8));
    ASSERT_TRUE(is_large_block(blocks.back())) << k;
  }
  // This address lies 4096 bytes inside the first block, so only a block's exact start counts as a
  // match.
  EXPECT_FALSE(is_large_block(reinterpret_cast<void*>(0x7f0000001000u)))
      << "an address of no block, looked for in every entry";
  // The pages are mapped before the full table is noticed, then given back, and the request goes
  // to the heap instead.
  void* overflow = allocate_aligned(k16MiB, 8);
  ASSERT_NE(overflow, nullptr);
  EXPECT_FALSE(is_large_block(overflow));
  EXPECT_EQ(heap_.allocations(), 1) << "the heap took it";
  ASSERT_EQ(memory_log.unmapped.size(), 1u) << "the pages that found no entry went back";
  const auto last =
      reinterpret_cast<void*>(0x7f0000000000u + (std::uintptr_t{kLargeBlockSlots} << 32));
  EXPECT_EQ(memory_log.unmapped[0], std::make_pair(last, k16MiB));
  release_aligned(overflow);
  EXPECT_EQ(heap_.releases(), 1);
  for (void* block : blocks) release_aligned(block);
  // One unmapping for each slot, plus the earlier one of the pages that found no entry.
  EXPECT_EQ(memory_log.unmapped.size(), kLargeBlockSlots + 1);
  for (void* block : blocks) EXPECT_FALSE(is_large_block(block));
}

// ---- plain memory services ------------------------------------------------------

TEST_F(MemoryTest, GetResizeRelease) {
  // Starts as a non-null value so that the null expected after a zero-byte request must have been
  // written by the call.
  void* block = reinterpret_cast<void*>(1);
  ASSERT_EQ(get_memory(0, &block), 0);
  EXPECT_EQ(block, nullptr);
  EXPECT_EQ(heap_.allocations(), 0);

  ASSERT_EQ(get_memory(16, &block), 0);
  std::memcpy(block, "0123456789abcdef", 16);
  // The last argument is the block's size before the call: 16 here, then 1 << 20, then 4. Growing
  // must keep all 16 bytes, and shrinking the first four.
  ASSERT_EQ(resize_memory(1 << 20, &block, 16), 0);
  EXPECT_EQ(std::memcmp(block, "0123456789abcdef", 16), 0);
  ASSERT_EQ(resize_memory(4, &block, 1 << 20), 0);
  EXPECT_EQ(std::memcmp(block, "0123", 4), 0);

  heap_.fail();
  void* kept = block;
  // A failed resize must leave both the block and the caller's pointer as they were, so the old
  // storage can still be used and released.
  EXPECT_EQ(resize_memory(64, &block, 4), 41);
  EXPECT_EQ(block, kept);
  void* fresh = nullptr;
  EXPECT_EQ(get_memory(8, &fresh), 41);
  EXPECT_EQ(fresh, nullptr);
  heap_.fail(0);

  // Resizing to zero bytes gives the block back and nulls the pointer. That is the one release
  // counted at the end; releasing null adds none.
  ASSERT_EQ(resize_memory(0, &block, 4), 0);
  EXPECT_EQ(block, nullptr);
  release_memory(nullptr);
  EXPECT_EQ(heap_.releases(), 1);
}

}  // namespace
}  // namespace outfield
