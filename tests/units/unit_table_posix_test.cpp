// The unit table's settings where only POSIX can give them: variables that
// are set to an empty value (Windows keeps no such variable).
#include <gtest/gtest.h>

#include "runtime/io_api.h"
#include "runtime/units/for_lub_mgt.h"
#include "runtime/units/open_options.h"
#include "runtime/units/unit_block.h"
#include "support/scoped_env.h"

namespace outfield {
namespace {

using testing::ScopedEnv;

TEST(PreconnectedUnits, AnEmptyFort6StillNamesAFile) {
  set_reentrancy_mode(reentrancy::kThreaded);
  ScopedEnv fort6("FORT6", "");
  ScopedEnv fort0("FORT0", nullptr);
  create_preconnected_units();
  EXPECT_EQ(preconnected_block(6)->preconnect, PreconnectState::Named);
  EXPECT_EQ(preconnected_block(0)->preconnect, PreconnectState::Console);
}

TEST(IoSizes, AnEmptyValueIsErroneous) {
  ScopedEnv a("FORT_BLOCKSIZE", ""), b("FORT_BUFFERCOUNT", ""), f("FORT_FMT_RECL", ""),
      u("FORT_UFMT_RECL", "");
  const IoSizeSettings got = io_size_settings_from_environment();
  EXPECT_EQ(got.block_size, -2);
  EXPECT_EQ(got.buffer_count, -2);
  EXPECT_EQ(got.formatted_recl, -2);
  EXPECT_EQ(got.unformatted_recl, -2);
}

}  // namespace
}  // namespace outfield
