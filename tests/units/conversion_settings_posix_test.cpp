// The data format's variables where only POSIX can set them: names that
// differ only in case are different variables, and a variable may hold an
// empty value.
#include "runtime/units/conversion_settings.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "support/system.h"
#include "units/format_settings.h"

namespace outfield {
namespace {

using testing::FormatSettings;
using testing::kHandled;
using testing::kNative;
using testing::set_env_var;

TEST_F(FormatSettings, AnEmptyFormatNameIsUnknown) {
  expect_source({"unknown name in FORT_CONVERT_bin",
                 {{"FORT_CONVERT_bin", ""}},
                 nullptr,
                 kHandled,
                 46,
                 kNative});
}

TEST_F(FormatSettings, TheExtensionIsTheFinalNamesOwnAndKeepsItsCase) {
  set_env_var("FORT_CONVERT.BIN", "BIG_ENDIAN");
  set_env_var("FORT_CONVERT.d", "BIG_ENDIAN");
  make_file("upper.BIN", "");
  make_file("lower.bin", "");
  ASSERT_TRUE(std::filesystem::create_directory(path("dir.d")));
  make_file("dir.d/plain", "");
  make_file("ends.", "");
  make_file("eq.a=b", "");
  set_env_var("FORT_CONVERT.a", "b=BIG_ENDIAN");  // not a variable named FORT_CONVERT.a=b
  EXPECT_EQ(open_unformatted(18, "upper.BIN"), kSuccess);
  EXPECT_TRUE(format_of(18).big);
  EXPECT_EQ(open_unformatted(19, "lower.bin"), kSuccess);
  EXPECT_FALSE(format_of(19).big);
  EXPECT_EQ(open_unformatted(20, "dir.d/plain"), kSuccess);
  EXPECT_FALSE(format_of(20).big);
  EXPECT_EQ(open_unformatted(21, "ends."), kSuccess);
  EXPECT_FALSE(format_of(21).big);
  EXPECT_EQ(open_unformatted(22, "eq.a=b"), kSuccess);
  EXPECT_FALSE(format_of(22).big);
  set_env_var("FORT_CONVERT.a", nullptr);
  set_env_var("FORT_CONVERT.BIN", nullptr);
  set_env_var("FORT_CONVERT.d", nullptr);
}

}  // namespace
}  // namespace outfield
