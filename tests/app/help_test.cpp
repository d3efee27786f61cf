// The help text and the version line.
#include "app/help.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "app/entry.h"
#include "tests/helpers/version_line.h"

namespace quorvel {
namespace {

TEST(Help, TheUsageThenTheAddedModesInLinesOfOneRow) {
  const std::string& help = HelpText();
  ASSERT_EQ(help.compare(0, UsageText().size(), UsageText()), 0);
  EXPECT_EQ(help.substr(UsageText().size(), 2), "\n\n");
  ASSERT_EQ(help.back(), '\n');
  // Every added mode, and what the marks, patterns and environment mean.
  for (const char* word : {"LIST", "VERIFY", "COMPRESS", "DECOMPRESS", "EXPORT", "PREVIEW", "IMPORT",
                           "-*.fsh", "--best", "--version", "shape files", "whole run", "@list.txt",
                           "quote the pattern", "warning", "QUORVEL_THREADS", "DBPF"}) {
    EXPECT_NE(help.find(word, UsageText().size()), std::string::npos) << word;
  }
  std::istringstream lines(help);
  for (std::string line; std::getline(lines, line);) EXPECT_LT(line.size(), 80u) << line;
}

TEST(Help, VersionLineIsTheBuildsVersion) {
  EXPECT_TRUE(test::IsVersionLine(VersionLine())) << VersionLine();
  // The banner of the usage text carries the same version.
  const std::string version = VersionLine().substr(8, VersionLine().size() - 9);
  EXPECT_EQ(UsageText().rfind("Quorvel " + version + ",", 0), 0u) << UsageText().substr(0, 40);
}

}  // namespace
}  // namespace quorvel
