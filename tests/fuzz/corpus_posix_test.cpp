// The inputs the fuzzers found interesting, kept in tests/fuzz/corpus/<target>,
// replayed through the same entry points with their invariants on every run.
#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <string>

#include "fuzz/fuzz_targets.h"
#include "support/run_program.h"

namespace outfield::fuzz {
namespace {

using Target = int (*)(const std::uint8_t*, std::size_t);

std::filesystem::path corpus_root() {
  return std::filesystem::path(OUTFIELD_SOURCE_DIR) / "tests/fuzz/corpus";
}

std::size_t replay(const std::string& name, Target target) {
  const std::filesystem::path directory = corpus_root() / name;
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
#define OUTFIELD_FUZZ_ENTRY(name) {#name, name},
      OUTFIELD_FUZZ_TARGETS(OUTFIELD_FUZZ_ENTRY)
#undef OUTFIELD_FUZZ_ENTRY
  };
  for (const auto& t : targets) {
    SCOPED_TRACE(t.name);
    EXPECT_GT(replay(t.name, t.target), 0u) << "every target keeps inputs";
  }
  // A target taken out of the list takes its inputs with it.
  const auto kept = std::distance(std::filesystem::directory_iterator(corpus_root()),
                                  std::filesystem::directory_iterator{});
  EXPECT_EQ(static_cast<std::size_t>(kept), std::size(targets)) << "a corpus per target";
}

}  // namespace
}  // namespace outfield::fuzz
