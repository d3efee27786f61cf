// The archive rebuild moves its temporary file over the target while it still
// holds it locked, so no second run can take the name in between. On Windows
// that works only because the lock shares deletion alone; this checks the
// sequence on the real file system of each platform. And a move over a target
// that another program holds open for a moment goes through once it lets go.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/file_ops.h"
#include "tests/helpers/temp_folder.h"

namespace quorvel {
namespace {

TEST(HeldTemporaryFile, MovesOverTheTargetWhileHeldAndFreesItsName) {
  test::TempFolder folder;
  folder.Put("plrdata.viv", "old archive");
  const std::string temp = folder.path().string() + "\\~0temp.viv";
  const std::string target = folder.path().string() + "\\PLRDATA.viv";

  File held;
  ASSERT_EQ(held.CreateTempArchive(temp), kErrNone);
  ASSERT_EQ(held.WriteAt(0, "new archive", 11), kErrNone);
  ASSERT_EQ(held.Sync(), kErrNone);
  File rival;
  EXPECT_EQ(rival.CreateTempArchive(temp), kErrSharingViolation);
  ASSERT_EQ(ReplaceFile(temp, target), kErrNone);

  // The held file now is the target; the temporary name is free for a new
  // run, whose file is a different one.
  EXPECT_FALSE(PathExists(temp));
  ASSERT_EQ(rival.CreateTempArchive(temp), kErrNone);
  EXPECT_FALSE(rival.SameFileAs(held));
  EXPECT_EQ(rival.Close(), kErrNone);
  EXPECT_EQ(held.Close(), kErrNone);
  EXPECT_EQ(folder.Get("plrdata.viv"), "new archive");
  EXPECT_EQ(folder.Get("~0temp.viv"), "");
}

// A reader holds the target open for a short while without sharing its
// deletion, as a virus scanner or an indexer does with a fresh file, or an
// earlier run still closing it. Windows refuses the move meanwhile; it is
// tried again until the reader lets go.
TEST(HeldTarget, MoveOverATargetHeldForAMomentGoesThroughOnceItIsReleased) {
  test::TempFolder folder;
  folder.Put("plrdata.viv", "old archive");
  folder.Put("~0temp.viv", "new archive");
  const std::string temp = folder.path().string() + "\\~0temp.viv";
  const std::string target = folder.path().string() + "\\plrdata.viv";

  File reader;
  ASSERT_EQ(reader.OpenExisting(target, Access::kRead, Share::kRead), kErrNone);
  std::thread letting_go([&reader] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    reader.Close();
  });
  const int moved = ReplaceFile(temp, target);
  letting_go.join();
  EXPECT_EQ(moved, kErrNone);
  EXPECT_EQ(folder.Get("plrdata.viv"), "new archive");
  EXPECT_FALSE(PathExists(temp));
}

}  // namespace
}  // namespace quorvel
