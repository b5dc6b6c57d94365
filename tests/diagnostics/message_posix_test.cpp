// Message numbers as the exit statuses of POSIX, which hold 8 bits.
#include "runtime/diagnostics/message.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

#include "runtime/diagnostics/report.h"

namespace outfield {
namespace {

TEST(ExitStatus, IsTheMessageNumberWhileItFitsEightBits) {
  const std::pair<std::uint32_t, int> cases[] = {{1, 1},     {24, 24},   {29, 29},   {255, 255},
                                                 {256, 255}, {257, 255}, {408, 255}, {65535, 255}};
  for (const auto& [number, status] : cases) EXPECT_EQ(exit_status_for(number), status) << number;
}

}  // namespace
}  // namespace outfield
