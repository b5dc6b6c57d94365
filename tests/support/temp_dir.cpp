#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>

#include "support/run_program.h"
#include "support/system.h"

namespace outfield::testing {

namespace {

// A death test's child that runs its test again from the start (every
// death test on Windows, the "threadsafe" ones elsewhere) must work in the
// directories its parent made, or what it writes is not where the parent
// looks: the parent names each of its test's directories in the
// environment, in order, and the child's k-th directory is the parent's k-th.
bool in_death_test_child() { return !GTEST_FLAG_GET(internal_run_death_test).empty(); }

constexpr const char* kLatestVariable = "OUTFIELD_TEST_DIRECTORY_LATEST";

std::string shared_variable(int index) {
  return "OUTFIELD_TEST_DIRECTORY_" + std::to_string(index);
}

// The number of directories the running test has made so far.
int next_index() {
  static std::string test;
  static int count = 0;
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string name =
      info != nullptr ? std::string(info->test_suite_name()) + "." + info->name() : "";
  if (name != test) {
    test = name;
    count = 0;
  }
  return count++;
}

std::string fresh_directory(const std::filesystem::path& root) {
  std::filesystem::create_directories(root);
  std::random_device seed;
  std::mt19937_64 names(seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string leaf = "outfield-test-";
    for (int k = 0; k < 8; ++k) leaf += kLetters[names() % (sizeof kLetters - 1)];
    const std::filesystem::path path = root / leaf;
    // create_directory is false for a name that exists: it is never reused.
    if (std::filesystem::create_directory(path)) return path.string();
  }
  throw std::runtime_error("no temporary directory could be made under " + root.string());
}

}  // namespace

TempDir::TempDir() {
  const std::string variable = shared_variable(next_index());
  if (in_death_test_child()) {
    if (const char* shared = std::getenv(variable.c_str())) {
      path_ = shared;
      owned_ = false;
      return;
    }
    // A directory the parent never made: the child ends without running
    // destructors, so it goes inside the directory the parent made last
    // (alive while the parent waits for this child), which the parent
    // removes with all it holds.
    if (const char* latest = std::getenv(kLatestVariable)) {
      path_ = fresh_directory(latest);
      owned_ = false;
      return;
    }
  }
  path_ = fresh_directory(temp_root());
  set_env_var(variable.c_str(), path_.c_str());
  set_env_var(kLatestVariable, path_.c_str());
}

TempDir::~TempDir() {
  if (!owned_) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::file(const std::string& name) const {
  return path_ + static_cast<char>(std::filesystem::path::preferred_separator) + name;
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace outfield::testing
