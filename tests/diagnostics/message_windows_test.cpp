// Message numbers as the exit statuses of Windows, which keep them whole,
// and the end of a run whose message number is above 255.
#include "runtime/diagnostics/message.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "runtime/diagnostics/catalog.h"
#include "runtime/diagnostics/report.h"

namespace outfield {
namespace {

TEST(ExitStatus, IsTheWholeMessageNumber) {
  for (const std::uint32_t number : {1u, 24u, 29u, 255u, 256u, 257u, 408u, 65535u}) {
    EXPECT_EQ(exit_status_for(number), static_cast<int>(number)) << number;
  }
}

TEST(SevereReportDeathTest, MessageNumbersAboveEightBitsComeBackWhole) {
  EXPECT_EXIT(emit_message(msg::kUnformattedOnFormatted, 2, 18, "/d/f"),
              ::testing::ExitedWithCode(256), "forrtl: severe \\(256\\): ");
  EXPECT_EXIT(emit_message(msg::kDiagnosticSevere, 1, "fort: (2): x\n"),
              ::testing::ExitedWithCode(408), "forrtl: severe \\(408\\): fort: \\(2\\): x");
}

}  // namespace
}  // namespace outfield
