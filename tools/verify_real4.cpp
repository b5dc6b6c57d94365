// Checks the list field of 4-byte reals against the exact reference: every bit
// pattern (or a number of random ones) under each of the five rounding modes.
//
//   verify_real4 [--threads N] [--random COUNT] [--seed S] [--near-powers WIDTH]
//                [--modes nearest|all]
//
// Without --random all 2^32 patterns are checked. --near-powers adds, to a
// random sample, the WIDTH patterns on each side of every power of ten a
// 4-byte real reaches (10^-45 to 10^38), where the digits carry into the
// next power and the form changes. Each magnitude is expanded
// once and checked with both signs; the positive one is also checked with a
// plus sign and a decimal comma under NEAREST. The tool also counts the
// values whose form (fixed or exponent) would differ if the choice were made
// on 9 digits after the point (at most 15) with the d1..d8 test instead of on
// the value rounded to 7 digits (the form only, not the layout).
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "runtime/output/numeric_edit.h"
#include "tests/output/real4_reference.h"

namespace {

using outfield::EditModes;
using outfield::RoundingMode;
namespace reference = outfield::reference;

constexpr int kModes = 5;
constexpr RoundingMode kModeList[kModes] = {RoundingMode::Nearest, RoundingMode::Compatible,
                                            RoundingMode::Up, RoundingMode::Down,
                                            RoundingMode::Zero};
constexpr const char* kModeNames[kModes] = {"NEAREST", "COMPATIBLE", "UP", "DOWN", "ZERO"};

struct Tally {
  std::uint64_t checked[kModes] = {};
  std::uint64_t mismatches[kModes] = {};
  std::uint64_t plus_comma_checked = 0;
  std::uint64_t plus_comma_mismatches = 0;
  std::uint64_t form_rule_differs[kModes] = {};

  void add(const Tally& o) {
    for (int i = 0; i < kModes; ++i) {
      checked[i] += o.checked[i];
      mismatches[i] += o.mismatches[i];
      form_rule_differs[i] += o.form_rule_differs[i];
    }
    plus_comma_checked += o.plus_comma_checked;
    plus_comma_mismatches += o.plus_comma_mismatches;
  }
};

std::mutex report_lock;
int reported = 0;

void report_mismatch(std::uint32_t bits, const char* mode, const char* got, const char* want,
                     outfield::StatusCode result) {
  std::lock_guard<std::mutex> hold(report_lock);
  if (++reported > 30) return;
  std::printf("MISMATCH %08X %-10s got [%.15s] (%d) expected [%.15s]\n", bits, mode, got, result,
              want);
  std::fflush(stdout);
}

outfield::StatusCode expected_result(const reference::Expansion& x) {
  if (x.kind == reference::kNaN) return 10;
  if (x.kind == reference::kInfinity) return 12;
  return 0;
}

// Checks one magnitude with both signs under the chosen modes.
void check_magnitude(std::uint32_t magnitude, int modes, Tally& tally) {
  const reference::Expansion x = reference::expand(magnitude);
  const outfield::StatusCode want_result = expected_result(x);
  char got[16];
  char want[16];
  for (std::uint32_t sign = 0; sign < 2; ++sign) {
    const std::uint32_t bits = magnitude | (sign << 31);
    const float value = std::bit_cast<float>(bits);
    for (int i = 0; i < modes; ++i) {
      EditModes m;
      m.rounding = kModeList[i];
      const outfield::StatusCode r =
          outfield::edit_real4(value, 15, 1, 7, 2, outfield::edit_flag::kGeneral, got, m);
      const auto mode = static_cast<reference::Mode>(static_cast<int>(kModeList[i]));
      reference::general_field(x, sign != 0, 15, 7, 2, mode, false, '.', want);
      ++tally.checked[i];
      if (std::memcmp(got, want, 15) != 0 || r != want_result) {
        ++tally.mismatches[i];
        report_mismatch(bits, kModeNames[i], got, want, r);
      }
      if (x.kind == reference::kFinite && x.exponent >= -10 && x.exponent <= 10) {
        char r7[8];
        const int p = reference::round_to(x, 7, mode, sign != 0, r7);
        const bool fixed = p >= 0 && p <= 7;
        if (fixed != reference::literal_choice_is_fixed(x, mode, sign != 0)) {
          ++tally.form_rule_differs[i];
        }
      }
    }
  }
  // A plus sign and a decimal comma on the positive value.
  EditModes m;
  m.sign = outfield::SignMode::Plus;
  m.decimal = outfield::DecimalSymbolMode::Comma;
  const outfield::StatusCode r =
      outfield::edit_real4(std::bit_cast<float>(magnitude), 15, 1, 7, 2,
                           outfield::edit_flag::kGeneral | outfield::edit_flag::kPlusSign, got, m);
  reference::general_field(x, false, 15, 7, 2, reference::kNearest, true, ',', want);
  ++tally.plus_comma_checked;
  if (std::memcmp(got, want, 15) != 0 || r != want_result) {
    ++tally.plus_comma_mismatches;
    report_mismatch(magnitude, "PLUS,COMMA", got, want, r);
  }
}

// The magnitudes within width patterns of each power of ten, 10^-45 to
// 10^38 (the nearest real to each, rounded once from a wider type).
std::vector<std::uint32_t> near_powers(std::uint32_t width) {
  std::vector<std::uint32_t> magnitudes;
  constexpr std::uint32_t kInfinity = 0x7F800000;
  for (int k = -45; k <= 38; ++k) {
    const auto power = static_cast<float>(std::pow(10.0L, k));
    const std::uint32_t centre = std::bit_cast<std::uint32_t>(power);
    const std::uint32_t first = centre > width ? centre - width : 0;
    const std::uint32_t last = kInfinity - centre > width ? centre + width : kInfinity;
    for (std::uint32_t bits = first; bits <= last; ++bits) magnitudes.push_back(bits);
  }
  return magnitudes;
}

}  // namespace

