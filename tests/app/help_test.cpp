// The help text and the version line.
#include "app/help.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "app/command_line.h"
#include "app/entry.h"
#include "tests/helpers/version_line.h"

namespace quorvel {
namespace {

// The usage text with its examples naming the program as typed here.
std::string UsageNamedHere() {
  std::string usage = UsageText();
  const std::string name = std::string(CommandName()) + " ";
  for (size_t at = usage.find('\n'); (at = usage.find("Quorvel ", at)) != std::string::npos; at += name.size()) {
    usage.replace(at, 8, name);
  }
  return usage;
}

TEST(Help, TheUsageThenTheAddedModesInLinesOfOneRow) {
  const std::string& help = HelpText();
  const std::string usage = UsageNamedHere();
  ASSERT_EQ(help.compare(0, usage.size(), usage), 0);
  EXPECT_EQ(help.substr(usage.size(), 2), "\n\n");
  ASSERT_EQ(help.back(), '\n');
  // Every added mode, and what the marks, patterns and environment mean.
  for (const char* word : {"LIST", "VERIFY", "COMPRESS", "DECOMPRESS", "EXPORT", "PREVIEW", "IMPORT",
                           "-*.fsh", "--best", "--version", "shape files", "whole run", "@list.txt",
                           "quote the pattern", "warning", "QUORVEL_THREADS", "DBPF"}) {
    EXPECT_NE(help.find(word, usage.size()), std::string::npos) << word;
  }
  std::istringstream lines(help);
  for (std::string line; std::getline(lines, line);) EXPECT_LT(line.size(), 80u) << line;
}

TEST(Help, ExamplesNameTheProgramAsTypedHereAndTheBannerKeepsItsName) {
  const std::string& help = HelpText();
  EXPECT_EQ(help.rfind("Quorvel ", 0), 0u);
  EXPECT_EQ(help.find("Quorvel ", 1), std::string::npos);
  EXPECT_NE(help.find(std::string("\n") + CommandName() + " plrdata.viv @newfiles.txt\n"), std::string::npos);
  EXPECT_NE(help.find(std::string(": ") + CommandName() + " COMPRESS <FileList>"), std::string::npos);
}

TEST(Help, VersionLineIsTheBuildsVersion) {
  EXPECT_TRUE(test::IsVersionLine(VersionLine())) << VersionLine();
  // The banner of the usage text carries the same version.
  const std::string version = VersionLine().substr(8, VersionLine().size() - 9);
  EXPECT_EQ(UsageText().rfind("Quorvel " + version + ",", 0), 0u) << UsageText().substr(0, 40);
}

}  // namespace
}  // namespace quorvel
