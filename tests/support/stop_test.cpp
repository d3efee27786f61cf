// How a run stops: the runtime error line and the stop's status.
#include <gtest/gtest.h>

#include "support/stop.h"

namespace quorvel {
namespace {

TEST(RuntimeErrorText, NumberInThreeColumnsAndEightUpperCaseHexDigits) {
  EXPECT_EQ(RuntimeErrorText(100, 0x00010002), "Runtime error 100 at 00010002");
  EXPECT_EQ(RuntimeErrorText(5, 0x0005000A), "Runtime error   5 at 0005000A");
  EXPECT_EQ(RuntimeErrorText(32, 0xABCDEF01), "Runtime error  32 at ABCDEF01");
  EXPECT_EQ(RuntimeErrorText(203, 0), "Runtime error 203 at 00000000");
}

TEST(Stops, CarryTheirStatusSiteAndWords) {
  try {
    StopWithRuntimeError(112, 0x00050001);
  } catch (const ProgramStop& stop) {
    EXPECT_EQ(stop.kind(), ProgramStop::Kind::kRuntimeError);
    EXPECT_EQ(stop.status(), 112);
    EXPECT_EQ(stop.site(), 0x00050001u);
  }
  try {
    StopWithError("Too Many Files", kExitTooManyFiles);
  } catch (const ProgramStop& stop) {
    EXPECT_EQ(stop.kind(), ProgramStop::Kind::kError);
    EXPECT_EQ(stop.status(), 8);
    EXPECT_EQ(stop.message(), "QUORVEL ERROR: Too Many Files");
  }
}

}  // namespace
}  // namespace quorvel