int main(int argc, char** argv) {
  int threads = 2;
  std::uint64_t random_count = 0;
  std::uint64_t seed = 1;
  std::uint32_t near_width = 0;
  int modes = kModes;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--threads" && i + 1 < argc) {
      threads = std::atoi(argv[++i]);
    } else if (a == "--random" && i + 1 < argc) {
      random_count = std::strtoull(argv[++i], nullptr, 10);
    } else if (a == "--seed" && i + 1 < argc) {
      seed = std::strtoull(argv[++i], nullptr, 10);
    } else if (a == "--near-powers" && i + 1 < argc) {
      near_width = static_cast<std::uint32_t>(std::strtoul(argv[++i], nullptr, 10));
    } else if (a == "--modes" && i + 1 < argc) {
      modes = std::string(argv[++i]) == "nearest" ? 1 : kModes;
    } else {
      std::fprintf(stderr,
                   "usage: %s [--threads N] [--random COUNT] [--seed S] [--near-powers WIDTH] "
                   "[--modes nearest|all]\n",
                   argv[0]);
      return 2;
    }
  }
  if (threads < 1) threads = 1;
  if (near_width != 0 && random_count == 0) {
    std::fprintf(stderr, "%s: --near-powers adds to a random sample (--random)\n", argv[0]);
    return 2;
  }
  const std::vector<std::uint32_t> near =
      near_width != 0 ? near_powers(near_width) : std::vector<std::uint32_t>{};

  // Work in blocks of magnitudes (exhaustive) or of random draws followed by
  // the magnitudes near the powers of ten.
  constexpr std::uint64_t kBlock = 1 << 16;
  const std::uint64_t total =
      random_count != 0 ? random_count + near.size() : (std::uint64_t{1} << 31);
  const std::uint64_t blocks = (total + kBlock - 1) / kBlock;
  std::atomic<std::uint64_t> next_block{0};
  std::atomic<std::uint64_t> done_blocks{0};
  std::vector<Tally> tallies(static_cast<std::size_t>(threads));
  const auto start = std::chrono::steady_clock::now();

  auto worker = [&](int index) {
    Tally& tally = tallies[static_cast<std::size_t>(index)];
    for (;;) {
      const std::uint64_t block = next_block.fetch_add(1);
      if (block >= blocks) return;
      const std::uint64_t first = block * kBlock;
      const std::uint64_t last = first + kBlock < total ? first + kBlock : total;
      if (random_count != 0) {
        std::mt19937_64 random(seed * 0x9E3779B97F4A7C15ull + block);
        for (std::uint64_t n = first; n < last; ++n) {
          const std::uint32_t magnitude = n < random_count
                                              ? static_cast<std::uint32_t>(random()) & 0x7FFFFFFF
                                              : near[static_cast<std::size_t>(n - random_count)];
          check_magnitude(magnitude, modes, tally);
        }
      } else {
        for (std::uint64_t n = first; n < last; ++n) {
          check_magnitude(static_cast<std::uint32_t>(n), modes, tally);
        }
      }
      const std::uint64_t done = done_blocks.fetch_add(1) + 1;
      if (done % (blocks / 50 + 1) == 0) {
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::fprintf(stderr, "%5.1f%% after %.0f s\n",
                     100.0 * static_cast<double>(done) / static_cast<double>(blocks), seconds);
      }
    }
  };
  std::vector<std::thread> pool;
  for (int i = 0; i < threads; ++i) pool.emplace_back(worker, i);
  for (std::thread& t : pool) t.join();

  Tally sum;
  for (const Tally& t : tallies) sum.add(t);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::uint64_t all_mismatches = sum.plus_comma_mismatches;
  std::printf("%s: %llu magnitudes (%llu near powers of ten), both signs, %d thread(s), %.0f s\n",
              random_count != 0 ? "random patterns" : "all bit patterns",
              static_cast<unsigned long long>(total), static_cast<unsigned long long>(near.size()),
              threads, seconds);
  for (int i = 0; i < modes; ++i) {
    all_mismatches += sum.mismatches[i];
    std::
        printf("%-10s checked %llu, mismatches %llu, form rule on 9 digits would differ for %llu\n",
               kModeNames[i], static_cast<unsigned long long>(sum.checked[i]),
               static_cast<unsigned long long>(sum.mismatches[i]),
               static_cast<unsigned long long>(sum.form_rule_differs[i]));
  }
  std::printf("PLUS,COMMA checked %llu, mismatches %llu\n",
              static_cast<unsigned long long>(sum.plus_comma_checked),
              static_cast<unsigned long long>(sum.plus_comma_mismatches));
  return all_mismatches == 0 ? 0 : 1;
}
