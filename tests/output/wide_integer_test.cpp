// The two-halves 128-bit integer (what a 32-bit target computes with)
// against the compiler's own on a 64-bit target: every operation on pairs of
// values chosen where the halves carry, borrow and overflow. A 32-bit
// compiler has no built-in to compare with: there only the compile-time
// checks at the end run, and the editing tests check the halves' results.
#include "runtime/output/wide_integer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace outfield {
namespace {

using Halves = Uint128Halves;

#if defined(__SIZEOF_INT128__)

using Native = unsigned __int128;

constexpr Native make(std::uint64_t high, std::uint64_t low) { return (Native{high} << 64) | low; }
constexpr Halves halves_of(Native v) {
  return {static_cast<std::uint64_t>(v >> 64), static_cast<std::uint64_t>(v)};
}

std::string hex(Native v) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text(32, '0');
  for (int i = 31; i >= 0; --i, v >>= 4) text[static_cast<std::size_t>(i)] = kDigits[v & 15];
  return text;
}
std::string hex(Halves v) { return hex(make(v.high, v.low)); }

constexpr Native kMax = ~Native{0};
constexpr Native kValues[] = {
    0,
    1,
    10,
    0xFFFFFFFF,
    make(0, 0x8000000000000000),
    make(0, ~std::uint64_t{0}),
    make(1, 0),
    make(0x0123456789ABCDEF, 0xFEDCBA9876543210),
    make(0x0785EE10D5DA46D9, 0x00F436A000000000),  // 10^37
    make(0x8000000000000000, 0),
    make(0xFFFFFFFF00000000, 0x00000000FFFFFFFF),
    kMax - 1,
    kMax,
};

#define EXPECT_SAME(halves, native) EXPECT_EQ(hex(halves), hex(native))

TEST(WideIntegerTest, ArithmeticAndLogicMatchTheBuiltIn) {
  for (Native a : kValues) {
    const Halves x = halves_of(a);
    SCOPED_TRACE("a = " + hex(a));
    EXPECT_SAME(~x, ~a);
    EXPECT_EQ(static_cast<std::uint64_t>(x), static_cast<std::uint64_t>(a));
    for (Native b : kValues) {
      const Halves y = halves_of(b);
      SCOPED_TRACE("b = " + hex(b));
      EXPECT_SAME(x + y, a + b);
      EXPECT_SAME(x - y, a - b);
      EXPECT_SAME(x * y, a * b);
      EXPECT_SAME(x & y, a & b);
      EXPECT_SAME(x | y, a | b);
      EXPECT_EQ(x == y, a == b);
      EXPECT_EQ(x != y, a != b);
      EXPECT_EQ(x < y, a < b);
      EXPECT_EQ(x > y, a > b);
      EXPECT_EQ(x <= y, a <= b);
      EXPECT_EQ(x >= y, a >= b);
      Halves sum = x, difference = x, product = x, either = x;
      sum += y;
      difference -= y;
      product *= y;
      either |= y;
      EXPECT_SAME(sum, a + b);
      EXPECT_SAME(difference, a - b);
      EXPECT_SAME(product, a * b);
      EXPECT_SAME(either, a | b);
    }
  }
}

TEST(WideIntegerTest, ShiftsMatchTheBuiltIn) {
  for (Native a : kValues) {
    for (int n : {0, 1, 4, 31, 32, 63, 64, 65, 100, 127}) {
      SCOPED_TRACE("a = " + hex(a) + ", n = " + std::to_string(n));
      EXPECT_SAME(halves_of(a) << n, a << n);
      EXPECT_SAME(halves_of(a) >> n, a >> n);
    }
  }
}

TEST(WideIntegerTest, DivisionBySmallDivisorsMatchesTheBuiltIn) {
  for (Native a : kValues) {
    for (std::uint32_t d : {1u, 2u, 3u, 5u, 10u, 1000000007u, 0xFFFFFFFFu}) {
      SCOPED_TRACE("a = " + hex(a) + ", d = " + std::to_string(d));
      EXPECT_SAME(halves_of(a) / d, a / d);
      EXPECT_SAME(halves_of(a) % d, a % d);
    }
  }
}

TEST(WideIntegerTest, ConvertsFromIntegersAsTheBuiltInDoes) {
  EXPECT_SAME(Halves{std::uint64_t{0xFEDCBA9876543210}}, Native{0xFEDCBA9876543210});
  EXPECT_SAME(Halves{std::uint32_t{0xFFFFFFFF}}, Native{0xFFFFFFFF});
  EXPECT_SAME(Halves{true}, static_cast<Native>(true));
  EXPECT_SAME(Halves{-1}, static_cast<Native>(-1));
  EXPECT_SAME(Halves{std::int64_t{-10}}, static_cast<Native>(std::int64_t{-10}));
  EXPECT_SAME(Halves{7} - 9, Native{7} - 9);
}

// Both are read from the same 16 stored bytes: the foreign-format loops
// copy values in and out with memcpy.
TEST(WideIntegerTest, HoldsTheBuiltInsBytes) {
  const Native a = kValues[7];
  Halves x;
  std::memcpy(&x, &a, sizeof x);
  EXPECT_SAME(x, a);
}

#endif  // __SIZEOF_INT128__

// The power tables are built at compile time, so every operation is
// constexpr.
template <class T>
constexpr T power_of_five(int q) {
  T p = 1;
  for (int i = 0; i < q; ++i) p *= 5;
  return p;
}
// 5^55, written out.
static_assert(power_of_five<Halves>(55) == Halves{0xD0CF4B50CFE20765, 0xFFF4B4E3F741CF6D});
static_assert(power_of_five<Halves>(55) / 5 == power_of_five<Halves>(54));
static_assert((power_of_five<Halves>(55) >> 127) == 1);
static_assert(static_cast<std::uint64_t>(power_of_five<Halves>(55) % 10) == 5);

}  // namespace
}  // namespace outfield
