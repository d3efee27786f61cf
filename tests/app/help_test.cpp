// The help text and the version line.
#include "app/help.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "app/entry.h"

namespace quorvel {
namespace {

// "quorvel X.Y.Z" and a line feed, each of X, Y and Z one or more digits.
bool IsVersionLine(const std::string& text) {
  const std::string prefix = "quorvel ";
  if (text.rfind(prefix, 0) != 0 || text.empty() || text.back() != '\n') return false;
  int parts = 1;
  bool digit_before = false;
  for (size_t i = prefix.size(); i + 1 < text.size(); ++i) {
    if (text[i] >= '0' && text[i] <= '9') {
      digit_before = true;
    } else if (text[i] == '.' && digit_before) {
      digit_before = false;
      ++parts;
    } else {
      return false;
    }
  }
  return parts == 3 && digit_before;
}

TEST(Help, TheUsageThenTheAddedModesInLinesOfOneRow) {
  const std::string& help = HelpText();
  ASSERT_EQ(help.compare(0, UsageText().size(), UsageText()), 0);
  EXPECT_EQ(help.substr(UsageText().size(), 2), "\n\n");
  ASSERT_EQ(help.back(), '\n');
  for (const char* word : {"LIST", "VERIFY", "DECOMPRESS", "-*.fsh", "--version"}) {
    EXPECT_NE(help.find(word, UsageText().size()), std::string::npos) << word;
  }
  std::istringstream lines(help);
  for (std::string line; std::getline(lines, line);) EXPECT_LT(line.size(), 80u) << line;
}

TEST(Help, VersionLineIsTheBuildsVersion) {
  EXPECT_TRUE(IsVersionLine(VersionLine())) << VersionLine();
  // The banner of the usage text carries the same version.
  const std::string version = VersionLine().substr(8, VersionLine().size() - 9);
  EXPECT_EQ(UsageText().rfind("Quorvel " + version + ",", 0), 0u) << UsageText().substr(0, 40);
}

}  // namespace
}  // namespace quorvel
