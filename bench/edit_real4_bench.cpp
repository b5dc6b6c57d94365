// Editing the same 4 million random finite 4-byte reals three ways: our
// general editing into a 15-column field, std::to_chars (scientific, 7 digits
// after the point) and snprintf("%.7E").
#include <benchmark/benchmark.h>

#include <bit>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "runtime/output/numeric_edit.h"

namespace {

constexpr std::size_t kCount = 4'000'000;

// Random bit patterns with every exponent but the one of NaN and infinity.
const std::vector<float>& values() {
  // Built on the first call and then shared, so each benchmark edits the same values in the same
  // order. The callers fetch it before their timed loop, which keeps the generation out of the
  // measurement.
  static const std::vector<float> v = [] {
    std::vector<float> out;
    out.reserve(kCount);
    std::mt19937 random(12345);
    while (out.size() < kCount) {
      const std::uint32_t bits = static_cast<std::uint32_t>(random());
      // Rejected patterns are drawn again, so the size reaches kCount exactly. 0x7F800000
      // (infinity) is dropped, while 0x7F7FFFFF (largest finite), zeros and subnormals stay.
      if ((bits & 0x7F800000) != 0x7F800000) out.push_back(std::bit_cast<float>(bits));
    }
    return out;
  }();
  return v;
}

void BM_edit_real4(benchmark::State& state) {
  const std::vector<float>& v = values();
  const outfield::EditModes modes;
  char field[16];
  std::uint64_t sum = 0;
  for (auto _ : state) {
    for (float x : v) {
      outfield::edit_real4(x, 15, 1, 7, 2, outfield::edit_flag::kGeneral, field, modes);
      // Reading a byte of each result into a sum that is later kept stops the optimiser from
      // discarding the edit.
      sum += static_cast<unsigned char>(field[5]);
    }
    benchmark::DoNotOptimize(sum);
  }
  // One iteration edits the whole vector, so the rate is in reals, not passes.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * v.size()));
}

void BM_to_chars(benchmark::State& state) {
  const std::vector<float>& v = values();
  char text[32];
  std::uint64_t sum = 0;
  for (auto _ : state) {
    for (float x : v) {
      // No terminator is written, so the length comes from r.ptr. The longest result, such as
      // -1.0000000e+10, takes 14 characters and fits.
      const std::to_chars_result r =
          std::to_chars(text, text + sizeof text, x, std::chars_format::scientific, 7);
      sum += static_cast<unsigned char>(text[2]) + static_cast<std::uint64_t>(r.ptr - text);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * v.size()));
}

void BM_snprintf(benchmark::State& state) {
  const std::vector<float>& v = values();
  char text[32];
  std::uint64_t sum = 0;
  for (auto _ : state) {
    for (float x : v) {
      // Widening to double is exact, so the digits are still those of the float.
      const int n = std::snprintf(text, sizeof text, "%.7E", static_cast<double>(x));
      sum += static_cast<unsigned char>(text[2]) + static_cast<std::uint64_t>(n);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * v.size()));
}

}  // namespace

BENCHMARK(BM_edit_real4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_to_chars)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_snprintf)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
