// Runs stopped from outside: Ctrl-C, SIGTERM and a closed pipe in the middle
// of a large update, and standard output that cannot be written.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"
#include "tests/helpers/archive_builder.h"

namespace {

using quorvel::test::BigfArchive;

const std::string kOldArchive = BigfArchive({{"a.bin", "aaa"}, {"b.bin", "bb"}});

// An update that appends 2,000 small files under long names: its progress
// lines are far more than a pipe holds, so a reader that stops reading
// holds the run in the middle until the stop comes. The names come from a
// list file, as no command line holds them all on Windows.
void LayOutLargeUpdate(const e2e::Scratch& scratch) {
  scratch.Write("T.VIV", kOldArchive);
  std::string list;
  for (int i = 0; i < 2000; ++i) {
    const std::string name = std::string(140, 'n') + std::to_string(10000 + i) + ".bin";
    scratch.Write(name, "x");
    list += name + "\r\n";
  }
  scratch.Write("names.txt", list);
}

TEST(StoppedFromOutside, MidUpdateLeavesTheOldArchiveAndNoTemporaryFile) {
  for (const e2e::OutsideStop& stop : e2e::OutsideStops()) {
    SCOPED_TRACE(stop.title);
    if (e2e::UnderWine() && !stop.under_wine) continue;
    e2e::Scratch scratch;
    LayOutLargeUpdate(scratch);
    const std::unique_ptr<e2e::Background> run =
        scratch.Start(e2e::ProgramPath(), {"T.VIV", "@names.txt"});
    ASSERT_NE(run, nullptr);
    ASSERT_TRUE(run->WaitForOutput("Adding "));
    run->Stop(stop);
    const e2e::RunResult result = run->Finish();
    EXPECT_EQ(result.status, stop.status) << result.errors;
    EXPECT_EQ(result.output.find("Import Completed"), std::string::npos);
    EXPECT_EQ(scratch.Read("T.VIV"), kOldArchive);
    EXPECT_FALSE(scratch.Exists("~0temp.viv"));
  }
}

// A failed write to standard output is a runtime error, shown on standard
// error, not a run that ends well.
TEST(StoppedFromOutside, FullStandardOutputIsARuntimeError) {
  e2e::Scratch scratch;
  scratch.Write("T.VIV", kOldArchive);
  const e2e::RunResult result = scratch.RunWithOutputTo("/dev/full", {"LIST", "T.VIV"});
  EXPECT_EQ(result.status, 112) << result.errors;
  EXPECT_NE(result.errors.find("Runtime error 112 at 000B0001"), std::string::npos) << result.errors;
}

}  // namespace
