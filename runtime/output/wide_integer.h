// A 128-bit unsigned integer for targets whose compiler has none.
//
// Where GCC has `unsigned __int128` (every 64-bit target), `Uint128` is that
// type, so the digit generation and the foreign-format loops compile to
// exactly the code they always had. A 32-bit target gets `Uint128Halves`,
// which has just the operations those users apply, with the built-in's
// modular results: slower, but the 32-bit build is only a build. Its layout
// is the built-in's on a little-endian machine (low half first), so a value
// copied from 16 stored bytes is the same number either way.
#pragma once

#include <compare>
#include <concepts>
#include <cstdint>
#include <type_traits>

namespace outfield {

struct Uint128Halves {
  std::uint64_t low;
  std::uint64_t high;

  // Left undefined, as a built-in integer is (the loops copy stored bytes
  // into one, which takes a trivial type).
  Uint128Halves() = default;
  // Implicit, as a built-in integer widens; a negative value wraps round
  // as it does into the built-in.
  constexpr Uint128Halves(std::uint64_t value) : low(value), high(0) {}
  template <std::signed_integral Signed>
  constexpr Uint128Halves(Signed value)
      : low(static_cast<std::uint64_t>(value)), high(value < 0 ? ~std::uint64_t{0} : 0) {}
  constexpr Uint128Halves(std::uint64_t high_half, std::uint64_t low_half)
      : low(low_half), high(high_half) {}

  // The value modulo 2^64, as a cast of the built-in gives.
  constexpr explicit operator std::uint64_t() const { return low; }

  friend constexpr bool operator==(Uint128Halves a, Uint128Halves b) = default;
  friend constexpr std::strong_ordering operator<=>(Uint128Halves a, Uint128Halves b) {
    return a.high != b.high ? a.high <=> b.high : a.low <=> b.low;
  }

  friend constexpr Uint128Halves operator~(Uint128Halves a) { return {~a.high, ~a.low}; }
  friend constexpr Uint128Halves operator&(Uint128Halves a, Uint128Halves b) {
    return {a.high & b.high, a.low & b.low};
  }
  friend constexpr Uint128Halves operator|(Uint128Halves a, Uint128Halves b) {
    return {a.high | b.high, a.low | b.low};
  }
  friend constexpr Uint128Halves operator+(Uint128Halves a, Uint128Halves b) {
    const std::uint64_t low = a.low + b.low;
    return {a.high + b.high + (low < a.low), low};
  }
  friend constexpr Uint128Halves operator-(Uint128Halves a, Uint128Halves b) {
    return {a.high - b.high - (a.low < b.low), a.low - b.low};
  }

  // Shifts by 0 to 127 bits, as the built-in allows.
  friend constexpr Uint128Halves operator<<(Uint128Halves a, int n) {
    if (n == 0) return a;
    if (n >= 64) return {a.low << (n - 64), 0};
    return {(a.high << n) | (a.low >> (64 - n)), a.low << n};
  }
  friend constexpr Uint128Halves operator>>(Uint128Halves a, int n) {
    if (n == 0) return a;
    if (n >= 64) return {0, a.high >> (n - 64)};
    return {a.high >> n, (a.low >> n) | (a.high << (64 - n))};
  }

  // The product modulo 2^128.
  friend constexpr Uint128Halves operator*(Uint128Halves a, Uint128Halves b) {
    Uint128Halves product = full_product(a.low, b.low);
    product.high += a.low * b.high + a.high * b.low;
    return product;
  }

  // Division by a divisor below 2^32 (a small constant in every use), so
  // that each step divides 64 bits by 32 bits.
  friend constexpr Uint128Halves operator/(Uint128Halves a, std::uint32_t divisor) {
    std::uint32_t remainder = 0;
    return divided(a, divisor, remainder);
  }
  friend constexpr Uint128Halves operator%(Uint128Halves a, std::uint32_t divisor) {
    std::uint32_t remainder = 0;
    divided(a, divisor, remainder);
    return remainder;
  }

  constexpr Uint128Halves& operator+=(Uint128Halves b) { return *this = *this + b; }
  constexpr Uint128Halves& operator-=(Uint128Halves b) { return *this = *this - b; }
  constexpr Uint128Halves& operator*=(Uint128Halves b) { return *this = *this * b; }
  constexpr Uint128Halves& operator|=(Uint128Halves b) { return *this = *this | b; }

 private:
  // a x b in full, from four 32 x 32-bit products.
  static constexpr Uint128Halves full_product(std::uint64_t a, std::uint64_t b) {
    const std::uint64_t a_low = a & 0xFFFFFFFF, a_high = a >> 32;
    const std::uint64_t b_low = b & 0xFFFFFFFF, b_high = b >> 32;
    const std::uint64_t low_low = a_low * b_low;
    const std::uint64_t high_low = a_high * b_low;
    const std::uint64_t low_high = a_low * b_high;
    // The middle column with the carry out of the low one: below 3 x 2^32.
    const std::uint64_t middle =
        (low_low >> 32) + (high_low & 0xFFFFFFFF) + (low_high & 0xFFFFFFFF);
    return {a_high * b_high + (high_low >> 32) + (low_high >> 32) + (middle >> 32),
            (middle << 32) | (low_low & 0xFFFFFFFF)};
  }

  // Long division in 32-bit digits, most significant first.
  static constexpr Uint128Halves divided(Uint128Halves a, std::uint32_t divisor,
                                         std::uint32_t& remainder) {
    const std::uint32_t digits[4] = {static_cast<std::uint32_t>(a.high >> 32),
                                     static_cast<std::uint32_t>(a.high),
                                     static_cast<std::uint32_t>(a.low >> 32),
                                     static_cast<std::uint32_t>(a.low)};
    std::uint64_t quotient[4] = {};
    std::uint64_t carried = 0;
    for (int i = 0; i < 4; ++i) {
      const std::uint64_t current = (carried << 32) | digits[i];
      quotient[i] = current / divisor;
      carried = current % divisor;
    }
    remainder = static_cast<std::uint32_t>(carried);
    return {(quotient[0] << 32) | quotient[1], (quotient[2] << 32) | quotient[3]};
  }
};

static_assert(sizeof(Uint128Halves) == 16 && std::is_trivial_v<Uint128Halves>);

#ifdef __SIZEOF_INT128__
using Uint128 = unsigned __int128;
#else
using Uint128 = Uint128Halves;
#endif

}  // namespace outfield
