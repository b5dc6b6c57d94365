// The conversion of one 64 MiB array item as the reader does it, in place
// after the record's bytes have arrived (convert_item_in), for a big-endian
// unit and a VAXD unit (4-byte reals: VAX F), against a plain copy of the same
// bytes from one array into another. Bytes per second count the item once.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "runtime/input/foreign_formats.h"
#include "runtime/io_items.h"

namespace {

constexpr std::size_t kBytes = std::size_t{64} << 20;

// Random finite reals, stored as they are: each pass converts them again,
// which costs the same since no conversion branches on a value.
std::vector<char> random_reals() {
  std::vector<char> bytes(kBytes);
  std::mt19937 random(12345);
  for (std::size_t at = 0; at < kBytes; at += 4) {
    std::uint32_t bits =
        static_cast<std::uint32_t>(random()) & 0xBFFFFFFFu;  // no infinities or NaNs
    std::memcpy(&bytes[at], &bits, 4);
  }
  return bytes;
}

void convert_on(benchmark::State& state, bool big_endian, std::uint8_t kind) {
  std::vector<char> data = random_reals();
  outfield::LogicalUnitBlock unit;
  unit.conversion_active = true;
  unit.big_endian = big_endian;
  unit.foreign_kind = kind;
  outfield::InputItem item;
  item.present = true;
  item.last = true;
  item.type = outfield::item_type::kReal4;
  item.form = outfield::item_form::kBlock;
  item.address = data.data();
  item.bytes = kBytes;
  item.element = 4;
  item.real = true;
  for (auto _ : state) {
    benchmark::DoNotOptimize(outfield::convert_item_in(item, &unit));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
}

void BM_plain_copy(benchmark::State& state) {
  std::vector<char> source = random_reals();
  std::vector<char> destination(kBytes);
  for (auto _ : state) {
    std::memcpy(destination.data(), source.data(), kBytes);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
}

void BM_big_endian_in_place(benchmark::State& state) {
  convert_on(state, true, outfield::foreign_kind::kNone);
}

void BM_vax_f_in_place(benchmark::State& state) {
  convert_on(state, false, outfield::foreign_kind::kVaxD);
}

void BM_ibm_short_in_place(benchmark::State& state) {
  convert_on(state, true, outfield::foreign_kind::kIbm);
}

}  // namespace

BENCHMARK(BM_plain_copy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_big_endian_in_place)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_vax_f_in_place)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ibm_short_in_place)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
