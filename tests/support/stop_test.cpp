// How a run stops: the runtime error line and the stop's status.
#include <gtest/gtest.h>

#include <string>

#include "support/file_ops.h"
#include "support/stop.h"
#include "tests/helpers/temp_folder.h"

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

// A stop asked for from outside is raised at the first safe point, once,
// with its status; the first request wins over later ones and over a failed
// write to standard output; nothing is raised once the stop path has begun.
TEST(RequestedStops, RaisedOnceAtTheNextSafePoint) {
  ResetStopState();
  EXPECT_FALSE(StopRequested());
  EXPECT_NO_THROW(CheckForStop());

  RequestStop(kExitPipeClosed);
  RequestStop(kExitTerminated);
  RequestStopWithRuntimeError(112, 0x000B0001);
  EXPECT_TRUE(StopRequested());
  try {
    CheckForStop();
    ADD_FAILURE() << "no stop raised";
  } catch (const ProgramStop& stop) {
    EXPECT_EQ(stop.kind(), ProgramStop::Kind::kQuiet);
    EXPECT_EQ(stop.status(), 141);
  }
  EXPECT_FALSE(StopRequested());
  EXPECT_NO_THROW(CheckForStop());

  ResetStopState();
  RequestStopWithRuntimeError(112, 0x000B0001);
  try {
    CheckForStop();
    ADD_FAILURE() << "no stop raised";
  } catch (const ProgramStop& stop) {
    EXPECT_EQ(stop.kind(), ProgramStop::Kind::kRuntimeError);
    EXPECT_EQ(stop.status(), 112);
    EXPECT_EQ(stop.site(), 0x000B0001u);
  }

  ResetStopState();
  EndStopChecks();
  RequestStop(kExitInterrupted);
  EXPECT_NO_THROW(CheckForStop());
  ResetStopState();
}

// The stop path removes what is still registered and nothing forgotten.
TEST(TemporaryFiles, StillRegisteredOnesAreRemoved) {
  ResetStopState();
  test::TempFolder folder;
  const std::string kept = folder.Put("moved.tmp", "new");
  const std::string left = folder.Put("left.tmp", "half");
  RegisterTemporaryFile(kept);
  RegisterTemporaryFile(left);
  ForgetTemporaryFile(kept);
  RemoveTemporaryFiles();
  EXPECT_TRUE(PathExists(kept));
  EXPECT_FALSE(PathExists(left));
  RemoveTemporaryFiles();  // nothing left to remove, and no harm
  EXPECT_TRUE(PathExists(kept));
}

}  // namespace
}  // namespace quorvel
