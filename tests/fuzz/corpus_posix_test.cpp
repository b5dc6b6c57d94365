// The inputs the fuzzers found interesting, kept in tests/fuzz/corpus/<target>,
// replayed through the same entry points with their invariants on every run.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "fuzz/fuzz_targets.h"
#include "support/run_program.h"

namespace outfield::fuzz {
namespace {

using Target = int (*)(const std::uint8_t*, std::size_t);

std::size_t replay(const std::string& name, Target target) {
  const std::filesystem::path directory =
      std::filesystem::path(OUTFIELD_SOURCE_DIR) / "tests/fuzz/corpus" / name;
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    const std::string bytes = testing::read_file(entry.path().string());
    SCOPED_TRACE(entry.path().string());
    target(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    ++count;
  }
  return count;
}

TEST(FuzzCorpus, ReplaysEveryKeptInputWithItsInvariant) {
  const struct {
    const char* name;
    Target target;
  } targets[] = {
      {"read_field_file", read_field_file},       {"read_free_form", read_free_form},
      {"read_size_settings", read_size_settings}, {"parse_open_list", parse_open_list},
      {"parse_unit_modes", parse_unit_modes},     {"convert_foreign_reals", convert_foreign_reals},
  };
  for (const auto& t : targets) {
    SCOPED_TRACE(t.name);
    EXPECT_GT(replay(t.name, t.target), 0u) << "every target keeps inputs";
  }
}

}  // namespace
}  // namespace outfield::fuzz
