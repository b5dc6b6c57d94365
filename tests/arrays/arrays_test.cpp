// Allocatable arrays: the size product, the failures of ALLOCATE and
// DEALLOCATE that end the run, the preformatted diagnostics and the
// subscript check. (The memory services, counted through the fake system
// calls, are in arrays_posix_test.cpp.)
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/arrays.h"
#include "runtime/io_api.h"
#include "runtime/platform/platform.h"
#include "support/fake_heap.h"
#include "support/system.h"

namespace outfield {
namespace {

using ::testing::AllOf;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using ::testing::StrEq;

// ---- size product ---------------------------------------------------------------

TEST(SizeProduct, ThirtyTwoBitProductsAndTheirOverflow) {
  // A case passes all four factors whatever its count; those beyond the count are
  // value-initialised to zero and must not take part. No factors at all give a size of 0 without
  // overflow. The edge lies at 4294967295: 65535 * 65537 reaches it exactly and passes, while
  // 40000 * 40000 = 1600000000 still fits but times 4 is 6400000000 and does not.
  struct Case {
    int count;
    std::uint32_t factors[4];
    int result;
    std::uint32_t size;  // when result is 0
  } cases[] = {
      {0, {}, 0, 0},
      {1, {7}, 0, 7},
      {3, {2, 3, 4}, 0, 24},
      {3, {1000, 1000, 4}, 0, 4000000},
      {2, {65535, 65537}, 0, 4294967295u},
      {2, {0xFFFFFFFFu, 1}, 0, 0xFFFFFFFFu},
      {3, {40000, 40000, 4}, 1, 0},
      {2, {65536, 65536}, 1, 0},
      // A partial product that overflows counts even when a later factor is 0.
      {3, {65536, 65536, 0}, 1, 0},
      {3, {0, 65536, 65536}, 0, 0},
  };
  for (const Case& c : cases) {
    // The size starts with a marker value so that an overflow can be seen to leave the caller's
    // variable untouched rather than storing a wrapped product.
    std::uint32_t size = 0xDEADBEEF;
    int result =
        check_size_product(&size, c.count, c.factors[0], c.factors[1], c.factors[2], c.factors[3]);
    EXPECT_EQ(result, c.result) << c.count << " factors from " << c.factors[0];
    EXPECT_EQ(size, c.result == 0 ? c.size : 0xDEADBEEF)
        << c.count << " factors from " << c.factors[0];
  }
}

// The triple that overflows 32 bits, 40000 * 40000 * 4, fits here as 6400000000. The largest
// 32-bit value squared is 2^64 - 2^33 + 1 and still passes; 2^32 * 2^32 is the first power past
// the end. A last factor of 0 does not undo the overflow of 2^62 * 4.
TEST(SizeProduct, SixtyFourBitTwin) {
  struct Case {
    int count;
    std::uint64_t factors[3];
    int result;
    std::uint64_t size;
  } cases[] = {
      {0, {}, 0, 0},
      {3, {40000, 40000, 4}, 0, 6400000000ull},
      {2, {0xFFFFFFFFull, 0xFFFFFFFFull}, 0, 0xFFFFFFFE00000001ull},
      {2, {1ull << 32, 1ull << 32}, 1, 0},
      {3, {1ull << 62, 4, 0}, 1, 0},
  };
  for (const Case& c : cases) {
    // Again a marker: it must survive each case that reports an overflow.
    std::uint64_t size = 77;
    EXPECT_EQ(check_size_product_64(&size, c.count, c.factors[0], c.factors[1], c.factors[2]),
              c.result);
    EXPECT_EQ(size, c.result == 0 ? c.size : 77u);
  }
}

// ---- reported failures end the run ---------------------------------------------

// The driver's descriptor of ARRAY(NX, NY) after its ALLOCATE.
ArrayDescriptor described_array(std::intptr_t nx, std::intptr_t ny) {
  // Each dimension holds its extent, its stride in bytes and its lower bound. The offset cancels
  // the lower bounds, so that offset + i * 4 + j * 4 * nx is the byte position of element (i, j).
  // With nx = 3 and ny = 2 the offset is -16: element (1, 1) falls at 4 + 12 - 16 = 0 and element
  // (3, 2) at 12 + 24 - 16 = 20, the last of six. No storage is allocated here.
  ArrayDescriptor array;
  array.element_length = 4;
  array.rank = 2;
  array.dimension[0] = {nx, 4, 1};
  array.dimension[1] = {ny, 4 * nx, 1};
  array.offset = -(4 + 4 * nx);
  return array;
}

// The driver's subscript checks before ARRAY(i, j): the second subscript,
// then the first.
void check_element(const ArrayDescriptor& array, std::intptr_t i, std::intptr_t j) {
  // The order decides which failure is reported: when both subscripts are out of range the first
  // call ends the run, and the other is never looked at. The third argument is the subscript's
  // position as it appears in the message.
  check_subscript(j, array.dimension[1], 2, "ARRAY");
  check_subscript(i, array.dimension[0], 1, "ARRAY");
}

// The product overflows in 32 bits, so size stays 0 and cannot tell the allocator anything. The
// failure travels in the overflow flag instead, which the caller adds to the allocation flags;
// without it this would look like a request for 0 bytes.
TEST(ArrayDeathTest, OverflowingSizeEndsTheRunWith179) {
  EXPECT_EXIT(
      {
        ArrayDescriptor array = described_array(40000, 40000);
        std::uint32_t size = 0;
        int overflow = check_size_product(&size, 3, 40000u, 40000u, 4u);
        allocate_array(size, &array.base,
                       allocation_flag::kDefault | (overflow ? allocation_flag::kSizeOverflow : 0));
      },
      ExitedWithCode(179),
      StartsWith("forrtl: severe (179): Cannot allocate array - overflow on array size "
                 "calculation.\r\n"));
}

// The first call leaves its storage in array.base, and the second finds that pointer set. Both
// must be given the address of the same base for the check to work. EXPECT_EXIT runs the block in
// a child process, so the end of the run does not end the tests.
TEST(ArrayDeathTest, SecondAllocateEndsTheRunWith151) {
  EXPECT_EXIT(
      {
        ArrayDescriptor array;
        allocate_array(40, &array.base, allocation_flag::kDefault);
        allocate_array(40, &array.base, allocation_flag::kDefault);
      },
      ExitedWithCode(151),
      StartsWith("forrtl: severe (151): allocatable array is already allocated\r\n"));
}

// A null base is what marks an array as unallocated, so no descriptor is needed to bring this
// failure about.
TEST(ArrayDeathTest, DeallocateOfUnallocatedArrayEndsTheRunWith153) {
  EXPECT_EXIT(deallocate_array(nullptr, allocation_flag::kDefault), ExitedWithCode(153),
              StartsWith(
                  "forrtl: severe (153): allocatable array or pointer is not allocated\r\n"));
}

// Which requests fail makes the difference between the two halves. The first heap refuses requests
// of 1000 bytes alone, so the report can still allocate its own buffer; the second refuses
// everything, and the fallback line ends in a bare line feed without the usual prefix. The status
// is 41 both ways.
TEST(ArrayDeathTest, MissingStorageEndsTheRunWith41) {
  // The array's storage alone is missing: the report still gets its buffer.
  EXPECT_EXIT(
      {
        testing::FakeHeap heap;
        heap.fail(testing::FakeHeap::kEveryRequest, 0, 1000);
        void* base = nullptr;
        allocate_array(1000, &base, allocation_flag::kDefault);
      },
      ExitedWithCode(41), StartsWith("forrtl: severe (41): insufficient virtual memory\r\n"));
  // With nothing left at all the report says so in a line of its own.
  EXPECT_EXIT(
      {
        testing::FakeHeap heap;
        heap.fail();
        void* base = nullptr;
        allocate_array(1000, &base, allocation_flag::kDefault);
      },
      ExitedWithCode(41),
      StrEq("Insufficient memory to allocate Fortran RTL message buffer, message #41\n"));
}

// The loop covers each element of a 3 by 2 array, both corners included. A passing check returns
// silently, so the child ends itself with 7, a status that differs from the 408 of a failed check,
// and stderr is flushed first for the matcher to see anything written.
TEST(ArrayDeathTest, InRangeSubscriptsPass) {
  EXPECT_EXIT(
      {
        ArrayDescriptor array = described_array(3, 2);
        for (int i = 1; i <= 3; ++i) {
          // Both bounds are inclusive: 1 and 3 pass for the first subscript, 1 and 2 for the
          // second.
          for (int j = 1; j <= 2; ++j) check_element(array, i, j);
        }
        std::fflush(stderr);
        testing::end_child(7);
      },
      ExitedWithCode(7), ::testing::IsEmpty());
}

// Pads on the right with blanks to a table column. The word must not be longer than the width: the
// subtraction is unsigned and would wrap round to a huge count of blanks.
std::string padded(const char* word, std::size_t width) {
  std::string text = word;
  return text + std::string(width - text.size(), ' ');
}

// Value 0 lies below the lower bound 1, which gives the "(3)" form of the message. The run is
// started with runtime_startup so that the report carries its traceback, and the table must name
// this source file as the place of the call.
TEST(ArrayDeathTest, FirstSubscriptBelowItsLowerBoundIsMessage408WithTraceback) {
  // The message line, whose text ends in its own line feed, then the
  // traceback table under its header.
  const std::string report =
      std::string(
          "forrtl: severe (408): fort: (3): Subscript #1 of the array "
          "ARRAY has value 0 which is less than the lower bound of 1\n\r\n") +
      padded("Image", 19) + padded("PC", 10) + padded("Routine", 19) + padded("Line", 12) +
      padded("Source", 19) + "\n";
  // The run ends with the status the platform keeps of 408 (255 on POSIX,
  // whose statuses hold 8 bits).
  EXPECT_EXIT(
      {
        runtime_startup();
        check_element(described_array(2, 2), 0, 1);
      },
      ExitedWithCode(platform::exit_status_of(408)),
      AllOf(StartsWith(report), HasSubstr("arrays_test.cpp")));
}

TEST(ArrayDeathTest, SubscriptAboveItsUpperBoundIsMessage408) {
  // Each case checks an array of 2 by 4. The upper bound is lower bound + extent - 1, so 1 + 2 - 1
  // = 2 for the first subscript and 4 for the second. Values above it give the "(2)" form, values
  // below the lower bound the "(3)" form.
  struct Case {
    std::intptr_t i, j;
    const char* text;
  } cases[] = {
      {3, 1,
       "forrtl: severe (408): fort: (2): Subscript #1 of the array ARRAY has value 3 which is "
       "greater than the upper bound of 2\n\r\n"},
      // The second subscript is checked first.
      {0, 5,
       "forrtl: severe (408): fort: (2): Subscript #2 of the array ARRAY has value 5 which is "
       "greater than the upper bound of 4\n\r\n"},
      {1, -7,
       "forrtl: severe (408): fort: (3): Subscript #2 of the array ARRAY has value -7 which is "
       "less than the lower bound of 1\n\r\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EXIT(check_element(described_array(2, 4), c.i, c.j),
                ExitedWithCode(platform::exit_status_of(408)), StartsWith(c.text));
  }
}

// With extent 0 and lower bound 1 the upper bound becomes 0. Value 1 is not below the lower bound,
// so it passes that comparison and fails the upper one; no subscript can satisfy both.
TEST(ArrayDeathTest, EveryElementOfAnEmptyDimensionFails) {
  EXPECT_EXIT(check_element(described_array(0, 3), 1, 1),
              ExitedWithCode(platform::exit_status_of(408)),
              StartsWith("forrtl: severe (408): fort: (2): Subscript #1 of the array ARRAY has "
                         "value 1 which is greater than the upper bound of 0\n\r\n"));
}

// ---- preformatted diagnostics ----------------------------------------------------

// Runs emit_diagnostic in a child that ends with 7 if it comes back.
#define EXPECT_DIAGNOSTIC(code, text, status, matcher) \
  EXPECT_EXIT(                                         \
      {                                                \
        emit_diagnostic(code, "%s", 1, text);          \
        std::fflush(stderr);                           \
        testing::end_child(7);                         \
      },                                               \
      ExitedWithCode(status), matcher)

// The class is the code's top six bits, code >> 26, and the lower bits do not influence the
// choice. Classes 0 to 3 give messages 400 to 403 and classes 5 to 8 give 404 to 407: 0x14000001
// >> 26 is 5, hence 404, and 0x23FFFFFF is the last code of class 8. Class 4 is the severe one and
// has its own test.
TEST(DiagnosticDeathTest, ClassSelectsTheCatalogMessage) {
  struct Case {
    std::uint32_t code;
    const char* line;
  } cases[] = {
      {0x00000001, "forrtl: note\r\n"},  // 400, severity None: no number
      {0x04000001, "forrtl: info (401): note\r\n"},
      {0x08000001, "forrtl: warning (402): note\r\n"},
      {0x0C000001, "forrtl: error (403): note\r\n"},
      {0x14000001, "forrtl: note\r\n"},  // 404
      {0x18000001, "forrtl: info (405): note\r\n"},
      {0x1C000001, "forrtl: warning (406): note\r\n"},
      {0x23FFFFFF, "forrtl: error (407): note\r\n"},
  };
  for (const Case& c : cases) {
    // Status 7 shows that emit_diagnostic came back, since the child reaches its own ending only
    // then.
    EXPECT_DIAGNOSTIC(c.code, "note", 7, StartsWith(c.line)) << std::hex << c.code;
  }
}

// The two codes are the first of class 9 and the first of class 63, the lowest and the highest
// class that stay silent. Both calls must also return.
TEST(DiagnosticDeathTest, CodesFromTheSilentRangeShowNothing) {
  EXPECT_DIAGNOSTIC(0x24000000, "note", 7, ::testing::IsEmpty());
  EXPECT_DIAGNOSTIC(0xFC000000, "note", 7, ::testing::IsEmpty());
}

// Class 4 breaks the sequence: 0x10000000 >> 26 is 4, yet the message is 408 and not 404.
TEST(DiagnosticDeathTest, SevereClassEndsTheRun) {
  EXPECT_DIAGNOSTIC(0x10000000, "fatal", platform::exit_status_of(408),
                    StartsWith("forrtl: severe (408): fatal\r\n"));
}

// Two limits meet here. The diagnostic buffer takes 8192 characters, and the message body built
// from it is then cut to 392, which is why the longest accepted text shows only that many.
TEST(DiagnosticDeathTest, TextBeyond8192CharactersIsMessage399) {
  static const std::string fits(8192, 'x');
  static const std::string over(8193, 'x');
  EXPECT_DIAGNOSTIC(0x08000001, fits.c_str(), 7,
                    StartsWith("forrtl: warning (402): " + std::string(392, 'x') + "\r\n"));
  // One character more replaces the diagnostic altogether: message 399 reports the original code
  // in eight hexadecimal digits, and being severe it ends the run.
  EXPECT_DIAGNOSTIC(0x10100003, over.c_str(), platform::exit_status_of(399),
                    StartsWith("forrtl: severe (399): Diagnostic message buffer overflow, hex "
                               "message number was 10100003\r\n"));
}

// The diagnostic buffers are the heap requests of 8196 bytes.
constexpr std::size_t kDiagnosticBuffer = 8196;

// Only the diagnostic's own buffer is refused, so the report can still be written. The text is
// lost, leaving an empty body after the prefix, but a failed subscript check must not let the
// program go on to the bad element.
TEST(DiagnosticDeathTest, WithoutItsBufferASevereCheckStillEndsTheRun) {
  EXPECT_EXIT(
      {
        testing::FakeHeap heap;
        heap.fail(testing::FakeHeap::kEveryRequest, 0, kDiagnosticBuffer);
        check_element(described_array(2, 2), 0, 1);
      },
      ExitedWithCode(platform::exit_status_of(408)),
      AllOf(StartsWith("forrtl: severe (408): \r\n"), Not(HasSubstr("fort: ("))));
}

// A warning has no run to end, so without its buffer it disappears: nothing is printed and the
// call returns, which the child shows with status 7.
TEST(DiagnosticDeathTest, WithoutItsBufferALesserDiagnosticIsLost) {
  EXPECT_EXIT(
      {
        testing::FakeHeap heap;
        heap.fail(testing::FakeHeap::kEveryRequest, 0, kDiagnosticBuffer);
        emit_diagnostic(0x08000001, "%s", 1, "note");
        std::fflush(stderr);
        testing::end_child(7);
      },
      ExitedWithCode(7), ::testing::IsEmpty());
}

}  // namespace
}  // namespace outfield
